#include "platform/api/single_instance.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <linux/securebits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"

namespace zt {
namespace {

using platform::AlreadyRunning;
using platform::InstanceLock;

// A private runtime folder per test, as a login session provides.
struct Session {
    test::TempDir dir;
    test::ScopedEnv env{"XDG_RUNTIME_DIR", (dir / "run").string()};
    Session() {
        std::filesystem::create_directory(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
    }
};

std::unique_ptr<InstanceLock> claim_first(std::atomic<int>& shows) {
    auto claim = platform::claim_single_instance([&] { ++shows; });
    if (!claim) ADD_FAILURE() << claim.error().chain();
    if (!claim || !std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim)) return nullptr;
    return std::move(std::get<std::unique_ptr<InstanceLock>>(*claim));
}

TEST(SingleInstance, SecondClaimDefersAndShowReachesTheFirst) {
    Session session;
    std::atomic<int> shows = 0;
    auto first = claim_first(shows);
    ASSERT_NE(first, nullptr);

    auto second = platform::claim_single_instance([] { FAIL() << "the second must never listen"; });
    ASSERT_TRUE(second.has_value()) << second.error().chain();
    EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*second));

    for (int i = 1; i <= 2; ++i) {
        auto asked = platform::ask_running_instance_to_show();
        ASSERT_TRUE(asked.has_value()) << asked.error().chain();
        EXPECT_EQ(shows.load(), i);  // acknowledged only after the request was passed on
    }
}

TEST(SingleInstance, ReleasedLockCanBeTakenAgainAndAskingNobodyFails) {
    Session session;
    std::atomic<int> shows = 0;
    ASSERT_NE(claim_first(shows), nullptr);  // taken and released at once

    EXPECT_FALSE(platform::ask_running_instance_to_show().has_value());
    auto again = claim_first(shows);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(platform::ask_running_instance_to_show().has_value());
    EXPECT_EQ(shows.load(), 1);
}

TEST(SingleInstance, SessionsAreIndependent) {
    std::atomic<int> shows_a = 0, shows_b = 0;
    std::unique_ptr<InstanceLock> a, b;
    {
        Session one;
        a = claim_first(shows_a);
        Session two;  // another runtime folder, as another login session has
        b = claim_first(shows_b);
        ASSERT_TRUE(platform::ask_running_instance_to_show().has_value());
    }
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(shows_a.load(), 0);
    EXPECT_EQ(shows_b.load(), 1);
}

// Another user who can reach the socket must not be obeyed. Needs root to
// become another user while keeping the right to enter the private folder.
TEST(SingleInstance, RequestFromAnotherUserIsIgnored) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Session session;
    std::atomic<int> shows = 0;
    auto first = claim_first(shows);
    ASSERT_NE(first, nullptr);
    const std::string sock = (session.dir / "run" / "zorvik-tavolin.sock").string();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Keep capabilities across the uid change so the 0700 folder stays reachable.
        if (::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(3);
        if (::send(fd, "show\n", 5, MSG_NOSIGNAL) != 5) ::_exit(0);  // dropped at once: fine
        char reply[8];
        ::_exit(::recv(fd, reply, sizeof(reply), 0) > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot act as another user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got an answer";
    // The listener still serves us afterwards.
    EXPECT_TRUE(platform::ask_running_instance_to_show().has_value());
    EXPECT_EQ(shows.load(), 1);
}

}  // namespace
}  // namespace zt
