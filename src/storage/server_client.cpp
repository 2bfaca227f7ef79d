/*
 * Sends the health check and the two uploads to the storage server over the single libcurl easy
 * handle that build_client creates after load_curl. Every request goes through perform, which sets
 * the shared options and keeps at most kMaxBody bytes of the answer. Uploads build a multipart
 * form and hand it to post_upload, which adds the X-API-Key header and turns the status and body
 * into an UploadResponse. Screenshots go from memory under an overall time limit; videos stream
 * from the open file with only a stall limit.
 */
#include "storage/server_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "common/logging.h"
#include "common/path_text.h"
#include "common/utf8.h"
#include "storage/http_library.h"
#include "storage/http_status.h"

namespace zt {

// Defined only here, where curl.h is included. The header holds a pointer to an incomplete type,
// which is why the deleter's body also lives in this file.
struct ServerClient::CurlHandle {
    CURL* curl = nullptr;
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

void ServerClient::CurlHandleDeleter::operator()(CurlHandle* h) const { delete h; }

namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::storage";

std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The server answers with small JSON; an error page in front of it may be large or
// endless. Reading stops at this size, and a refusal shows less still.
constexpr size_t kMaxBody = 64 * 1024;
// Example: a 2000-byte HTML error page is shown as its first 512 bytes plus an ellipsis.
constexpr size_t kShownBody = 512;

struct CurlError {
    CURLcode code = CURLE_OK;
    std::string text;
};

struct Reply {
    long status = 0;
    std::string body;
    bool cut = false;  // the body went past kMaxBody and the rest was not read
};

// curl may call this several times per response. room shrinks as body grows, so body never passes
// kMaxBody. Example: with 65,000 bytes held and a 1,000-byte chunk, room is 536; those bytes are
// kept and cut is set, and perform later treats the resulting write error as success.
size_t collect_body(char* data, size_t size, size_t n, void* user) {
    auto* reply = static_cast<Reply*>(user);
    const size_t bytes = size * n;
    const size_t room = kMaxBody - reply->body.size();
    if (bytes > room) {
        reply->body.append(data, room);
        reply->cut = true;
        return 0;  // curl ends the transfer with a write error
    }
    reply->body.append(data, bytes);
    return bytes;
}

// The start of a body for a status line, cut on a character boundary.
std::string shown_body(const Reply& reply) {
    // A short, complete body is returned as is. Otherwise end starts at 512 (or the body size) and
    // steps back while the byte there is a UTF-8 continuation byte (10xxxxxx), so the cut falls
    // before a character's first byte. Example: a 3-byte character at 511–513 gives end 511.
    if (reply.body.size() <= kShownBody && !reply.cut) return reply.body;
    size_t end = std::min(kShownBody, reply.body.size());
    while (end > 0 && (static_cast<unsigned char>(reply.body[end]) & 0xC0) == 0x80) --end;
    return reply.body.substr(0, end) + "…";
}

// The list is freed with the object. add replaces list_ with the head that curl_slist_append
// returns. The list must stay alive until the request finishes, since the handle only holds the
// pointer.
class HeaderList {
public:
    ~HeaderList() { curl_slist_free_all(list_); }
    void add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// How long one request may take: in all, or (zero overall) until nothing moves.
struct TimeLimits {
    std::chrono::seconds connect;
    std::chrono::seconds overall;   // zero: none
    std::chrono::seconds stall{0};  // zero: none
};

// Sets what every request shares and performs it. The error buffer gives curl's
// own detail ("Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server").
std::expected<Reply, CurlError> perform(CURL* curl, const std::string& url, TimeLimits limits,
                                        const HeaderList* headers) {
    // Options are set anew on every call because the handle keeps options from earlier requests on
    // the same client. The reply and error buffer are locals, valid only for this transfer.
    Reply reply;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    // Example: a 5 s connect limit becomes 5000 ms. An overall limit of 0 gives CURLOPT_TIMEOUT_MS
    // 0, which curl reads as no limit.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count() * 1000));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count() * 1000));
    // Below one byte per second for the whole stall time counts as stalled;
    // curl averages over its last few seconds, so it notices a few seconds late.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.stall.count() > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    // Worker threads: no signals for DNS time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty string makes curl offer every encoding it supports and decode the body before
    // collect_body sees it, so kMaxBody counts decoded bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers->get());
    CURLcode rc = curl_easy_perform(curl);
    // Only a write error that comes with cut set is forgiven. A write error from any other cause
    // stays an error.
    if (rc == CURLE_WRITE_ERROR && reply.cut) rc = CURLE_OK;  // the answer's start is all we read
    // When curl leaves the buffer empty, the generic text for the code is used instead.
    if (rc != CURLE_OK) return std::unexpected(CurlError{rc, error[0] ? error : curl_easy_strerror(rc)});
    // Read only after a completed transfer, cut ones included, so a large refusal still reports
    // its status.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Streams an open file into the multipart body.
struct FileSource {
    std::FILE* file = nullptr;
    bool read_failed = false;
    // Saved right after the failed fread, before curl's own calls can change errno. post_upload
    // reports it in place of curl's abort text.
    int read_errno = 0;
    ~FileSource() {
        if (file) std::fclose(file);
    }
};

// Returns the bytes read; 0 without an error means end of file. A read error returns
// CURL_READFUNC_ABORT, which makes curl_easy_perform fail so that post_upload can check
// read_failed.
size_t read_file_chunk(char* buffer, size_t size, size_t n, void* user) {
    auto* src = static_cast<FileSource*>(user);
    size_t got = std::fread(buffer, 1, size * n, src->file);
    if (got == 0 && std::ferror(src->file)) {
        src->read_failed = true;
        src->read_errno = errno;
        return CURL_READFUNC_ABORT;
    }
    return got;
}

// Lets curl reposition the stream when it has to send the body again. origin is passed to fseeko
// unchanged.
int seek_file(void* user, curl_off_t offset, int origin) {
    auto* src = static_cast<FileSource*>(user);
    return fseeko(src->file, static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

struct Mime {
    curl_mime* mime = nullptr;
    ~Mime() { curl_mime_free(mime); }
};

Result<> set_part_type(curl_mimepart* part, const char* type) {
    CURLcode rc = curl_mime_type(part, type);
    if (rc != CURLE_OK) return fail(fmt::format("set content type {}: {}", type, curl_easy_strerror(rc)));
    return {};
}

Result<> set_file_part(curl_mimepart* part, const std::string& file_name, const char* type) {
    if (CURLcode rc = curl_mime_name(part, "file"); rc != CURLE_OK)
        return fail(fmt::format("name form part: {}", curl_easy_strerror(rc)));
    if (CURLcode rc = curl_mime_filename(part, file_name.c_str()); rc != CURLE_OK) {
        return fail(fmt::format("set file name: {}", curl_easy_strerror(rc)));
    }
    return set_part_type(part, type);
}

// Shared tail of both uploads: POST, status, parse.
Result<UploadResponse> post_upload(const ServerClient& client, const std::string& url, curl_mime* form,
                                   std::string_view failure_prefix, TimeLimits limits, const FileSource* source,
                                   const std::filesystem::path* source_path) {
    // Every request of a client uses this one handle, so a client sends one request at a time.
    // headers is local and lives until perform returns.
    CURL* curl = client.http->curl;
    HeaderList headers;
    if (!client.api_key.empty()) headers.add("X-API-Key: " + client.api_key);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    auto reply = perform(curl, url, limits, &headers);
    if (!reply) {
        // A read error also shows up as a curl failure (the aborted callback). It is checked first
        // so the message carries the file's errno rather than curl's text.
        if (source && source->read_failed) {
            return std::unexpected(errno_error(source->read_errno).context("read video " + source_path->string()));
        }
        log::warn(kTarget, "Upload failed", {{"url", url}, {"error", reply.error().text}});
        return std::unexpected(Error(reply.error().text).context("POST " + url));
    }
    // Example refusal text: the prefix, then "(401 Unauthorized)" from http_status_text, then at
    // most 512 bytes of the body.
    if (!is_success(reply->status)) {
        log::warn(kTarget, "Upload refused", {{"url", url}, {"status", std::to_string(reply->status)}});
        return fail(fmt::format("{} ({}): {}", failure_prefix, http_status_text(reply->status), shown_body(*reply)));
    }
    // A 2xx body must still hold a complete upload record. Otherwise the error names the missing
    // or mistyped field under "parse upload response".
    return with_context(parse_upload_response(reply->body), "parse upload response");
}

}  // namespace

// Unlike guide_base_url, a blank input stays empty here and gets no placeholder.
std::string trim_server_url(std::string_view server_url) {
    std::string_view s = trim_blanks(server_url);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// A path ending in "/" has an empty file name, and "a/.." has "..". Both fall back to the fixed
// name, so the form's file name is never empty or a path step.
std::string video_upload_file_name(const std::filesystem::path& webm) {
    std::string name = utf8_from_path(webm.filename());
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "recording.webm";
    return name;
}

// load_curl comes first because curl_easy_init is called through the table it fills. The handle is
// wrapped before init, so it is freed on every return path; its destructor skips a null curl.
Result<ServerClient> build_client(std::string_view server_url, std::string_view api_key) {
    if (auto loaded = load_curl(); !loaded) return std::unexpected(loaded.error().context("build HTTP client"));

    std::unique_ptr<ServerClient::CurlHandle, ServerClient::CurlHandleDeleter> handle(new ServerClient::CurlHandle);
    handle->curl = curl_easy_init();
    if (!handle->curl) return fail("build HTTP client");
    ServerClient client;
    client.base_url = trim_server_url(server_url);
    client.api_key = std::string(trim_blanks(api_key));
    client.http = std::move(handle);
    return client;
}

Result<HealthResponse> check_health(const ServerClient& client) {
    // A moved-from or default-constructed client has no handle, and this guard refuses it.
    if (!client.http) return fail("build HTTP client");
    const std::string url = client.base_url + "/health";
    // The health check never carries the key.
    auto reply = perform(client.http->curl, url, {client.connect_timeout, client.health_timeout}, nullptr);
    if (!reply) {
        // Resolve and connect failures share one message saying the server is down or the port is
        // closed. The timeout text says more than 5 s, the default of both limits used here.
        switch (reply.error().code) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_CONNECT:
                return fail(
                    fmt::format("Не удалось подключиться к {} (сервер не запущен или порт закрыт)", client.base_url));
            case CURLE_OPERATION_TIMEDOUT:
                return fail(fmt::format("Таймаут подключения к {} (>5 сек)", client.base_url));
            default: return fail(fmt::format("Ошибка сети ({}): {}", url, reply.error().text));
        }
    }
    // Unlike an upload refusal, only the status is shown here, not the body.
    if (!is_success(reply->status))
        return fail(fmt::format("Сервер ответил ошибкой HTTP {}", http_status_text(reply->status)));
    auto health = parse_health_response(reply->body);
    if (!health) return std::unexpected(health.error().context("Некорректный JSON ответ /health"));
    return health;
}

Result<UploadResponse> upload_screenshot(const ServerClient& client, std::span<const std::uint8_t> png) {
    if (!client.http) return fail("build HTTP client");
    const std::string url = client.base_url + "/api/upload/screenshot";
    Mime form{curl_mime_init(client.http->curl)};
    if (!form.mime) return fail("build multipart form");
    curl_mimepart* part = curl_mime_addpart(form.mime);
    if (auto r = set_file_part(part, "screenshot.png", "image/png"); !r) return std::unexpected(r.error());
    // The size is passed explicitly, so zero bytes inside the PNG do not end the data early.
    if (CURLcode rc = curl_mime_data(part, reinterpret_cast<const char*>(png.data()), png.size()); rc != CURLE_OK) {
        return fail(fmt::format("attach screenshot: {}", curl_easy_strerror(rc)));
    }
    log::info(kTarget, "Uploading screenshot", {{"url", url}, {"bytes", std::to_string(png.size())}});
    // Screenshots use the overall request limit (300 s by default) with no stall limit, and pass
    // no file source.
    return post_upload(client, url, form.mime, "Ошибка загрузки скриншота",
                       {client.connect_timeout, client.request_timeout}, nullptr, nullptr);
}

Result<UploadResponse> upload_video(const ServerClient& client, const std::filesystem::path& webm) {
    if (!client.http) return fail("build HTTP client");
    const std::string url = client.base_url + "/api/upload/video";
    // Built before the file is opened, so every read failure below shares the same context text.
    const std::string read_context = "read video " + utf8_from_path(webm);
    FileSource source;
    source.file = std::fopen(webm.c_str(), "rb");
    if (!source.file) return std::unexpected(errno_error(errno).context(read_context));
    struct stat st {};
    // The size comes from fstat on the already open file, so it describes the same file that will
    // be streamed.
    if (::fstat(fileno(source.file), &st) != 0) return std::unexpected(errno_error(errno).context(read_context));
    // Directories and other non-regular files are refused before any form is built.
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error("not a regular file").context(read_context));

    Mime form{curl_mime_init(client.http->curl)};
    if (!form.mime) return fail("build multipart form");
    curl_mimepart* part = curl_mime_addpart(form.mime);
    if (auto r = set_file_part(part, video_upload_file_name(webm), "video/webm"); !r) return std::unexpected(r.error());
    // Size known up front: the same Content-Length body as sending the bytes from memory.
    if (CURLcode rc =
            curl_mime_data_cb(part, static_cast<curl_off_t>(st.st_size), read_file_chunk, seek_file, nullptr, &source);
        rc != CURLE_OK) {
        return fail(fmt::format("attach video: {}", curl_easy_strerror(rc)));
    }
    log::info(kTarget, "Uploading video", {{"url", url}, {"bytes", std::to_string(st.st_size)}});
    // An overall limit of 0 turns the total limit off, so only the stall limit (30 s by default)
    // can end a slow upload. source and the path let post_upload report a disk read error.
    return post_upload(client, url, form.mime, "Ошибка загрузки видео",
                       {client.connect_timeout, std::chrono::seconds(0), client.stall_timeout}, &source, &webm);
}

}  // namespace zt
