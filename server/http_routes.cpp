/*
 * Registers the HTTP routes for uploading and serving media and sets up the listening socket. A
 * pre-routing hook and the 100-continue hook turn away wrong methods, unwanted bodies and uploads
 * that fail on their headers alone, before any body is read; check_headers gives that hook and
 * handle_upload the same answers. handle_upload streams the raw body through a MultipartReader
 * into an UploadSink, then places, flushes and commits the file in the Store, in that order.
 * serve_item looks an id up in the Store and streams the file, whole or as one byte range, from a
 * descriptor the response's content provider keeps alive. Every handler holds the RouteContext by
 * reference.
 */
#include "server/http_routes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fmt/format.h>
#include <httplib.h>
#include <memory>
#include <optional>

#include "common/logging.h"
#include "server/api_key.h"
#include "server/byte_range.h"
#include "server/json_views.h"
#include "server/multipart_reader.h"
#include "server/upload_sink.h"

namespace zt::server {

namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::server";
// Room for part headers, boundaries and small extra form fields around the file.
constexpr uint64_t kFormOverhead = 64 * 1024;
// After a rejection the rest of a small body is read and dropped, so the client
// sees the answer instead of a reset; larger bodies are cut off.
constexpr uint64_t kDrainBudget = 1 << 20;
constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// Only these two exact paths count as uploads; any other path gives nullopt, which is how both
// request hooks tell uploads from everything else.
std::optional<MediaKind> upload_kind(const std::string& path) {
    if (path == "/api/upload/screenshot") return MediaKind::Screenshot;
    if (path == "/api/upload/video") return MediaKind::Video;
    return std::nullopt;
}

// Accepts only a plain decimal number filling the whole header. A missing header, a sign, trailing
// text or a value beyond uint64 gives nullopt; for example "12abc" stops at 'a', so ptr is not at
// the end and the value is refused.
std::optional<uint64_t> declared_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return std::nullopt;
    std::string v = req.get_header_value("Content-Length");
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
    return n;
}

// A body is assumed when Content-Length is a positive number or any Transfer-Encoding header is
// present; an unparsable Content-Length on its own counts as no body.
bool has_body(const httplib::Request& req) {
    auto n = declared_length(req);
    return (n && *n > 0) || req.has_header("Transfer-Encoding");
}

// A missing X-API-Key fails at once; the comparison with the configured key is left to
// api_key_matches.
bool authorized(const httplib::Request& req, const ServerConfig& config) {
    if (!req.has_header("X-API-Key")) return false;
    return api_key_matches(req.get_header_value("X-API-Key"), config.api_key);
}

std::string too_large_text(uint64_t limit) { return fmt::format("Файл больше допустимого размера ({} байт)", limit); }

// Every plain error answer goes through here, so all of them carry the same UTF-8 text type.
void answer(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_content(std::string(text), std::string(kTextType));
}

// Checks that need only the headers; the same answers go out before the body
// (Expect: 100-continue) or instead of reading it.
std::optional<std::pair<int, std::string>> check_headers(const httplib::Request& req, MediaKind kind,
                                                         const ServerConfig& config) {
    // The key is checked first, so a request without a valid key gets 401 whatever else is wrong
    // with it.
    if (!authorized(req, config)) return std::pair{401, std::string("Неверный или отсутствующий API-ключ (X-API-Key)")};
    if (req.has_header("Content-Encoding") && req.get_header_value("Content-Encoding") != "identity") {
        return std::pair{415, std::string("Сжатое тело запроса не поддерживается")};
    }
    // nullopt here means the Content-Type is not a form or its boundary is missing, empty or too
    // long. handle_upload later dereferences the boundary only because this check has passed.
    if (!multipart_boundary(req.get_header_value("Content-Type"))) {
        return std::pair{400, std::string("Ожидалась форма multipart/form-data с частью \"file\"")};
    }
    uint64_t limit = config.max_bytes(kind);
    // Only a declared length is compared; a chunked body or an unparsable Content-Length passes
    // and is limited while streaming. With a limit of 1,000,000 bytes, a Content-Length of
    // 1,065,536 passes and 1,065,537 gets 413.
    if (auto n = declared_length(req); n && *n > limit + kFormOverhead) return std::pair{413, too_large_text(limit)};
    return std::nullopt;
}

// Reads and discards the body only when it declares at most kDrainBudget bytes. Larger bodies and
// bodies without a length are left unread, and the one-request-per-connection setting closes the
// connection after the answer. The reader takes the multipart form of its callbacks when
// cpp-httplib sees a multipart request, hence the two calls.
void drain_small_body(const httplib::Request& req, const httplib::ContentReader& reader) {
    auto n = declared_length(req);
    if (!n || *n > kDrainBudget) return;
    auto drop = [](const char*, size_t) { return true; };
    if (req.is_multipart_form_data()) {
        reader([](const httplib::MultipartFormData&) { return true; }, drop);
    } else {
        reader(drop);
    }
}

