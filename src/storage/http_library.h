#pragma once
// libcurl, opened at the first HTTP request instead of with the program: with its TLS
// and name-lookup libraries it is some 25 libraries that start-up would otherwise load
// before the first frame. Include this instead of <curl/curl.h>: the names below then
// call through a table that load_curl() fills (on Windows, where libcurl is linked
// statically, with the linked functions).
#include <curl/curl.h>

#include "common/error.h"

#define ZT_CURL_FUNCTIONS(X) \
    X(curl_easy_cleanup)     \
    X(curl_easy_getinfo)     \
    X(curl_easy_init)        \
    X(curl_easy_perform)     \
    X(curl_easy_setopt)      \
    X(curl_easy_strerror)    \
    X(curl_global_init)      \
    X(curl_mime_addpart)     \
    X(curl_mime_data)        \
    X(curl_mime_data_cb)     \
    X(curl_mime_filename)    \
    X(curl_mime_free)        \
    X(curl_mime_init)        \
    X(curl_mime_name)        \
    X(curl_mime_type)        \
    X(curl_slist_append)     \
    X(curl_slist_free_all)

namespace zt {

struct CurlFunctions {
#define ZT_CURL_SLOT(name) decltype(&::name) fn_##name = nullptr;
    ZT_CURL_FUNCTIONS(ZT_CURL_SLOT)
#undef ZT_CURL_SLOT
};

// Filled by load_curl().
extern CurlFunctions curl_functions;

// Opens libcurl and runs curl_global_init, once; later calls return the first
// outcome. Thread-safe; call before any other curl function.
Result<> load_curl();

}  // namespace zt

#ifndef ZT_CURL_KEEP_NAMES
// curl.h's own argument-count checks of these two.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_easy_cleanup (::zt::curl_functions.fn_curl_easy_cleanup)
#define curl_easy_getinfo (::zt::curl_functions.fn_curl_easy_getinfo)
#define curl_easy_init (::zt::curl_functions.fn_curl_easy_init)
#define curl_easy_perform (::zt::curl_functions.fn_curl_easy_perform)
#define curl_easy_setopt (::zt::curl_functions.fn_curl_easy_setopt)
#define curl_easy_strerror (::zt::curl_functions.fn_curl_easy_strerror)
#define curl_global_init (::zt::curl_functions.fn_curl_global_init)
#define curl_mime_addpart (::zt::curl_functions.fn_curl_mime_addpart)
#define curl_mime_data (::zt::curl_functions.fn_curl_mime_data)
#define curl_mime_data_cb (::zt::curl_functions.fn_curl_mime_data_cb)
#define curl_mime_filename (::zt::curl_functions.fn_curl_mime_filename)
#define curl_mime_free (::zt::curl_functions.fn_curl_mime_free)
#define curl_mime_init (::zt::curl_functions.fn_curl_mime_init)
#define curl_mime_name (::zt::curl_functions.fn_curl_mime_name)
#define curl_mime_type (::zt::curl_functions.fn_curl_mime_type)
#define curl_slist_append (::zt::curl_functions.fn_curl_slist_append)
#define curl_slist_free_all (::zt::curl_functions.fn_curl_slist_free_all)
#endif
