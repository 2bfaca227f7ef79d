/*
 * Runs the server health check on a program worker and turns its outcome into a HealthChecked
 * message, which is sent back to the frame loop through the worker channel.
 */
#include "app/health_check.h"

#include "app/worker_threads.h"
#include "common/logging.h"
#include "storage/server_client.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::storage";

}  // namespace

HealthChecked health_checked(const Result<HealthResponse>& outcome) {
    if (!outcome) {
        log::warn(kTarget, "Health check failed", {{"error", outcome.error().chain()}});
        // The log gets the full error chain; the user sees only the outer message.
        return HealthChecked{std::unexpected(outcome.error().message())};
    }
    return HealthChecked{health_connected_text(*outcome)};
}

void start_health_check(AppState& state) {
    state.server = ServerChecking{};
    // The config values and the sender are copied into the closure, so the thread never touches
    // AppState.
    auto spawned = program_workers().spawn([server_url = state.config.server_url, api_key = state.config.api_key,
                                            sender = state.worker_sender] {
        auto client = build_client(server_url, api_key);
        sender.send(
            health_checked(client ? check_health(*client) : Result<HealthResponse>(std::unexpected(client.error()))));
    });
    if (!spawned) {
        // Reported like a failed check, so the state leaves "checking" and the button comes back.
        state.worker_sender.send(
            health_checked(std::unexpected(std::move(spawned.error()).context("start health check thread"))));
    }
}

}  // namespace zt
