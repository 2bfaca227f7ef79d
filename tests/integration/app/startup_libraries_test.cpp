// What the program loads before its first line runs: the libraries it opens only
// when first used must not come back into its link, directly or through another
// library, or every start pays for them again.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

TEST(StartupLibraries, OpenedOnFirstUseAreNotLoadedAtStart) {
    // The dynamic linker lists what it would load and exits (what ldd does).
    auto run = test::run_process({{ZT_PROGRAM}, {{"LD_TRACE_LOADED_OBJECTS", "1"}}}, 30s);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(run.out.find("libstdc++"), std::string::npos) << "no library list:\n" << run.out;
    for (const char* later : {"libgtk-3.so", "libgdk-3.so", "libpulse.so", "libcurl.so"}) {
        EXPECT_EQ(run.out.find(later), std::string::npos) << later << " is loaded at start:\n" << run.out;
    }
}

}  // namespace
}  // namespace zt
