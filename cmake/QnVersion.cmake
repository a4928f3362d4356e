# File versions. Programs and libraries here carry their four version numbers
# in an ELF note, which the launcher reads from a module's file without
# loading it.
#
# qn_stamp_version(<target> <major> <minor> <release> <build>)
#   Adds the note to <target> (a program or a shared library). Each number is
#   0 to 65535, as in a Windows file version. The note's layout is the one
#   src/platform/VersionNotes.h reads: owner "Quillonade", type 1, four
#   32-bit numbers in this order.
function(qn_stamp_version target major minor release build)
  foreach(n IN ITEMS ${major} ${minor} ${release} ${build})
    if(NOT n MATCHES "^[0-9]+$" OR n GREATER 65535)
      message(FATAL_ERROR "qn_stamp_version(${target}): version number '${n}' is not 0 to 65535")
    endif()
  endforeach()
  if(NOT ARGC EQUAL 5)
    message(FATAL_ERROR "qn_stamp_version(${target}): needs exactly four version numbers")
  endif()
  set(note ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.cpp)
  # An allocated note survives strip, and no code has to refer to it.
  file(CONFIGURE OUTPUT ${note} CONTENT
"// Written by qn_stamp_version: the file version ${major}.${minor}.${release}.${build} of ${target}.
__asm__(\".pushsection .note.quillonade.version,\\\"a\\\",@note\\n\"
        \".balign 4\\n\"
        \".long 11, 16, 1\\n\"
        \".asciz \\\"Quillonade\\\"\\n\"
        \".balign 4\\n\"
        \".long ${major}, ${minor}, ${release}, ${build}\\n\"
        \".popsection\\n\");
")
  target_sources(${target} PRIVATE ${note})
endfunction()
