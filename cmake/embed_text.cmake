# Writes a header holding a file's bytes as one NUL-terminated array:
#   cmake -DIN=<file> -DOUT=<header> -DNAME=<symbol> -P cmake/embed_text.cmake
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#pragma once\ninline constexpr char ${NAME}[] = {${bytes}0x00};\n")
