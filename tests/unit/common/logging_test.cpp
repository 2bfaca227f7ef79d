/*
 * Checks log filtering and formatting. default_filter passes Info and above only for the
 * Zorvik_Tavolin target and its "::" children. parse_filter reads a comma-separated list of a
 * global level and target=level directives, including "off", and returns nothing for bad text.
 * format_body appends key=value fields after the message.
 */
#include "common/logging.h"

#include <gtest/gtest.h>

namespace zt::log {
namespace {

TEST(LogFilter, DefaultPassesOwnTargetsFromInfoOnly) {
    Filter f = default_filter();
    struct Case {
        Level level;
        const char* target;
        bool expected;
    };
    for (auto c : {Case{Level::Info, "Zorvik_Tavolin", true}, Case{Level::Warn, "Zorvik_Tavolin::audio::denoise", true},
                   Case{Level::Error, "Zorvik_Tavolin::stt", true}, Case{Level::Debug, "Zorvik_Tavolin::stt", false},
                   Case{Level::Error, "whisper", false}, Case{Level::Info, "Zorvik_TavolinX", false}}) {
        EXPECT_EQ(f.enabled(c.level, c.target), c.expected) << c.target;
    }
}

TEST(LogFilter, ParsesLevelsAndTargetDirectives) {
    auto f = parse_filter("warn, Zorvik_Tavolin::stt=debug");
    ASSERT_TRUE(f);
    // A target directive also covers deeper targets such as stt::hw_detect. Targets without a
    // directive fall back to the global warn level.
    EXPECT_TRUE(f->enabled(Level::Debug, "Zorvik_Tavolin::stt::hw_detect"));
    EXPECT_FALSE(f->enabled(Level::Info, "Zorvik_Tavolin::audio"));
    EXPECT_TRUE(f->enabled(Level::Warn, "anything"));

    auto off = parse_filter("Zorvik_Tavolin=off");
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->enabled(Level::Error, "Zorvik_Tavolin::webm"));
}

TEST(LogFilter, UnparsableTextGivesNothing) {
    // The rejected inputs include an empty string, an unknown level, a space inside a target, an
    // empty target, a second '=', and text with no level at all.
    for (const char* bad : {"", "Zorvik_Tavolin=chatty", "a b=info", "=info", "info=debug=x", "stt/x"}) {
        EXPECT_FALSE(parse_filter(bad)) << bad;
    }
}

TEST(LogFormat, FieldsFollowMessageQuotedWhenNeeded) {
    EXPECT_EQ(
        format_body("Zorvik_Tavolin::audio", "Microphone WASAPI capture error", {{"error", "device lost"}, {"e", "7"}}),
        "Zorvik_Tavolin::audio: Microphone WASAPI capture error error=\"device lost\" e=7");
}

}  // namespace
}  // namespace zt::log
