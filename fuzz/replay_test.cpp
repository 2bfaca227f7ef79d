// Every seed and every input a fuzzer once crashed on goes through the target's
// entry function again: a fixed fault stays fixed without running the fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// In a sanitizer build, undefined behaviour fails the replay as it fails the
// fuzzer, instead of scrolling past as a report. Unused in other builds.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> replay_inputs() {
    std::vector<fs::path> files;
    for (const char* dir : {ZT_FUZZ_CORPUS, ZT_FUZZ_CRASHES}) {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
            if (e.is_regular_file() && e.path().filename() != "README.md") files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class Replay : public ::testing::TestWithParam<fs::path> {};

TEST_P(Replay, RunsThroughTheTarget) {
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
}

std::string input_name(const ::testing::TestParamInfo<fs::path>& info) {
    std::string name =
        info.param.parent_path().parent_path().filename().string() + "_" + info.param.filename().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Replay, ::testing::ValuesIn(replay_inputs()), input_name);

}  // namespace
