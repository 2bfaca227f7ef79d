/*
 * Opens libcurl.so.4 at run time and fills curl_functions with each function that
 * ZT_CURL_FUNCTIONS lists, so the renamed calls elsewhere reach the library. curl_global_init here
 * already goes through the table, which is why it runs after the lookups.
 */
#include "storage/http_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace zt {

CurlFunctions curl_functions;

Result<> load_curl() {
    static std::once_flag once;
    static Result<> loaded;
    // call_once makes concurrent first callers wait for a single load attempt. A failure is kept
    // and never retried.
    std::call_once(once, [] {
        loaded = []() -> Result<> {
            // Global, as linking would have made it.
            void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_GLOBAL);
            if (library == nullptr) return fail(std::string("cannot load libcurl: ") + dlerror());
#define ZT_CURL_FIND(name)                                                                                  \
    curl_functions.fn_##name = reinterpret_cast<decltype(curl_functions.fn_##name)>(dlsym(library, #name)); \
    if (curl_functions.fn_##name == nullptr) return fail("function missing from libcurl: " #name);
            ZT_CURL_FUNCTIONS(ZT_CURL_FIND)
#undef ZT_CURL_FIND
            if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
                return fail(std::string("curl_global_init: ") + curl_easy_strerror(rc));
            return {};
        }();
    });
    return loaded;
}

}  // namespace zt
