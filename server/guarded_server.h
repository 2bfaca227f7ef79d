#pragma once
// zorvik-storage's connection handling around cpp-httplib's request parsing.
//
// cpp-httplib gives every accepted connection a worker at once and only bounds
// each single read, so clients that trickle bytes hold all workers while new
// connections queue without limit. Here instead:
//   - one thread accepts and reads the request headers of every connection;
//     a client that trickles its headers holds no worker, and headers must be
//     complete within `header_timeout` of the connection;
//   - complete requests wait in a bounded queue for a worker (503 when full);
//   - a worker's waits on its client are charged to a budget that only data
//     moving at `min_bytes_per_second` refills (request and response bodies
//     alike), so a slow reader of a big video cannot hold it for hours;
//   - each client address (IPv6: each /64) has at most `max_per_client`
//     connections open.
//
// Usage:
//   GuardedServer http(limits);
//   install_routes(http, ctx);
//   bind_listener(http, address);
//   http.serve();            // until http.stop() from another thread
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zt::server {

struct ConnectionLimits {
    std::chrono::milliseconds header_timeout{10'000};  // from accept to the end of the headers
    uint64_t min_bytes_per_second = 16 * 1024;         // bodies, both directions
    std::chrono::milliseconds slack{30'000};           // most waiting a client can have in hand
    size_t max_connections = 512;                      // open at once; more wait in the kernel's backlog
    size_t max_per_client = 32;                        // per remote address; 0: no cap
    size_t max_queued = 128;                           // complete requests waiting for a worker
    unsigned workers = 64;
    size_t max_header_bytes = 64 * 1024;
};

// What the guard has turned away so far.
struct GuardCounters {
    uint64_t over_client_cap = 0;
    uint64_t queue_full = 0;
    uint64_t header_timeouts = 0;
    uint64_t too_slow = 0;  // bodies cut for moving below the minimum rate
};

// Where the request's header block ends in `data` (just past its blank line),
// as cpp-httplib's parser sees it; npos while more bytes are needed. Searching
// may resume at `searched_from` after more bytes arrived.
size_t request_head_end(std::string_view data, size_t searched_from = 0);

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits);
    ~GuardedServer() override;

    // Serves on the socket bound by bind_to_port until stop(); returns once every
    // worker has finished.
    void serve();
    // From any thread: stops accepting and cuts off clients still being served.
    void stop();

    // One request taken from memory through the same parsing and routes; returns
    // the answer as it would go on the wire. For tests and fuzzing.
    std::string handle_buffered(std::string_view request);

    GuardCounters counters() const;

private:
    struct Pending;
    void worker_loop();
    void serve_connection(Pending& c);
    void release(int fd, const std::string& client);
    bool admit(const std::string& client);

    ConnectionLimits limits_;
    int wake_pipe_[2] = {-1, -1};

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Pending*> queue_;
    std::map<std::string, size_t> per_client_;
    std::set<int> in_workers_;
    size_t open_ = 0;
    bool stopping_ = false;
    GuardCounters counters_;
};

}  // namespace zt::server
