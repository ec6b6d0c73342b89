# Turns the logo PNG into a C++ array, so the program needs no image file at
# run time:  cmake -DIN=logo.png -DOUT=logo_data.cpp -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
# Sixteen bytes a line keeps the generated file readable in a diff viewer.
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " body "${body}")
file(WRITE "${OUT}.tmp"
  "// Generated from ui/logo.png by ui/logo/embed.cmake; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace ui {\n"
  "extern const unsigned char kLogoPng[] = {\n    ${body}\n};\n"
  "extern const size_t kLogoPngSize = ${bytes};\n"
  "}  // namespace ui\n")
# Only a changed picture touches the output, so nothing rebuilds needlessly.
configure_file("${OUT}.tmp" "${OUT}" COPYONLY)
file(REMOVE "${OUT}.tmp")
