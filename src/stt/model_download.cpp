/*
 * Downloads one model file over HTTP with libcurl into a ".part" file beside the target and
 * renames it into place only after a complete, flushed write. download_model configures the
 * transfer and hands a Transfer to both callbacks. on_body streams the bytes to disk, opening the
 * file only when the first body data arrives, so a non-2xx status is rejected before anything is
 * written. on_progress aborts the transfer once the stop token fires. DownloadProgress holds the
 * counters and status text shared with the UI, and start_model_download uses its active flag so
 * that one progress object drives at most one download at a time.
 */
#include "stt/model_download.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/logging.h"
#include "common/path_text.h"
#include "storage/http_library.h"

namespace zt {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "Zorvik_Tavolin::stt::models";
// Block size requested from curl for each write callback call: 64 KiB.
constexpr long kBlockBytes = 65536;
// CURLOPT_TIMEOUT limits the whole transfer, not just the connection, to one hour.
constexpr long kRequestTimeoutS = 3600;

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// State of one transfer, seen by the write callback.
struct Transfer {
    // Borrowed from download_model's owning pointer and used only to read response information.
    CURL* curl = nullptr;
    fs::path part_path;
    DownloadProgress* progress = nullptr;
    std::stop_token stop;
    // Opened only by begin_body, so a rejected status leaves no .part file.
    std::unique_ptr<std::FILE, FileCloser> file;
    // Set at the start of the first begin_body call, even if that call fails, so the body is never
    // begun twice.
    bool body_started = false;
    // download_model checks this before curl's return code, since a callback abort makes curl
    // report only a generic write or abort error.
    std::optional<Error> error;  // why the callback stopped the transfer

