#include "platform/api/single_instance.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <linux/securebits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <mutex>
#include <string>
#include <vector>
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

using platform::RequestOutcome;

// The first claim of a session, answering with `known` words and counting what it took.
struct Instance {
    std::unique_ptr<InstanceLock> lock;
    std::vector<std::string> taken;
    std::mutex mutex;

    bool start_answering(std::vector<std::string> known = {"show"}) {
        auto served = lock->serve([this, known](std::string_view request) {
            if (std::find(known.begin(), known.end(), request) == known.end()) return false;
            std::lock_guard guard(mutex);
            taken.emplace_back(request);
            return true;
        });
        if (!served) ADD_FAILURE() << served.error().chain();
        return served.has_value();
    }
    std::vector<std::string> requests() {
        std::lock_guard guard(mutex);
        return taken;
    }
};

std::unique_ptr<Instance> claim_first() {
    auto claim = platform::claim_single_instance();
    if (!claim) ADD_FAILURE() << claim.error().chain();
    if (!claim || !std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim)) return nullptr;
    auto instance = std::make_unique<Instance>();
    instance->lock = std::move(std::get<std::unique_ptr<InstanceLock>>(*claim));
    return instance;
}

TEST(SingleInstance, SecondClaimDefersAndRequestsReachTheFirstOnceItAnswers) {
    Session session;
    auto first = claim_first();
    ASSERT_NE(first, nullptr);

    auto second = platform::claim_single_instance();
    ASSERT_TRUE(second.has_value()) << second.error().chain();
    EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*second));

    // Asked while the first is still starting: the request waits instead of getting lost.
    std::promise<RequestOutcome> early;
    auto early_answer = early.get_future();
    std::thread asker([&] { early.set_value(platform::send_to_running_instance("quit")); });
    EXPECT_EQ(early_answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "answered before the instance serves";
    ASSERT_TRUE(first->start_answering({"show", "quit"}));
    EXPECT_EQ(early_answer.get(), RequestOutcome::Taken);
    asker.join();

    EXPECT_TRUE(platform::ask_running_instance_to_show());
    // Acknowledged only after the request was passed on, in order.
    EXPECT_EQ(first->requests(), (std::vector<std::string>{"quit", "show"}));
}

TEST(SingleInstance, RequestsItDoesNotKnowAreRefusedAndTheListenerGoesOn) {
    Session session;
    auto first = claim_first();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->start_answering({"show"}));

    // Unknown words reach the handler and are refused; what is not one word never does.
    const std::string too_long(65, 'a');
    for (std::string_view request :
         {std::string_view("dance"), std::string_view("Show"), std::string_view("show now"), std::string_view(""),
          std::string_view("show\0x", 6), std::string_view(too_long)}) {
        EXPECT_EQ(platform::send_to_running_instance(request), RequestOutcome::NotUnderstood) << "request: " << request;
    }
    EXPECT_EQ(platform::send_to_running_instance("show"), RequestOutcome::Taken);
    EXPECT_EQ(first->requests(), std::vector<std::string>{"show"});
}

TEST(SingleInstance, ReleasedLockCanBeTakenAgainAndAskingNobodyFails) {
    Session session;
    {
        auto gone = claim_first();  // taken, answering, and released
        ASSERT_NE(gone, nullptr);
        ASSERT_TRUE(gone->start_answering());
    }
    EXPECT_FALSE(platform::ask_running_instance_to_show());
    auto again = claim_first();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->start_answering());  // over the socket file the first one left
    EXPECT_TRUE(platform::ask_running_instance_to_show());
    EXPECT_EQ(again->requests().size(), 1u);
}

TEST(SingleInstance, SessionsAreIndependent) {
    std::unique_ptr<Instance> a, b;
    {
        Session one;
        a = claim_first();
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->start_answering());
        Session two;  // another runtime folder, as another login session has
        b = claim_first();
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->start_answering());
        ASSERT_TRUE(platform::ask_running_instance_to_show());
    }
    EXPECT_EQ(a->requests().size(), 0u);
    EXPECT_EQ(b->requests().size(), 1u);
}

// Another user who can reach the socket must not be obeyed. Needs root to
// become another user while keeping the right to enter the private folder.
TEST(SingleInstance, RequestFromAnotherUserIsIgnored) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Session session;
    auto first = claim_first();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->start_answering());
    const std::string sock = (session.dir / "run" / "zorvik-tavolin.sock").string();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Keep capabilities across the uid change so the 0700 folder stays reachable.
        if (::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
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
    EXPECT_TRUE(platform::ask_running_instance_to_show());
    EXPECT_EQ(first->requests().size(), 1u);
}

}  // namespace
}  // namespace zt