void log_rejection(const httplib::Request& req, int status, std::string_view reason) {
    log::info(kTarget, "Upload rejected",
              {{"path", req.path},
               {"status", std::to_string(status)},
               {"reason", std::string(reason)},
               {"remote", req.remote_addr}});
}

void handle_upload(const RouteContext& ctx, MediaKind kind, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
    const ServerConfig& config = ctx.config;
    const uint64_t limit = config.max_bytes(kind);
    auto reject = [&](int status, std::string_view text) {
        log_rejection(req, status, text);
        answer(res, status, text);
    };

    // Other early rejections drain a small body first so the client can read the answer; a 413
    // never drains, because its body is already known to be too large.
    if (auto early = check_headers(req, kind, config)) {
        if (early->first != 413) drain_small_body(req, reader);
        return reject(early->first, early->second);
    }

    // Created on the first part named "file" and never replaced; it holds the temporary file from
    // then on.
    std::optional<UploadSink> sink;
    // True while the current part's bytes belong to the file; each new part header resets it.
    bool in_file = false;
    bool duplicate_file = false;
    bool extra_too_large = false;
    uint64_t extra_bytes = 0;
    uint64_t drained = 0;
    // Once this is true, further body bytes are counted and dropped instead of parsed, and reading
    // stops after kDrainBudget of them.
    auto stopped = [&] { return (sink && sink->failure()) || duplicate_file || extra_too_large; };

    // cpp-httplib parses a body itself whenever its Content-Type says multipart,
    // copying and searching it a byte at a time: a sixth of the server's time per
    // upload. Without that header it hands the body over raw, and MultipartReader
    // parses it in place. The request object is this call's own.
    const std::string boundary = *multipart_boundary(req.get_header_value("Content-Type"));
    const_cast<httplib::Request&>(req).headers.erase("Content-Type");
    MultipartReader form(
        boundary,
        [&](const FormPart& part) {
            // Bytes of parts with any other name are counted against kFormOverhead instead of
            // being stored.
            in_file = part.name == "file";
            if (!in_file) return true;
            // A second "file" part is written nowhere; it only sets the flag that stops parsing.
            if (sink) {
                duplicate_file = true;
                return true;
            }
            sink.emplace(kind, limit, ctx.store.temp_dir());
            return true;
        },
        [&](std::string_view data) {
            if (in_file) {
                sink->write(data);
                return true;  // a failure switches to draining on the next call
            }
            // Bytes of all non-file parts add up together. Two fields of 40 KiB each reach 80 KiB,
            // pass the 64 KiB allowance and end in 413.
            extra_bytes += data.size();
            if (extra_bytes > kFormOverhead) extra_too_large = true;
            return true;
        });
    // complete is false when a callback returned false (a parse failure in feed, or more than
    // kDrainBudget bytes dropped after a stop) or when the read itself did not finish.
    bool complete = reader([&](const char* data, size_t n) {
        if (stopped()) {
            drained += n;
            return drained <= kDrainBudget;
        }
        return form.feed(std::string_view(data, n));
    });

    // Sink failures are answered before the checks below, so a file that is too large or of the
    // wrong type gets its own status even though the form was also left unfinished.
    if (sink && sink->failure()) {
        switch (*sink->failure()) {
            case UploadFailure::TooLarge: return reject(413, too_large_text(limit));
            case UploadFailure::WrongType:
                return reject(415, kind == MediaKind::Screenshot ? "Файл не является PNG" : "Файл не является WebM");
            case UploadFailure::Storage:
                log::error(kTarget, "Upload could not be written", {{"error", sink->storage_error()->chain()}});
                return reject(507, "На сервере не удалось сохранить файл (нет места?)");
        }
    }
    if (duplicate_file) return reject(400, "В форме больше одной части \"file\"");
    if (extra_too_large) return reject(413, too_large_text(limit));
    // Both must hold: the transport delivered the whole body, and the form reached its closing
    // delimiter.
    if (!complete || !form.complete()) return reject(400, "Тело запроса оборвано или повреждено");
    if (!sink) return reject(400, "В форме нет части \"file\"");

    // A "file" part that left the sink without a file gets the same answer as a wrong type.
    if (!sink->has_file()) {
        return reject(415, kind == MediaKind::Screenshot ? "Файл не является PNG" : "Файл не является WebM");
    }
    // To its final name first (unserved until its row exists), then flushed:
    // one flush then covers the file and, on ext4, its folder entry.
    auto placed = ctx.store.place(kind, sink->temp_path());
    if (!placed) {
        log::error(kTarget, "Upload could not be stored", {{"error", placed.error().chain()}});
        return answer(res, 500, "Внутренняя ошибка сервера при сохранении файла");
    }
    sink->moved_to(placed->path);
    if (auto done = sink->finish(); !done) {
        log::error(kTarget, "Upload could not be written", {{"error", done.error().chain()}});
        return reject(507, "На сервере не удалось сохранить файл (нет места?)");
    }
    // Commit comes only after finish succeeded; the created time is the clock's current value, and
    // the retention depends on the kind.
    auto item = ctx.store.commit(*placed, sink->size(), ctx.clock(), config.retention(kind));
    if (!item) {
        log::error(kTarget, "Upload could not be stored", {{"error", item.error().chain()}});
        return answer(res, 500, "Внутренняя ошибка сервера при сохранении файла");
    }
    // Each return above leaves the sink unreleased; release happens only after commit succeeded.
    sink->release();
    log::info(kTarget, "Stored upload",
              {{"id", item->id},
               {"kind", std::string(kind_name(kind))},
               {"size_bytes", std::to_string(item->size_bytes)},
               {"remote", req.remote_addr}});
    res.status = 200;
    res.set_content(upload_response_json(*item, config.public_base_url), "application/json");
}

