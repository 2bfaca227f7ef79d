/*
 * Turns the storage server's JSON answers into HealthResponse and UploadResponse values, and
 * formats the settings page's connected line. Parsing throws no exceptions: the text must be a
 * JSON object, and each required field is read through small typed readers that return an error
 * naming the field. Both parsers read every field before checking any, then report the first
 * failure in field order.
 */
#include "storage/server_responses.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace zt {

namespace {

using nlohmann::json;

// Returns a pointer into j, valid while j lives. Fields the parsers do not ask for are ignored.
Result<const json*> field(const json& j, const char* name) {
    auto it = j.find(name);
    if (it == j.end()) return fail(fmt::format("missing field `{}`", name));
    return &*it;
}

Result<std::string> string_field(const json& j, const char* name) {
    auto f = field(j, name);
    if (!f) return std::unexpected(f.error());
    if (!(*f)->is_string()) return fail(fmt::format("field `{}` is not a string", name));
    return (*f)->get<std::string>();
}

Result<std::uint64_t> u64_field(const json& j, const char* name) {
    auto f = field(j, name);
    if (!f) return std::unexpected(f.error());
    // Negative numbers and fractions are not counts.
    if (!(*f)->is_number_unsigned()) return fail(fmt::format("field `{}` is not an unsigned integer", name));
    return (*f)->get<std::uint64_t>();
}

Result<UtcTime> time_field(const json& j, const char* name) {
    auto text = string_field(j, name);
    if (!text) return std::unexpected(text.error());
    auto t = parse_rfc3339(*text);
    // The message quotes the text that was rejected.
    if (!t) return fail(fmt::format("field `{}` is not an RFC 3339 time: \"{}\"", name, *text));
    return *t;
}

Result<json> parse_object(std::string_view text) {
    // With exceptions off, malformed input yields a discarded value instead of throwing. Example:
    // "[]" parses but fails as not an object.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return fail("not JSON");
    if (!j.is_object()) return fail("not a JSON object");
    return j;
}

}  // namespace

Result<HealthResponse> parse_health_response(std::string_view text) {
    auto j = parse_object(text);
    if (!j) return std::unexpected(j.error());
    HealthResponse h;
    auto status = string_field(*j, "status");
    auto version = string_field(*j, "version");
    auto shots = u64_field(*j, "stored_screenshots");
    auto videos = u64_field(*j, "stored_videos");
    auto bytes = u64_field(*j, "total_bytes");
    // Pointers to each error in field order. The first non-null one is returned, so a body missing
    // both status and version reports only status.
    for (const Error* e :
         {status ? nullptr : &status.error(), version ? nullptr : &version.error(), shots ? nullptr : &shots.error(),
          videos ? nullptr : &videos.error(), bytes ? nullptr : &bytes.error()}) {
        if (e) return std::unexpected(*e);
    }
    h.status = *status;
    h.version = *version;
    h.stored_screenshots = *shots;
    h.stored_videos = *videos;
    h.total_bytes = *bytes;
    return h;
}

Result<UploadResponse> parse_upload_response(std::string_view text) {
    auto j = parse_object(text);
    if (!j) return std::unexpected(j.error());
    UploadResponse r;
    auto id = string_field(*j, "id");
    auto kind = string_field(*j, "kind");
    auto path = string_field(*j, "path");
    auto url = string_field(*j, "url");
    auto size = u64_field(*j, "size_bytes");
    auto created = time_field(*j, "created_at");
    auto expires = time_field(*j, "expires_at");
    for (const Error* e : {id ? nullptr : &id.error(), kind ? nullptr : &kind.error(), path ? nullptr : &path.error(),
                           url ? nullptr : &url.error(), size ? nullptr : &size.error(),
                           created ? nullptr : &created.error(), expires ? nullptr : &expires.error()}) {
        if (e) return std::unexpected(*e);
    }
    // kind is checked only after every field is present and correctly typed. Any value other than
    // the two is refused.
    if (*kind != "screenshot" && *kind != "video") return fail(fmt::format("unknown kind \"{}\"", *kind));
    r.id = *id;
    r.kind = *kind;
    r.path = *path;
    r.url = *url;
    r.size_bytes = *size;
    r.created_at = *created;
    r.expires_at = *expires;
    return r;
}

std::string health_connected_text(const HealthResponse& h) {
    // Converts bytes to mebibytes with two decimals. Example: 1,572,864 bytes shows as 1.50.
    return fmt::format("Подключено (v{}) • скриншотов: {}, видео: {}, {:.2f} МБ", h.version, h.stored_screenshots,
                       h.stored_videos, static_cast<double>(h.total_bytes) / 1048576.0);
}

}  // namespace zt
