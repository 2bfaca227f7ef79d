#pragma once
// HTTP wiring of zorvik-storage: which request goes to which piece.
#include "server/guarded_server.h"
#include "server/server_config.h"
#include "server/store.h"
#include "server/sweeper.h"

namespace zt::server {

struct RouteContext {
    const ServerConfig& config;
    Store& store;
    Clock clock;
};

// Installs every route and the request-level checks. `ctx` must outlive the server.
void install_routes(httplib::Server& http, const RouteContext& ctx);

// The connection limits the settings ask for.
ConnectionLimits connection_limits(const ServerConfig& config);

// Binds the listening socket: no SO_REUSEPORT (a second server on the same port
// must fail, not share it) and a backlog long enough for bursts of uploads.
Result<> bind_listener(httplib::Server& http, const ListenAddress& address);

}  // namespace zt::server
