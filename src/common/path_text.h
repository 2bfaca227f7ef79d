#pragma once
// Paths and the UTF-8 text the rest of the program holds. A path's own form is bytes
// on Linux and UTF-16 on Windows, where std::filesystem reads a plain std::string in
// the ANSI code page and writes one back the same way: every UTF-8 string that
// becomes a path, and every path shown, logged or stored as text, goes through these.
//
//     const auto dir = path_from_utf8(config_text);      // never std::filesystem::path(std::string)
//     log::info(kLog, "saved", {{"path", utf8_from_path(dir / name)}});   // never .string()
#include <filesystem>
#include <string>
#include <string_view>

namespace zt {

// Linux keeps the bytes as given. On Windows a byte that is not part of UTF-8
// becomes U+FFFD, since a UTF-16 path cannot hold it.
std::filesystem::path path_from_utf8(std::string_view utf8);

// The path as UTF-8. A name that is not text (bytes that are not UTF-8 on Linux, an
// unpaired surrogate on Windows) comes out as bytes that is_valid_utf8 refuses, on
// both systems alike.
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace zt
