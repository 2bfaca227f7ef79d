// One raw HTTP request through the storage server's parsing and routes, as a
// worker serves it: headers, multipart upload bodies, links with Range and
// cache headers. "@ID@" in the input becomes the id of a stored screenshot so
// link requests reach a real file. Uploads land in a private data folder that
// is swept every few hundred runs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/logging.h"
#include "server/guarded_server.h"
#include "server/http_routes.h"
#include "server/store.h"

namespace {

using namespace zt;
using namespace zt::server;

const UtcTime kNow = UtcTime(std::chrono::seconds(1'800'000'000));

struct Harness {
    ServerConfig config;
    std::unique_ptr<Store> store;
    std::unique_ptr<RouteContext> ctx;
    GuardedServer http{ConnectionLimits{}};
    std::string stored_id;
    size_t runs = 0;

    Harness() {
        // tmpfs when there is one: uploads are flushed to disk one by one.
        std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        auto dir = base / ("zt-fuzz-server-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        config.public_base_url = "http://127.0.0.1:8080";
        config.api_key = "fuzz-key";
        config.data_dir = dir;
        config.max_screenshot_bytes = 64 * 1024;
        config.max_video_bytes = 64 * 1024;
        config.screenshot_retention = std::chrono::seconds(1);
        config.video_retention = std::chrono::seconds(1);
        auto opened = Store::open(dir);
        if (!opened) std::abort();
        store = std::move(*opened);
        ctx = std::make_unique<RouteContext>(RouteContext{config, *store, [] { return kNow; }});
        install_routes(http, *ctx);

        auto temp = store->temp_dir() / "seed.part";
        std::ofstream(temp, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(3000, 'p');
        auto item = store->add(MediaKind::Screenshot, temp, 3008, kNow, std::chrono::hours(24));
        if (!item) std::abort();
        stored_id = item->id;
    }
    ~Harness() {
        std::error_code ec;
        std::filesystem::remove_all(config.data_dir, ec);
    }
};

Harness& harness() {
    static Harness h;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every refused upload is logged; at thousands of runs a second that is all the fuzzer would do.
    static const bool quiet = [] {
        ::setenv("ZORVIK_LOG", "off", 1);
        return zt::log::install_logging().has_value();
    }();
    (void)quiet;
    Harness& h = harness();
    std::string request(reinterpret_cast<const char*>(data), size);
    for (size_t at = request.find("@ID@"); at != std::string::npos; at = request.find("@ID@", at)) {
        request.replace(at, 4, h.stored_id);
    }
    size_t head = request_head_end(request);
    if (head != std::string::npos && head > request.size()) std::abort();

    std::string answer = h.http.handle_buffered(request);
    if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) std::abort();
    if (++h.runs % 256 == 0) (void)h.store->sweep(kNow + std::chrono::seconds(2));
    return 0;
}
