// A video upload against a server that reads slowly, stops reading, or never
// answers: steady progress is never cut off, a stall is.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "storage/server_client.h"
#include "stub_http_server.h"
#include "support/temp_dir.h"

namespace zt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How the listener treats the one upload it takes.
struct ReadPlan {
    size_t chunk = 256 * 1024;           // bytes per read
    std::chrono::milliseconds pause{0};  // between reads
    size_t stop_after = SIZE_MAX;        // then reads nothing more
    bool answer = true;                  // 200 once the whole request is in
};

class PacedServer {
public:
    explicit PacedServer(ReadPlan plan) : plan_(plan) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~PacedServer() {
        thread_.request_stop();
        thread_.join();
        ::close(listen_fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Waits in short steps so the destructor is never held up.
    static bool wait_readable(int fd, std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, 50);
            if (r > 0) return true;
            if (r < 0) return false;
        }
        return false;
    }

    void serve(std::stop_token stop) {
        if (!wait_readable(listen_fd_, stop)) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string got;
        std::vector<char> buf(plan_.chunk);
        size_t expected = SIZE_MAX;
        while (!stop.stop_requested() && got.size() < expected && got.size() < plan_.stop_after) {
            if (!wait_readable(fd, stop)) break;
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got.append(buf.data(), static_cast<size_t>(n));
            if (auto end = got.find("\r\n\r\n"); expected == SIZE_MAX && end != std::string::npos) {
                auto at = got.find("Content-Length: ");
                if (at != std::string::npos && at < end) expected = end + 4 + std::stoull(got.substr(at + 16));
            }
            if (plan_.pause.count() > 0) std::this_thread::sleep_for(plan_.pause);
        }
        if (plan_.answer && got.size() == expected) {
            std::string ok = test::http_answer(
                "200 OK", "application/json",
                R"({"id":"a","kind":"video","path":"/v/a.webm","url":"http://x/v/a.webm","size_bytes":1,)"
                R"("created_at":"2026-03-01T09:15:02Z","expires_at":"2026-03-04T09:15:02Z"})");
            (void)::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
        }
        // Hold the connection open, silent, until the test is done with it.
        while (!stop.stop_requested()) {
            pollfd p{fd, POLLRDHUP, 0};
            if (::poll(&p, 1, 50) > 0) break;
        }
        ::close(fd);
    }

    ReadPlan plan_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::jthread thread_;
};

std::filesystem::path write_video(const std::filesystem::path& dir, size_t size) {
    auto path = dir / "video_2026-03-01_09-15-02.webm";
    std::ofstream out(path, std::ios::binary);
    out.write("\x1a\x45\xdf\xa3", 4);
    out.close();
    std::filesystem::resize_file(path, size);
    return path;
}

TEST(VideoUploadTimeLimits, SteadyProgressOutlastsTheOverallLimitAndAStallFails) {
    test::TempDir dir;
    const auto video = write_video(dir.path(), 24 << 20);
    constexpr auto kStall = 2s;
    struct Case {
        const char* name;
        ReadPlan plan;
        bool succeeds;
    };
    const Case cases[] = {
        // About 5 s of reading at a steady pace, five times the overall limit below.
        {"server reads slowly but steadily", {256 * 1024, 50ms}, true},
        {"server stops reading mid-body", {256 * 1024, 0ms, 1 << 20}, false},
        {"server takes the whole body and never answers", {256 * 1024, 0ms, SIZE_MAX, false}, false},
    };
    for (const auto& c : cases) {
        PacedServer server(c.plan);
        auto client = build_client(server.base_url(), "k");
        ASSERT_TRUE(client) << client.error().chain();
        client->request_timeout = 1s;  // must not apply to videos
        client->stall_timeout = kStall;
        auto started = Clock::now();
        auto r = upload_video(*client, video);
        auto took = Clock::now() - started;
        if (c.succeeds) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().chain();
            EXPECT_GT(took, client->request_timeout) << c.name << ": the case must outlast the overall limit";
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), "POST " + server.base_url() + "/api/upload/video") << c.name;
            EXPECT_GE(took, kStall) << c.name;
            // curl judges speed over its last few seconds, so it notices a stall late.
            EXPECT_LT(took, kStall + 10s) << c.name << ": a stall must end the upload, not wait forever";
        }
    }
}

}  // namespace
}  // namespace zt