// Owns a read descriptor for as long as the response streams from it, so a
// sweep that unlinks the file meanwhile does not cut the download short.
struct OpenFile {
    int fd;
    explicit OpenFile(int f) : fd(f) {}
    // The descriptor closes when the last shared owner goes, which can be after serve_item has
    // returned.
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

// "*" matches any item; otherwise the quoted etag is looked for anywhere in the header text, so a
// list such as "a", "b" matches either entry.
bool etag_listed(const std::string& header, const std::string& etag) {
    return header == "*" || header.find(etag) != std::string::npos;
}

void serve_item(const RouteContext& ctx, MediaKind kind, const httplib::Request& req, httplib::Response& res) {
    // cpp-httplib would re-apply its own parse of Range to the body without bounds
    // checks; the request object is ours for this call, so take ranges over here.
    const_cast<httplib::Request&>(req).ranges.clear();

    // The route pattern only matches 32 lowercase hex digits, so id already has the item-id shape
    // here.
    const std::string id = req.matches[1];
    auto now = ctx.clock();
    // An error result means the lookup itself failed (500); an empty optional means the item is
    // unknown or expired (404).
    auto found = ctx.store.find(kind, id, now);
    if (!found) {
        log::error(kTarget, "Item lookup failed", {{"error", found.error().chain()}});
        return answer(res, 500, "Внутренняя ошибка сервера");
    }
    if (!*found) return answer(res, 404, "Не найдено или срок хранения истёк");
    int fd = ::open(ctx.store.file_path(kind, id).c_str(), O_RDONLY | O_CLOEXEC);
    // Any open failure, such as the file having gone since the lookup, is answered as not found.
    if (fd < 0) return answer(res, 404, "Не найдено или срок хранения истёк");
    // Shared with the content provider, which runs after this function returns.
    auto file = std::make_shared<OpenFile>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return answer(res, 500, "Внутренняя ошибка сервера");
    // The size comes from the open descriptor, so ranges and Content-Length match the bytes that
    // can actually be read.
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    const std::string etag = "\"" + id + "\"";
    // Cache lifetime is the time left until expiry, clamped at zero. An item expiring in 3600 s
    // gets max-age=3600; one past its expiry that was still found gets max-age=0.
    auto remaining = std::chrono::duration_cast<std::chrono::seconds>((*found)->expires_at - now).count();
    res.set_header("ETag", etag);
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", fmt::format("public, max-age={}", std::max<int64_t>(remaining, 0)));
    res.set_header("X-Content-Type-Options", "nosniff");

    // The headers above are set before this return, so a 304 still carries ETag and Cache-Control.
    if (req.has_header("If-None-Match") && etag_listed(req.get_header_value("If-None-Match"), etag)) {
        res.status = 304;
        return;
    }

    RangeDecision range = WholeFile{};
    // An If-Range that is not exactly this etag makes Range be ignored, and the whole file goes
    // out with 200.
    bool range_applies = !req.has_header("If-Range") || req.get_header_value("If-Range") == etag;
    if (req.has_header("Range") && range_applies) range = decide_range(req.get_header_value("Range"), size);

    if (std::holds_alternative<Unsatisfiable>(range)) {
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        return answer(res, 416, "Запрошенный диапазон вне файла");
    }
    uint64_t first = 0;
    uint64_t length = size;
    // A slice of a 100-byte file with first 10 and last 19 goes out as 206 with Content-Range
    // bytes 10-19/100, starting at file offset 10.
    if (auto* slice = std::get_if<ByteSlice>(&range)) {
        first = slice->first;
        length = slice->length();
        res.status = 206;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", slice->first, slice->last, size));
    } else {
        res.status = 200;
    }
    // The provider gets offsets relative to the sent range; adding first turns them into file
    // offsets. Each call reads at most 64 KiB with pread, so calls share no file position, and a
    // read that returns zero or fails ends the response.
    res.set_content_provider(length, std::string(content_type(kind)),
                             [file, first](size_t offset, size_t len, httplib::DataSink& sink) {
                                 char buf[64 * 1024];
                                 size_t want = std::min(len, sizeof buf);
                                 ssize_t n = ::pread(file->fd, buf, want, static_cast<off_t>(first + offset));
                                 if (n <= 0) return false;
                                 return sink.write(buf, static_cast<size_t>(n));
                             });
}

}  // namespace

