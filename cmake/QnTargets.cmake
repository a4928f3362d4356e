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

# qn_tests(DEPS <targets>... [ENVIRONMENT <VAR=value>...])
#   One GoogleTest program per *Test.cpp in the calling folder, named
#   test_<file>, run by CTest from the folder of the test source, with a fixed
#   time zone and the given environment. Other .cpp files in the folder are
#   shared helpers linked into every program of the folder. Programs start
#   from the engine's test main, which registers the engine's classes; with
#   OWN_MAIN one of the helpers brings the main instead.
function(qn_tests)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "DEPS;ENVIRONMENT" ${ARGN})
  set(main qn_testmain)
  if(ARG_OWN_MAIN)
    set(main GTest::gtest)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(helpers ${all})
  if(tests)
    list(REMOVE_ITEM helpers ${tests})
  endif()
  set(env TZ=UTC ${ARG_ENVIRONMENT})
  # The folder's helpers are compiled once and linked into each program.
  set(helper_objects "")
  if(helpers)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${folder}" folder_id)
    set(helper_lib qn_helpers_${folder_id})
    add_library(${helper_lib} OBJECT ${helpers})
    _qn_test_settings(${helper_lib})
    target_link_libraries(${helper_lib} PRIVATE ${ARG_DEPS} qn_testsupport GTest::gmock)
    set(helper_objects $<TARGET_OBJECTS:${helper_lib}>)
  endif()
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(target test_${base})
    add_executable(${target} ${src} ${helper_objects})
    _qn_test_settings(${target})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} qn_testsupport GTest::gmock ${main})
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "${env}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
