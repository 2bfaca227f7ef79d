// The client's readers of the storage server's answers on any body: never crash,
// and an accepted health answer can be shown.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "storage/http_status.h"
#include "storage/server_responses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto health = zt::parse_health_response(body)) (void)zt::health_connected_text(*health);
    (void)zt::parse_upload_response(body);
    if (size >= 2) (void)zt::http_status_text(static_cast<long>(data[0]) * 256 + data[1] - 32768);
    return 0;
}
