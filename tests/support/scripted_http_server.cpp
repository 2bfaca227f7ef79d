/*
 * Serves scripted answers on loopback: the constructor installs one catch-all GET handler and runs
 * the listen loop on its own thread. The handler logs each path, copies that path's script under
 * mutex_ and streams the body in 64 KiB pieces with the scripted pause between them. The
 * destructor raises stopping_ and wakes pausing providers before stopping the server, so a long
 * pause cannot delay teardown.
 */
#include "support/scripted_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace zt::test {

ScriptedHttpServer::ScriptedHttpServer() : server_(std::make_unique<httplib::Server>()) {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        ScriptedResponse r;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the lookup, so unscripted paths that get 404 also show up in
            // requested_paths().
            requested_.push_back(req.path);
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                res.set_content("not here", "text/plain");
                return;
            }
            r = it->second;
        }
        res.status = r.status;
        // Sends the body in 64 KiB pieces with the scripted pause between them; the
        // provider ends (and httplib closes the connection) once the real body is out,
        // even when a longer length was promised.
        auto body = std::make_shared<std::string>(std::move(r.body));
        const auto pause = r.pause;
        auto piece = [this, body, pause](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) return false;
            const std::size_t n = std::min<std::size_t>(65536, body->size() - offset);
            if (!sink.write(body->data() + offset, n)) return false;
            // A long pause still ends with the server.
            std::unique_lock lock(mutex_);
            // wait_for returns true only when stopping_ is set, so the piece returns false and the
            // transfer is cut off; after a full pause it returns true and httplib asks for the
            // next offset.
            return !stopped_.wait_for(lock, pause, [this] { return stopping_; });
        };
        if (!r.send_length) {
            res.set_chunked_content_provider(r.content_type,
                                             [piece, body](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= body->size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return piece(offset, sink);
                                             });
        } else {
            // A declared_length of 0 or below the body size means the true size. Example: a
            // 100-byte body with declared_length 1000 announces 1000 bytes, sends 100, then the
            // piece returns false and the connection drops.
            const std::size_t length = std::max(r.declared_length, body->size());
            res.set_content_provider(
                length, r.content_type,
                [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return piece(offset, sink); });
        }
    });
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("the scripted HTTP server found no port");
    port_ = static_cast<uint16_t>(port);
    // The socket already listens: connections made before the loop starts wait in its backlog.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void ScriptedHttpServer::set(const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::vector<std::string> ScriptedHttpServer::requested_paths() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

}  // namespace zt::test
