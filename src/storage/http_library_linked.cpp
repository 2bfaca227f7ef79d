// libcurl linked statically: the table holds its functions.
#define ZT_CURL_KEEP_NAMES
#include "storage/http_library.h"

#include <mutex>
#include <string>

namespace zt {

CurlFunctions curl_functions;

Result<> load_curl() {
    static std::once_flag once;
    // Starts as success. Only a failed curl_global_init changes it, and every later call returns
    // that stored value.
    static Result<> loaded;
    std::call_once(once, [] {
// Each slot takes the linked function's address directly, so no slot stays null.
#define ZT_CURL_TAKE(name) curl_functions.fn_##name = &::name;
        ZT_CURL_FUNCTIONS(ZT_CURL_TAKE)
#undef ZT_CURL_TAKE
        if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
            loaded = fail(std::string("curl_global_init: ") + curl_easy_strerror(rc));
    });
    return loaded;
}

}  // namespace zt
