#pragma once
// Plain HTTP requests for tests: libcurl for well-formed ones, a raw socket for
// requests no decent client would send.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zt::test {

struct HttpReply {
    long status = 0;  // 0 when the request failed before an answer
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string error;                           // curl's text when status is 0
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// `limit` bounds the whole request, so a held server shows as a slow answer, not a hung test.
HttpReply http_get(const std::string& url, const std::vector<std::string>& headers = {}, bool head_only = false,
                   std::chrono::seconds limit = std::chrono::seconds(120));

struct FilePart {
    std::string part_name = "file";
    std::string filename = "screenshot.png";
    std::string content_type = "image/png";
    std::optional<std::string> bytes;           // either the bytes ...
    std::optional<std::filesystem::path> path;  // ... or a file streamed from disk
    bool chunked = false;                       // no Content-Length: Transfer-Encoding chunked
};

// POST a one-part multipart form; the key header only when `api_key` is set.
HttpReply http_upload(const std::string& url, const std::optional<std::string>& api_key, const FilePart& part,
                      std::chrono::seconds limit = std::chrono::seconds(120));

// Sends `request` on a fresh connection to 127.0.0.1:port and returns whatever
// comes back until the server closes (at most 10 s). With `hang_up`, closes the
// connection right after sending instead, as a client that gives up mid-upload.
std::string raw_exchange(uint16_t port, const std::string& request, bool hang_up = false);

// Connects, sends `request` and returns the open socket (the caller closes it):
// a client that stalls mid-request.
int send_and_hold(uint16_t port, const std::string& request);

}  // namespace zt::test
