#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include "common/path_text.h"
#include "common/utf8.h"

namespace zt {
namespace {

constexpr bool kWidePaths = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

TEST(Utf8, StrictCheckAndRepair) {
    struct Case {
        std::string text, repaired;
        bool valid;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", "", true},
        {"video_2026.webm", "video_2026.webm", true},
        {"запись 🎬.webm", "запись 🎬.webm", true},
        {"bad-\xff\xfe.webm", "bad-" + fffd + fffd + ".webm", false},
        {"cut-\xd0", "cut-" + fffd, false},                      // sequence cut at the end
        {"\xc0\xaf", fffd + fffd, false},                        // overlong '/'
        {"\xed\xa0\x80", fffd + fffd + fffd, false},             // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd, false},  // above U+10FFFF
        {"\xd0\xb0\xd0", "\xd0\xb0" + fffd, false},              // good letter, then a cut one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(to_valid_utf8(c.text), c.repaired) << c.text;
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.text))) << c.text;
    }
}

TEST(PathText, TextSurvivesTheRoundTripAndNamesTheSameFile) {
    const std::string names[] = {"plain.webm", "запись 2026-03-01.webm", "Ёжик «ў» №5.txt", "🎬 видео.webm",
                                 "日本語.png"};
    const auto dir = std::filesystem::temp_directory_path() / path_from_utf8("zt-path-text-тест");
    std::filesystem::create_directories(dir);
    for (const std::string& name : names) {
        const std::filesystem::path p = path_from_utf8(name);
        EXPECT_EQ(utf8_from_path(p), name);
        EXPECT_EQ(utf8_from_path(p.filename()), name);
        EXPECT_EQ(p.extension(), path_from_utf8(name.substr(name.rfind('.'))));
        // The file made through the path is listed under the same text.
        std::ofstream(dir / p) << "x";
        bool listed = false;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            listed = listed || utf8_from_path(entry.path().filename()) == name;
        EXPECT_TRUE(listed) << name;
    }
    // The name's own form: UTF-16 on Windows, where the film frame is a surrogate
    // pair; UTF-8 bytes on Linux.
    EXPECT_EQ(path_from_utf8("ж").u16string(), u"\x0436");
    EXPECT_EQ(path_from_utf8("🎬").u16string(), u"\xD83C\xDFAC");
    EXPECT_EQ(path_from_utf8("🎬").native().size(), kWidePaths ? 2u : 4u);
    std::filesystem::remove_all(dir);
}

TEST(PathText, NamesThatAreNotTextStayRecognisable) {
    if constexpr (kWidePaths) {
        // UTF-16 cannot hold stray bytes; they become U+FFFD.
        EXPECT_EQ(utf8_from_path(path_from_utf8("bad-\xff.webm")), "bad-\xEF\xBF\xBD.webm");
        // An unpaired surrogate, which Windows allows in names, is not UTF-8 either.
        const std::filesystem::path lone(std::wstring(L"bad-\xD800.webm"));
        EXPECT_FALSE(is_valid_utf8(utf8_from_path(lone)));
    } else {
        // Linux names are bytes and pass through untouched.
        const std::string bytes = "bad-\xff\xfe.webm";
        EXPECT_EQ(path_from_utf8(bytes), std::filesystem::path(bytes));
        EXPECT_EQ(utf8_from_path(path_from_utf8(bytes)), bytes);
        EXPECT_FALSE(is_valid_utf8(utf8_from_path(path_from_utf8(bytes))));
    }
}

}  // namespace
}  // namespace zt
