// Clients that trickle or stall against the real server: they are cut off in
// bounded time, and everyone else is served meanwhile.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "server_fixture.h"
#include "support/wait.h"

namespace zt::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A blocking connection to the server from a loopback address of our choice
// (all of 127/8 is local), so one test can be many clients.
int connect_from(const std::string& source, uint16_t port, int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_text(int fd, std::string_view text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Connections the server still holds open on its port (established, or closed
// by the client but not yet by the server), read from the kernel's table.
size_t connections_held(uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    size_t n = 0;
    while (std::getline(in, line)) {
        unsigned local_port = 0, state = 0;
        if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%*x %x", &local_port, &state) != 2) continue;
        // 01 ESTABLISHED, 08 CLOSE_WAIT; the server's side is the row whose local port is its own.
        if (local_port == port && (state == 0x01 || state == 0x08)) ++n;
    }
    return n;
}

enum class Kind { TrickledHeaders, TrickledBody, StalledReader };

std::string upload_head(const std::string& boundary, size_t content_length) {
    return "POST /api/upload/screenshot HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: " + std::string(kTestApiKey) +
           "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(content_length) + "\r\n\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"s.png\"\r\nContent-Type: image/png\r\n\r\n"
           "\x89PNG\r\n\x1a\n";
}

// Many slow clients driven by one thread: every tick, each trickler sends one
// byte; stalled readers asked for a big file and never read.
class SlowClients {
public:
    SlowClients(uint16_t port, const std::string& video_path) : port_(port), video_path_(video_path) {}
    ~SlowClients() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
        for (auto& c : clients_) ::close(c.fd);
    }
    // False if the connection could not be made.
    bool add(Kind kind, const std::string& source) {
        int fd = connect_from(source, port_, kind == Kind::StalledReader ? 4096 : 0);
        if (fd < 0) return false;
        switch (kind) {
            case Kind::TrickledHeaders: send_text(fd, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "); break;
            case Kind::TrickledBody: send_text(fd, upload_head("zt-slow", 1 << 20)); break;
            case Kind::StalledReader:
                send_text(fd, "GET " + video_path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                break;
        }
        clients_.push_back({fd, kind});
        return true;
    }
    void start_trickling(std::chrono::milliseconds tick) {
        thread_ = std::jthread([this, tick](std::stop_token stop) {
            while (!stop.stop_requested()) {
                for (auto& c : clients_) {
                    if (c.kind != Kind::StalledReader) send_text(c.fd, "x");
                }
                std::this_thread::sleep_for(tick);
            }
        });
    }

private:
    struct Client {
        int fd;
        Kind kind;
    };
    uint16_t port_;
    std::string video_path_;
    std::vector<Client> clients_;
    std::jthread thread_;
};

// A request with its own short limit: against a server that is held, the
// latency shows as the limit, not as a test that hangs.
struct Timed {
    long status;
    std::chrono::milliseconds took;
};
template <class F>
Timed timed(F&& request) {
    auto start = SteadyClock::now();
    HttpReply r = request();
    return {r.status, std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)};
}

class SlowClientsTest : public ServerTest {
protected:
    ~SlowClientsTest() override {
        if (memory_dir_.empty()) return;
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(memory_dir_, ec);
    }
    // The latency figures are about connection handling, not the disk: on a
    // shared machine one flush can stall for seconds. Where a memory file system
    // is mounted, the data folder goes there.
    void keep_data_in_memory() {
        char tmpl[] = "/dev/shm/zt-slow-clients-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        memory_dir_ = tmpl;
        data_dir_ = memory_dir_ / "data";
    }
    std::filesystem::path memory_dir_;
    // A stored video large enough that a reader who never reads leaves most of it unsent.
    std::string store_big_video() {
        auto r = upload("video", webm_bytes(24 << 20, 3));
        EXPECT_EQ(r.status, 200) << r.body << r.error;
        return nlohmann::json::parse(r.body)["path"];
    }
    // Waits until the server holds no more than `at_most` connections; false after `limit`.
    bool held_drops_to(size_t at_most, std::chrono::seconds limit) {
        return static_cast<bool>(wait_until([&] { return connections_held(server_->port()) <= at_most; }, limit));
    }
};

TEST_F(SlowClientsTest, TwoHundredTricklingConnectionsDoNotHoldOffOthers) {
    // Short limits keep the test short; the mechanism is the same at the defaults.
    keep_data_in_memory();
    start_server({{"HEADER_TIMEOUT_SECONDS", "6"}, {"READ_TIMEOUT_SECONDS", "4"}});
    const std::string video = store_big_video();

    // Ten addresses with twenty connections each, below the cap per address.
    // Headers trickled at one byte per tick hold no worker; bodies and stalled
    // readers do, until they fall below the minimum rate for longer than the
    // read time-out allows.
    constexpr int kConnections = 200;
    SlowClients slow(server_->port(), video);
    int opened = 0;
    for (int i = 0; i < kConnections; ++i) {
        Kind kind = i % 10 < 7 ? Kind::TrickledHeaders : (i % 10 < 9 ? Kind::TrickledBody : Kind::StalledReader);
        opened += slow.add(kind, "127.0.0." + std::to_string(2 + i % 10)) ? 1 : 0;
    }
    ASSERT_EQ(opened, kConnections);
    slow.start_trickling(200ms);
    auto loaded_at = SteadyClock::now();

    size_t held = connections_held(server_->port());
    std::chrono::milliseconds worst_health{0}, worst_upload{0};
    for (int round = 0; round < 3; ++round) {
        auto h = timed([&] { return http_get(url("/health"), {}, false, 5s); });
        EXPECT_EQ(h.status, 200) << "health check while held, round " << round;
        auto u = timed([&] {
            FilePart part;
            part.bytes = png_bytes(100'000, round);
            return http_upload(url("/api/upload/screenshot"), std::string(kTestApiKey), part, 5s);
        });
        EXPECT_EQ(u.status, 200) << "upload while held, round " << round;
        worst_health = std::max(worst_health, h.took);
        worst_upload = std::max(worst_upload, u.took);
    }
    auto measured_for = SteadyClock::now() - loaded_at;
    std::printf("slow clients: %zu connections held; worst health check %lld ms, worst upload %lld ms\n", held,
                static_cast<long long>(worst_health.count()), static_cast<long long>(worst_upload.count()));
    EXPECT_GE(held, static_cast<size_t>(kConnections)) << "the load must still be on while measuring";
    EXPECT_LT(measured_for, 4s) << "measured after the first slow clients could be cut; the figures say little";
    EXPECT_LT(worst_health, 1s);
    EXPECT_LT(worst_upload, 1s);

    // Every slow client is cut off: headers at their deadline, the rest once
    // their budget runs dry. Nothing half-uploaded stays behind.
    EXPECT_TRUE(held_drops_to(0, 15s)) << connections_held(server_->port()) << " still held";
    (void)wait_until([&] { return files_in("tmp") == 0; }, 5s);
    EXPECT_EQ(files_in("tmp"), 0u);
    EXPECT_EQ(health()["stored_screenshots"], 3);
}

TEST_F(SlowClientsTest, OneAddressCannotTakeMoreThanItsShare) {
    start_server({{"MAX_CONNECTIONS_PER_CLIENT", "4"}});
    SlowClients slow(server_->port(), "/");
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(slow.add(Kind::TrickledHeaders, "127.0.0.2"));
    ASSERT_TRUE(held_drops_to(4, 2s));

    // The fifth from the same address is turned away at once, with an answer.
    int fifth = connect_from("127.0.0.2", server_->port());
    ASSERT_GE(fifth, 0);
    send_text(fifth, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string reply;
    char buf[512];
    pollfd p{fifth, POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
        ssize_t n = ::recv(fifth, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fifth);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 429")) << reply;
    // Others are not affected.
    EXPECT_EQ(http_get(url("/health")).status, 200);
}

// Whatever comes back on `fd` until the server closes it, at most `limit`.
std::string read_reply(int fd, std::chrono::milliseconds limit) {
    std::string reply;
    char buf[4096];
    for (auto end = SteadyClock::now() + limit; SteadyClock::now() < end;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    return reply;
}

TEST_F(SlowClientsTest, FullQueueAnswersBusyAndRecovers) {
    start_server({{"WORKER_THREADS", "2"}, {"MAX_QUEUED_REQUESTS", "2"}, {"READ_TIMEOUT_SECONDS", "3"}});
    // Two slow bodies take both workers ...
    SlowClients slow(server_->port(), "/");
    ASSERT_TRUE(slow.add(Kind::TrickledBody, "127.0.0.2"));
    ASSERT_TRUE(slow.add(Kind::TrickledBody, "127.0.0.3"));
    slow.start_trickling(100ms);
    (void)wait_until([&] { return files_in("tmp") >= 2; }, 2s);
    ASSERT_EQ(files_in("tmp"), 2u) << "both slow uploads should be with a worker";
    // ... two complete requests, in the kernel before the next one connects, fill the queue ...
    const std::string get_health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    int queued[2];
    for (int& fd : queued) {
        fd = connect_from("127.0.0.4", server_->port());
        ASSERT_GE(fd, 0);
        send_text(fd, get_health);
    }
    // ... so the next one is answered at once that the server is busy.
    int extra = connect_from("127.0.0.5", server_->port());
    ASSERT_GE(extra, 0);
    auto start = SteadyClock::now();
    send_text(extra, get_health);
    std::string busy = read_reply(extra, 5s);
    auto took = SteadyClock::now() - start;
    ::close(extra);
    EXPECT_TRUE(busy.starts_with("HTTP/1.1 503")) << busy;
    EXPECT_LT(took, 1s);

    // The slow uploads fall below the minimum rate and are cut; the queue drains.
    for (int fd : queued) {
        std::string reply = read_reply(fd, 10s);
        ::close(fd);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    }
    EXPECT_EQ(http_get(url("/health")).status, 200);
    (void)wait_until([&] { return files_in("tmp") == 0; }, 5s);
    EXPECT_EQ(files_in("tmp"), 0u);
}

}  // namespace
}  // namespace zt::test
