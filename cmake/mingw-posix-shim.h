// Force-included into every C++ file of the Windows build: the few POSIX-style file
// calls the shared code makes with std::filesystem::path::c_str(), which is UTF-16 on
// Windows, mapped onto the C runtime's wide calls at this one edge. (The cleaner home
// for these is a file-opening call in platform/api/files.h.)
#pragma once
#ifdef __cplusplus
#include <cstdio>
#include <fcntl.h>
#include <io.h>

// Handles are not inherited by child processes unless asked: the runtime's
// close-on-exec is _O_NOINHERIT.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

inline int open(const wchar_t* path, int flags, int mode = 0) { return _wopen(path, flags | _O_BINARY, mode); }

namespace std {
inline FILE* fopen(const wchar_t* path, const char* mode) {
    wchar_t wide_mode[8] = {};
    for (int i = 0; i < 7 && mode[i]; ++i) wide_mode[i] = static_cast<wchar_t>(mode[i]);
    return _wfopen(path, wide_mode);
}
}  // namespace std
#endif
