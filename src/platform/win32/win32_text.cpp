/*
 * Converts between UTF-8 and UTF-16 with a measuring call followed by a filling call, and turns
 * Windows error codes into English message text with the number appended.
 */
#include "platform/win32/win32_text.h"

#include <fmt/format.h>

namespace zt::platform::win32 {

std::wstring to_utf16(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call only measures, so out gets exactly n characters with no terminator; if it
    // fails, n is zero and the result is empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string to_utf8(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {
std::string message_of(DWORD code) {
    wchar_t* text = nullptr;
    // FormatMessageW allocates the buffer itself, freed with LocalFree below; an unknown code
    // leaves n at zero and msg empty.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string msg;
    if (n > 0 && text) {
        msg = to_utf8(std::wstring_view(text, n));
        // Trailing line breaks, spaces and periods are cut so the code can follow, e.g. "Access is
        // denied.\r\n" becomes "Access is denied".
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.'))
            msg.pop_back();
    }
    if (text) LocalFree(text);
    return msg;
}
}  // namespace

Error system_error(DWORD code) {
    std::string msg = message_of(code);
    return Error(msg.empty() ? fmt::format("error {}", code) : fmt::format("{} (error {})", msg, code));
}

Error hresult_error(HRESULT hr) {
    std::string msg = message_of(static_cast<DWORD>(hr));
    const auto code = static_cast<std::uint32_t>(hr);
    // Shown as unsigned hex padded to eight digits, e.g. 0x80070005.
    return Error(msg.empty() ? fmt::format("HRESULT {:#010x}", code) : fmt::format("{} (HRESULT {:#010x})", msg, code));
}

}  // namespace zt::platform::win32
