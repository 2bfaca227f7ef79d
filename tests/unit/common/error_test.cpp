/*
 * Checks that with_context wraps a failed Result in a new outer message. chain() joins the
 * messages from outer to inner with ": ", cause() points one level in, a success passes through
 * unchanged, and Error::context returns a new error while leaving its base as it was.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

// These two functions build a two-level failure, and the test wraps it in a third level.
Result<int> open_part_file() { return fail("Permission denied"); }
Result<int> download() { return with_context(open_part_file(), "create .part file"); }

TEST(Error, ContextChainReadsOuterToInner) {
    auto r = with_context(download(), "download model");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "download model");
    EXPECT_EQ(r.error().chain(), "download model: create .part file: Permission denied");
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->message(), "create .part file");
}

TEST(Error, SuccessPassesThroughContext) {
    Result<int> ok = 7;
    auto r = with_context(std::move(ok), "never shown");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 7);
}

TEST(Error, ContextOnCopyLeavesOriginalUntouched) {
    Error base("root");
    Error outer = base.context("outer");
    EXPECT_EQ(base.chain(), "root");
    EXPECT_EQ(outer.chain(), "outer: root");
}

}  // namespace
}  // namespace zt
