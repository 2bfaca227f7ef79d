// zorvik-storage: keeps uploaded screenshots and recordings for a while and
// serves them under unguessable public links.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <httplib.h>
#include <thread>

#include "common/logging.h"
#include "server/http_routes.h"
#include "server/server_config.h"
#include "server/store.h"
#include "server/sweeper.h"

namespace {

using namespace zt;
using namespace zt::server;

constexpr std::string_view kTarget = "Zorvik_Tavolin::server";

// Prints the error's whole chain to stderr and gives exit status 1 for main to return.
int startup_failure(const Error& e) {
    std::fprintf(stderr, "zorvik-storage: %s\n", e.chain().c_str());
    return 1;
}

// For container health checks: asks the server on this machine for /health.
int check_health() {
    ListenAddress listen{"0.0.0.0", 8080};
    if (const char* text = std::getenv("LISTEN_ADDR"); text && *text) {
        auto parsed = parse_listen_address(text);
        if (!parsed) return startup_failure(parsed.error());
        listen = *parsed;
    }
    std::string host = listen.host;
    // A wildcard listen address is not something to connect to, so the loopback address of the
    // same family is asked instead.
    if (host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    httplib::Client client(host, listen.port);
    client.set_connection_timeout(3, 0);
    client.set_read_timeout(5, 0);
    auto res = client.Get("/health");
    // Both a failed connection (no response at all) and any status other than 200 exit with 1.
    if (!res || res->status != 200) {
        std::fprintf(stderr, "zorvik-storage: /health did not answer 200\n");
        return 1;
    }
    std::fprintf(stdout, "%s\n", res->body.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --check-health must be the only argument; any other argument prints usage and exits with 2.
    if (argc > 1 && std::strcmp(argv[1], "--check-health") == 0) return check_health();
    if (argc > 1) {
        std::fprintf(stderr, "usage: zorvik-storage [--check-health]\n(settings come from the environment)\n");
        return 2;
    }

    if (auto r = log::install_logging(); !r) return startup_failure(r.error());
    auto config = load_server_config(process_environment());
    if (!config) return startup_failure(config.error());

    // Signals go to one waiting thread only; block them before any thread starts.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writes to a closed client socket then fail with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) should fail the one upload with EFBIG, not end the server.
    signal(SIGXFSZ, SIG_IGN);

    auto store = Store::open(config->data_dir);
    if (!store) return startup_failure(store.error().context("open data folder"));
    // Startup stops if the data folder cannot be opened or checked; the counts are logged only
    // when something was tidied.
    auto tidied = (*store)->tidy();
    if (!tidied) return startup_failure(tidied.error().context("check data folder"));
    if (tidied->orphan_files + tidied->missing_files + tidied->temp_files > 0) {
        log::warn(kTarget, "Data folder tidied",
                  {{"orphan_files", std::to_string(tidied->orphan_files)},
                   {"missing_files", std::to_string(tidied->missing_files)},
                   {"temp_files", std::to_string(tidied->temp_files)}});
    }
    // A few names say enough when DATA_DIR points at the wrong folder.
    constexpr size_t kNamesLogged = 20;
    for (size_t i = 0; i < tidied->left_alone.size() && i < kNamesLogged; ++i) {
        log::warn(kTarget, "Not the server's own file, left in place", {{"path", tidied->left_alone[i].string()}});
    }
    if (tidied->left_alone.size() > kNamesLogged) {
        log::warn(kTarget, "More files that are not the server's own, left in place",
                  {{"count", std::to_string(tidied->left_alone.size() - kNamesLogged)}});
    }

    Clock clock = [] { return utc_now(); };
    // One sweep runs synchronously before the server listens; the Sweeper then repeats it every
    // sweep_interval.
    sweep_once(**store, clock());
    Sweeper sweeper(**store, clock, config->sweep_interval);

    GuardedServer http(connection_limits(*config));
    // ctx refers to config, store and clock, which all live until main returns, as install_routes
    // requires.
    RouteContext ctx{*config, **store, clock};
    install_routes(http, ctx);
    if (auto bound = bind_listener(http, config->listen); !bound) return startup_failure(bound.error());
    log::info(kTarget, "Listening",
              {{"address", fmt::format("{}:{}", config->listen.host, config->listen.port)},
               {"public_base_url", config->public_base_url},
               {"data_dir", config->data_dir.string()}});

    // Waits in 200 ms ticks so that a stop request is noticed within one tick. The first SIGINT or
    // SIGTERM stops the server, which makes serve return.
    std::jthread signal_waiter([&http](std::stop_token stop) {
        timespec tick{0, 200'000'000};
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        while (!stop.stop_requested()) {
            int sig = sigtimedwait(&set, nullptr, &tick);
            if (sig == SIGINT || sig == SIGTERM) {
                log::info(kTarget, "Stopping", {{"signal", sig == SIGINT ? "SIGINT" : "SIGTERM"}});
                http.stop();
                return;
            }
        }
    });
    http.serve();
    // Lets the waiter leave its loop, so the jthread's join at scope exit finishes.
    signal_waiter.request_stop();
    return 0;
}
