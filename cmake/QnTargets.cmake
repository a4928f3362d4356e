# Helpers that keep every folder's CMakeLists.txt to a line or two.
#
# qn_library(<name> [SHARED] [DEPS <targets>...])
#   A static library from every .cpp in the calling folder (an interface
#   library while the folder has none). Headers are included from src/.
#   SHARED makes a shared library: for state that must exist once per
#   process although several libraries link it.
function(qn_library name)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  endif()
  if(sources)
    add_library(${name} ${kind} ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Include folders, definitions and options of the code of a test program.
# Test code is compiled without optimisation: it is most of what the test
# build compiles, and the code under test keeps the build's own options.
function(_qn_test_settings target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    QN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QN_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# qn_tests(DEPS <targets>... [SOURCES <files>...] [ENVIRONMENT <VAR=value>...])
#   One GoogleTest program for the calling folder, named test_<folder> (the
#   folder's path under tests/ with "/" made "_"), built from every .cpp in the
#   folder and the given extra SOURCES, run by CTest from the folder of the
#   test sources, with a fixed time zone and the given environment. One
#   program a folder keeps the links few: each program links the whole layer
#   it tests. The program's name is left in QN_TEST_PROGRAM for the caller.
#   With RUN_SERIAL each test runs alone.
#   Programs start from the engine's test main, which registers the engine's
#   classes; with OWN_MAIN one of the folder's sources brings the main instead.
function(qn_tests)
  cmake_parse_arguments(ARG "OWN_MAIN;RUN_SERIAL" "" "DEPS;SOURCES;ENVIRONMENT" ${ARGN})
  set(main qn_testmain)
  if(ARG_OWN_MAIN)
    set(main GTest::gtest)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(MAKE_C_IDENTIFIER "${folder}" folder_id)
  set(target test_${folder_id})
  set(env TZ=UTC ${ARG_ENVIRONMENT})
  add_executable(${target} ${sources} ${ARG_SOURCES})
  _qn_test_settings(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} qn_testsupport GTest::gmock ${main})
  if(QN_PCH)
    target_precompile_headers(${target} REUSE_FROM qn_testpch)
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  # RUN_SERIAL: tests that start whole programs run alone, not beside others.
  set(serial FALSE)
  if(ARG_RUN_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES RUN_SERIAL ${serial} ENVIRONMENT TZ=UTC
    TEST_LIST ${target}_TESTS
    DISCOVERY_TIMEOUT 60)
  # The discovered tests get their whole environment from a file CTest reads
  # after the list of tests: given through PROPERTIES, a list of several
  # variables would be split into property names.
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  set(tests_ref "\${${target}_TESTS}")
  file(CONFIGURE OUTPUT ${env_file} @ONLY CONTENT
    "if(${target}_TESTS)\n  set_tests_properties(${tests_ref} PROPERTIES ENVIRONMENT [==[${env}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
  set(QN_TEST_PROGRAM ${target} PARENT_SCOPE)
endfunction()

# qn_test_pch()
#   With QN_PCH, the headers nearly every test source includes, compiled once
#   (target qn_testpch) for every program of qn_tests. The programs must be
#   compiled with the options of qn_testpch: those of _qn_test_settings.
function(qn_test_pch)
  if(NOT QN_PCH)
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/qn_testpch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers of the test programs.\n")
  add_library(qn_testpch OBJECT ${source})
  # The options of _qn_test_settings without its folder-dependent definitions,
  # which the programs add on their own.
  target_include_directories(qn_testpch PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(qn_testpch PRIVATE -O0)
  # Position-independent code as a library's (-fPIC): the programs that link
  # Qt must be compiled so, and qn_tests compiles the others alike, since a
  # precompiled header serves only code of its own kind.
  set_target_properties(qn_testpch PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(qn_testpch PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(qn_testpch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <random> <set> <sstream> <string> <thread>
    <tuple> <utility> <vector>)
endfunction()