    // Runs once the final response's headers are in: status check, length, .part file.
    bool begin_body() {
        body_started = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            std::string_view reason = http_reason_phrase(status);
            // A 404 gives "HTTP 404 Not Found"; a code without a phrase in the table, such as 418,
            // gives just "HTTP 418".
            error = Error(reason.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {} {}", status, reason));
            return false;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Without a Content-Length curl reports -1, so total stays 0 and fraction() reads 0 for
        // the whole transfer.
        if (length > 0) progress->total.store(static_cast<std::uint64_t>(length));
        // "wb" truncates any .part left by an earlier attempt, so every download starts from zero
        // bytes.
        file.reset(std::fopen(part_path.c_str(), "wb"));
        if (!file) {
            error = errno_error(errno).context("create .part file");
            return false;
        }
        return true;
    }

    bool write_block(const char* data, std::size_t n) {
        if (!body_started && !begin_body()) return false;
        // A zero-length block skips fwrite but still begins the body.
        if (n > 0 && std::fwrite(data, 1, n, file.get()) != n) {
            error = errno_error(errno).context(fmt::format("write {}", utf8_from_path(part_path)));
            return false;
        }
        // Counted only after the write succeeds, so downloaded never includes bytes that failed to
        // reach the file.
        progress->downloaded.fetch_add(n);
        return true;
    }
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // curl calls this at least once a second, also while the server sends nothing.
    if (!t->stop.stop_requested()) return 0;
    // A non-zero return makes curl abort; the error set here is what download_model returns.
    t->error = Error("cancelled");
    return 1;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // size*count is the byte count curl delivers, and returning anything other than it tells curl
    // the write failed and ends the transfer.
    return t->write_block(data, n) ? n : 0;
}

}  // namespace

std::string DownloadProgress::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void DownloadProgress::set_status(std::string text) {
    std::lock_guard lock(mutex_);
    status_ = std::move(text);
}

float DownloadProgress::fraction() const {
    // The two loads are separate, so one reading can mix counters from different moments; a total
    // of 0 (unknown or not started) reads as 0, and the clamp keeps the result at most 1 when
    // downloaded passes total.
    const std::uint64_t t = total.load();
    if (t == 0) return 0.0f;
    const double f = static_cast<double>(downloaded.load()) / static_cast<double>(t);
    return f > 1.0 ? 1.0f : static_cast<float>(f);
}

Result<fs::path> download_model(const fs::path& models_dir, const ModelInfo& model, DownloadProgress& progress,
                                std::stop_token stop) {
    if (auto loaded = load_curl(); !loaded) return std::unexpected(loaded.error().context("initialize HTTP client"));

    std::error_code ec;
    // An existing directory is fine; only an error reported in ec stops the download.
    fs::create_directories(models_dir, ec);
    if (ec) return std::unexpected(Error(ec.message()).context("create models dir"));

    const fs::path final_path = models_dir / model.file_name;
    Transfer t;
    // The .part file sits in the same directory as the target, so the final rename stays on one
    // filesystem.
    t.part_path = models_dir / fmt::format("{}.part", model.file_name);
    t.progress = &progress;
    t.stop = std::move(stop);

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("initialize HTTP client");
    t.curl = curl.get();
    // curl writes its detailed message here; zeroing it lets the failure path tell an empty buffer
    // apart and fall back to curl_easy_strerror.
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(t.curl, CURLOPT_URL, model.url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_HTTPGET, 1L);
    // Redirects are followed, at most 10 of them, to reach the file's final location.
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(t.curl, CURLOPT_TIMEOUT, kRequestTimeoutS);
    // Keeps curl from using signals for its timeouts, which it requires when running on a thread
    // other than the main one.
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_BUFFERSIZE, kBlockBytes);
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(t.curl, CURLOPT_USERAGENT, "Zorvik-Tavolin");
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    // Progress callbacks are off by default; enabling them is what lets on_progress see the stop
    // token during long silences.
    curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(t.curl);
    if (t.error) return std::unexpected(std::move(*t.error));
    if (rc != CURLE_OK) {
        Error e(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
        // Once the body flows, a failure is a read error of the body, not of the request.
        if (t.body_started) return std::unexpected(std::move(e));
        return std::unexpected(std::move(e).context(fmt::format("GET {}", model.url)));
    }
    // An empty body never reaches the callback.
    if (!t.body_started && !t.begin_body()) return std::unexpected(std::move(*t.error));

    // Flush and close are checked separately, so a write error held back in the stdio buffer is
    // still caught before the rename.
    if (std::fflush(t.file.get()) != 0) {
        return std::unexpected(errno_error(errno).context(fmt::format("write {}", utf8_from_path(t.part_path))));
    }
    // release hands the FILE to fclose so the deleter does not close it a second time.
    if (std::fclose(t.file.release()) != 0) {
        return std::unexpected(errno_error(errno).context(fmt::format("write {}", utf8_from_path(t.part_path))));
    }
    // The .part becomes the final file only after a clean close; any earlier failure leaves the
    // .part behind, which model_present does not count.
    fs::rename(t.part_path, final_path, ec);
    if (ec) return std::unexpected(Error(ec.message()).context("finalize model file"));
    return final_path;
}

std::jthread start_model_download(const fs::path& models_dir, const ModelInfo& model,
                                  std::shared_ptr<DownloadProgress> progress) {
    // exchange returns the previous flag, so a call while another download runs returns an empty,
    // non-joinable jthread and changes nothing.
    if (progress->active.exchange(true)) return {};
    progress->downloaded.store(0);
    progress->total.store(0);
    progress->set_status(fmt::format("Скачивание {}...", model.label));
    // The directory, model and shared progress are captured by value, so the thread keeps the
    // progress object alive even after the caller drops its pointer.
    auto run = [models_dir, model, progress](std::stop_token stop) {
        auto result = download_model(models_dir, model, *progress, std::move(stop));
        if (result) {
            progress->set_status(fmt::format("Модель готова: {}", result->string()));
        } else {
            log::warn(kLogTarget, "Model download failed", {{"error", result.error().chain()}});
            progress->set_status(fmt::format("Ошибка скачивания: {}", result.error().message()));
        }
        // active is cleared only after the outcome text is set, so a new download cannot overwrite
        // the status before this one's result is in place.
        progress->active.store(false);
    };
    try {
        return std::jthread(std::move(run));
    } catch (const std::system_error& e) {
        progress->set_status(fmt::format("Ошибка скачивания: {}", e.what()));
        progress->active.store(false);
        return {};
    }
}

// Reason phrases for common status codes, used only in error texts; any other code yields an empty
// view, which begin_body leaves out.
std::string_view http_reason_phrase(long status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

}  // namespace zt
