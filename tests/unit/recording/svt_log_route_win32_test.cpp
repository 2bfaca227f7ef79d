// The Windows form of the log route checks in av1_encoder_test.cpp (which stands on
// fork): SVT's text stays off standard error, goes through a pipe that no other
// process can open into our log, and the reader runs only while an encoder exists,
// taking every line before it is joined.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/logging.h"
#include "recording/av1_encoder.h"
#include "recording/svt_log_route.h"

namespace zt {
namespace {

Av1EncoderSettings small() {
    Av1EncoderSettings s;
    s.width = 64;
    s.height = 64;
    s.fps = 5;
    s.threads = 1;
    return s;
}

TEST(SvtLogRouteWin32, TextReachesOurLogThroughThePipeNotStandardError) {
    const char* name = std::getenv("SVT_LOG_FILE");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name).rfind(R"(\\.\pipe\ZorvikTavolin-svt-log-)", 0), 0u) << name;

    _putenv_s("ZORVIK_LOG", "Zorvik_Tavolin::webm=debug");
    ASSERT_TRUE(log::install_logging());
    const auto path = std::filesystem::temp_directory_path() / "zt-svt-stderr.txt";
    std::fflush(stderr);
    FILE* capture = _wfopen(path.c_str(), L"w+b");
    ASSERT_NE(capture, nullptr);
    const int saved = _dup(2);
    _dup2(_fileno(capture), 2);
    EXPECT_FALSE(svt_log_reader_running());
    ::testing::internal::CaptureStdout();
    {
        auto first = Av1Encoder::create(small());
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(svt_log_reader_running());
        {
            auto second = Av1Encoder::create(small());
            ASSERT_TRUE(second.has_value());
        }
        EXPECT_TRUE(svt_log_reader_running()) << "one encoder is still there";
        // SVT holds the pipe's one end now: a child given the same name cannot open it.
        FILE* other = std::fopen(name, "w+");
        EXPECT_EQ(other, nullptr);
        if (other != nullptr) std::fclose(other);
    }
    EXPECT_FALSE(svt_log_reader_running());
    const std::string logged = ::testing::internal::GetCapturedStdout();
    std::size_t banners = 0;
    for (std::size_t at = 0; (at = logged.find("SVT-AV1 Encoder Lib", at)) != std::string::npos; ++at) ++banners;
    EXPECT_EQ(banners, 2u) << logged;
    EXPECT_NE(logged.find("Zorvik_Tavolin::webm: SVT-AV1 says="), std::string::npos) << logged;
    std::fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    std::fclose(capture);
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove(path);
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace zt
