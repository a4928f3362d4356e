# Writes OUT, a C++ source holding the files of FILES ("|" between them) as
# byte arrays, with the table LauncherArtworkFiles answers (or FUNCTION,
# declared in HEADER, for another library's artwork). Run by the build
# (cmake -P) once the artwork is drawn; OUT changes only when a file does.
string(REPLACE "|" ";" files "${FILES}")
if(NOT DEFINED HEADER)
  set(HEADER launcher/LauncherArtwork.h)
endif()
if(NOT DEFINED FUNCTION)
  set(FUNCTION LauncherArtworkFiles)
endif()
set(source "// Written by src/launcher/EmbedArtwork.cmake from the artwork files.\n#include \"${HEADER}\"\n\nnamespace {\n")
set(table "")
set(n 0)
foreach(file ${files})
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(name ${file} NAME)
  string(APPEND source "const unsigned char File${n}[] = {${bytes}};\n")
  string(APPEND table "    {\"${name}\", File${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND source "const TArtworkFile Files[] = {\n${table}};\n}  // namespace\n\n"
  "const TArtworkFile* ${FUNCTION}(size_t& Count) {\n    Count = sizeof Files / sizeof Files[0];\n    return Files;\n}\n")
file(WRITE ${OUT}.new "${source}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
