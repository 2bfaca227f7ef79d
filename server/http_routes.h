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

}  // namespace zt::server