// Copies the connection settings into the limits GuardedServer takes; read_timeout becomes the
// slack.
ConnectionLimits connection_limits(const ServerConfig& config) {
    ConnectionLimits limits;
    limits.header_timeout = config.header_timeout;
    limits.min_bytes_per_second = config.min_transfer_rate;
    limits.slack = config.read_timeout;
    limits.max_connections = config.max_connections;
    limits.max_per_client = config.max_connections_per_client;
    limits.max_queued = config.max_queued_requests;
    limits.workers = config.worker_threads;
    return limits;
}

void install_routes(httplib::Server& http, const RouteContext& ctx) {
    // One request per connection: a rejected upload leaves unread body bytes
    // behind, and closing is the only way not to parse them as a next request.
    http.set_keep_alive_max_count(1);
    // cpp-httplib's body cap is the larger of the two kinds' limits plus the form allowance; each
    // upload then applies its own limit while streaming.
    http.set_payload_max_length(std::max(ctx.config.max_screenshot_bytes, ctx.config.max_video_bytes) + kFormOverhead);

    // Only the upload routes take a body; anything else with one is refused
    // before cpp-httplib would buffer it in memory.
    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        // Upload paths accept only POST, and their body is left for the route's reader.
        if (upload_kind(req.path)) {
            if (req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
            answer(res, 405, "Только POST");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            answer(res, 405, "Метод не поддерживается");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Any GET or HEAD elsewhere that has a body is refused here.
        if (has_body(req)) {
            answer(res, 413, "Тело запроса здесь не принимается");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Runs for requests that send Expect: 100-continue. Returning a status other than 100 sends
    // that answer instead of asking for the body; non-upload requests always get 100 here. ctx is
    // captured by reference, so it must outlive the server.
    http.set_expect_100_continue_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
        auto kind = upload_kind(req.path);
        if (!kind || req.method != "POST") return 100;
        if (auto early = check_headers(req, *kind, ctx.config)) {
            log_rejection(req, early->first, early->second);
            answer(res, early->first, early->second);
            return early->first;
        }
        return 100;
    });

    http.Get("/health", [&ctx](const httplib::Request&, httplib::Response& res) {
        auto stats = ctx.store.stats(ctx.clock());
        if (!stats) {
            log::error(kTarget, "Health statistics failed", {{"error", stats.error().chain()}});
            return answer(res, 500, "Внутренняя ошибка сервера");
        }
        res.set_content(health_response_json(*stats), "application/json");
    });

    // Each kind gets one upload route and one download route.
    for (MediaKind kind : {MediaKind::Screenshot, MediaKind::Video}) {
        std::string route = kind == MediaKind::Screenshot ? "/api/upload/screenshot" : "/api/upload/video";
        http.Post(route,
                  [&ctx, kind](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) { handle_upload(ctx, kind, req, res, reader); });
        // Builds a pattern such as /s/([0-9a-f]{32})\.png. Doubled braces are literal braces in
        // fmt, and the backslash escapes the extension's dot; the captured id is req.matches[1] in
        // serve_item.
        std::string link = fmt::format(R"({}([0-9a-f]{{32}})\{})", link_prefix(kind), file_extension(kind));
        http.Get(link, [&ctx, kind](const httplib::Request& req, httplib::Response& res) {
            serve_item(ctx, kind, req, res);
        });
    }
}

Result<> bind_listener(httplib::Server& http, const ListenAddress& address) {
    // cpp-httplib listens with a backlog of 5: a burst of new connections
    // overflows it and clients wait a full second for their SYN to be resent.
    constexpr int kBacklog = 1024;
    int listen_fd = -1;
    // The callback runs on the socket cpp-httplib creates for listening; keeping its descriptor
    // lets the backlog be raised after binding.
    http.set_socket_options([&listen_fd](int fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listen_fd = fd;
    });
    if (!http.bind_to_port(address.host, address.port)) {
        return fail(fmt::format("cannot listen on {}:{}", address.host, address.port));
    }
    // A second listen call on the already listening socket sets the longer backlog.
    if (listen_fd >= 0) ::listen(listen_fd, kBacklog);
    return {};
}

}  // namespace zt::server
