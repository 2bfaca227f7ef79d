# cmake -DINPUT=model.onnx -DOUTPUT=out.cpp -P embed_bytes.cmake
# Writes the file as string literals: compilers digest those far faster than a
# brace list of millions of numbers.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
# 64 bytes (256 characters once escaped) per line.
string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f]))" "\\1\"\n\"" lines "${escaped}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n#include <span>\n\nnamespace zt {\nnamespace {\nalignas(16) const char kBytes[] =\n\"${lines}\";\n}  // namespace\n\nstd::span<const std::byte> embedded_denoiser_model() {\n    return {reinterpret_cast<const std::byte*>(kBytes), ${size}};\n}\n\n}  // namespace zt\n")
