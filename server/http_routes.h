#pragma once
// HTTP wiring of zorvik-storage: which request goes to which piece.
#include "server/server_config.h"
#include "server/store.h"
#include "server/sweeper.h"

namespace httplib {
class Server;
}

namespace zt::server {

struct RouteContext {
    const ServerConfig& config;
    Store& store;
    Clock clock;
};

// Sets threads, time-outs and connection handling of `http` and installs every
// route. `ctx` must outlive the server.
void install_routes(httplib::Server& http, const RouteContext& ctx);

// Binds the listening socket: no SO_REUSEPORT (a second server on the same port
// must fail, not share it) and a backlog long enough for bursts of uploads.
Result<> bind_listener(httplib::Server& http, const ListenAddress& address);

}  // namespace zt::server
