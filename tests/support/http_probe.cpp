/*
 * Sends HTTP requests for tests in two ways. http_get and http_upload set up a libcurl easy handle
 * with a URL, headers and, for uploads, a one-part MIME form. They hand it to perform, which
 * collects the body, lower-cased headers, status and error text into an HttpReply, with a 5 s
 * connect limit and the caller's overall limit. raw_exchange and send_and_hold write hand-made
 * bytes to a loopback TCP port. The first reads the answer back; the second hands the open socket
 * to the caller.
 */
#include "support/http_probe.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zt::test {

namespace {

// Returning the full byte count tells libcurl the data was taken; any other count would abort the
// transfer.
size_t collect_body(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// The status line and the blank line ending the headers have no colon and are skipped, and a
// repeated header keeps its last value. For example, "Content-Type:  text/plain\r\n" becomes
// "content-type" mapped to "text/plain".
size_t collect_header(char* data, size_t size, size_t n, void* user) {
    std::string line(data, size * n);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
    }
    return size * n;
}

struct FileReader {
    FILE* f;
};

size_t read_file_chunk(char* buf, size_t size, size_t n, void* user) {
    return std::fread(buf, 1, size * n, static_cast<FileReader*>(user)->f);
}

HttpReply perform(CURL* curl, curl_slist* headers, std::chrono::seconds limit) {
    HttpReply reply;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
    // Keeps libcurl from using signals for its timeouts, which matters in a multi-threaded test
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    } else {
        // The error buffer's detailed text is preferred; libcurl's generic text for the code is
        // used when the buffer stayed empty.
        reply.error = error[0] ? error : curl_easy_strerror(rc);
        // An answer that arrived before a failed send still counts.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    }
    return reply;
}

}  // namespace

HttpReply http_get(const std::string& url, const std::vector<std::string>& headers, bool head_only,
                   std::chrono::seconds limit) {
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (head_only) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    HttpReply r = perform(curl, list, limit);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return r;
}

HttpReply http_upload(const std::string& url, const std::optional<std::string>& api_key, const FilePart& part,
                      std::chrono::seconds limit) {
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    if (api_key) list = curl_slist_append(list, ("X-API-Key: " + *api_key).c_str());
    curl_mime* mime = curl_mime_init(curl);
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, part.part_name.c_str());
    curl_mime_filename(p, part.filename.c_str());
    curl_mime_type(p, part.content_type.c_str());
    FileReader reader{nullptr};
    if (part.bytes) {
        if (part.chunked) {
            // A callback without a size makes curl send the form chunked.
            reader.f = fmemopen(const_cast<char*>(part.bytes->data()), part.bytes->size(), "rb");
            curl_mime_data_cb(p, -1, read_file_chunk, nullptr, nullptr, &reader);
        } else {
            curl_mime_data(p, part.bytes->data(), part.bytes->size());
        }
    } else if (part.path) {
        if (part.chunked) {
            reader.f = std::fopen(part.path->c_str(), "rb");
            curl_mime_data_cb(p, -1, read_file_chunk, nullptr, nullptr, &reader);
        } else {
            curl_mime_filedata(p, part.path->c_str());
            // curl_mime_filedata sets the part's file name from the path's base name, so the
            // chosen filename is set again after it.
            curl_mime_filename(p, part.filename.c_str());
        }
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    HttpReply r = perform(curl, list, limit);
    curl_mime_free(mime);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (reader.f) std::fclose(reader.f);
    return r;
}

namespace {

// A socket to the port on loopback with the request sent as far as the peer took
// it; false when the connection itself failed.
bool connect_and_send(int fd, uint16_t port, const std::string& request) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a peer that already closed into an error return instead of SIGPIPE. A
        // failed send just stops the loop; true still means only that the connection was made.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string raw_exchange(uint16_t port, const std::string& request, bool hang_up) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string reply;
    if (connect_and_send(fd, port, request)) {
        // No half-close: cpp-httplib takes a peer that sent FIN for gone and
        // drops its answer, and real clients keep their side open anyway.
        char buf[4096];
        // Each round waits up to 100 ms for data, and a quiet round is skipped. recv returning 0
        // means the server closed. hang_up skips reading entirely, so the socket closes right
        // after sending.
        for (int i = 0; i < 100 && !hang_up; ++i) {  // at most 100 × 100 ms
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

int send_and_hold(uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection result is ignored; the socket is returned either way.
    connect_and_send(fd, port, request);
    return fd;
}

}  // namespace zt::test
