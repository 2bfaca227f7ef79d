/*
 * Parses a multipart/form-data body incrementally, whatever the chunk sizes, and extracts the
 * boundary from a Content-Type value. feed appends a chunk to buf_, and advance consumes as much
 * as the state machine allows (Preamble, AfterDelimiter, Headers, Body, then Done). The consumed
 * prefix is then erased, so buf_ keeps only bytes that might still complete a delimiter or a
 * header block. start_part turns a header block into a FormPart for on_part_, and body bytes go to
 * on_data_ as soon as they are known not to belong to a delimiter. A callback returning false, or
 * malformed input, leaves the reader Failed for good.
 */
#include "server/multipart_reader.h"

#include <algorithm>
#include <utility>

namespace zt::server {

namespace {

// A part's header block is a few short lines; more is not a form we accept.
constexpr size_t kMaxHeaderBytes = 16 * 1024;
// Blanks allowed between a delimiter and its line end.
constexpr size_t kMaxPadding = 64;
// RFC 2046 allows 70; a little more costs nothing.
constexpr size_t kMaxBoundary = 200;

// ASCII case-insensitive equality; bytes outside A-Z must match exactly.
bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Only spaces and tabs are removed, not line ends.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Walks `key=value` parameters after the first ';' of a header value, values
// plain or quoted (backslash escapes a character). Calls f(key, value).
template <typename F>
void for_each_parameter(std::string_view value, F f) {
    // For `form-data; name="file"; filename="a\"b.png"` this calls f("name", "file") and then
    // f("filename", "a\"b.png") with the escape removed. A segment with no '=' before the next ';'
    // is skipped.
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;  // past ';'
        size_t eq = value.find_first_of("=;", i);
        if (eq == std::string_view::npos || value[eq] == ';') {
            i = eq;
            continue;
        }
        std::string_view key = trim(value.substr(i, eq - i));
        size_t j = eq + 1;
        while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
        std::string v;
        if (j < value.size() && value[j] == '"') {
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                v.push_back(value[j]);
            }
            i = value.find(';', j);
        } else {
            size_t end = value.find(';', j);
            v = std::string(trim(value.substr(j, end == std::string_view::npos ? end : end - j)));
            i = end;
        }
        f(key, v);
    }
}

}  // namespace

// The media type before the first ';' must be multipart/form-data in any letter case. The first
// boundary parameter wins, and an empty boundary or one longer than 200 characters gives nullopt.
std::optional<std::string> multipart_boundary(std::string_view content_type) {
    if (!same_letters(trim(content_type.substr(0, content_type.find(';'))), "multipart/form-data")) return std::nullopt;
    std::optional<std::string> boundary;
    for_each_parameter(content_type, [&](std::string_view key, const std::string& value) {
        if (same_letters(key, "boundary") && !boundary) boundary = value;
    });
    if (!boundary || boundary->empty() || boundary->size() > kMaxBoundary) return std::nullopt;
    return boundary;
}

// The delimiter includes the CRLF before "--", so data is split only at a boundary that starts a
// line; boundary "XyZ" gives "\r\n--XyZ".
MultipartReader::MultipartReader(std::string_view boundary, PartStarts on_part, PartBytes on_data)
    : delimiter_("\r\n--" + std::string(boundary)),
      on_part_(std::move(on_part)),
      on_data_(std::move(on_data)),
      // The first delimiter may open the body without a line end before it.
      buf_("\r\n") {}

// After Done every chunk is accepted and ignored; after Failed every chunk is refused.
bool MultipartReader::feed(std::string_view chunk) {
    if (state_ == State::Failed) return false;
    if (state_ == State::Done) return true;  // the epilogue means nothing
    buf_.append(chunk);
    bool ok = advance();
    buf_.erase(0, at_);
    at_ = 0;
    if (!ok) state_ = State::Failed;
    return ok;
}

bool MultipartReader::advance() {
    for (;;) {
        const std::string_view rest = std::string_view(buf_).substr(at_);
        switch (state_) {
            case State::Preamble: {
                size_t pos = rest.find(delimiter_);
                if (pos == std::string_view::npos) {
                    // Drop the preamble but what could begin a delimiter.
                    if (rest.size() >= delimiter_.size()) at_ += rest.size() - (delimiter_.size() - 1);
                    return true;
                }
                at_ += pos + delimiter_.size();
                state_ = State::AfterDelimiter;
                break;
            }
            case State::AfterDelimiter: {
                // Two bytes decide between the closing "--" and padding or a line end; with fewer,
                // the reader waits for more input.
                if (rest.size() < 2) return true;
                if (rest.starts_with("--")) {
                    state_ = State::Done;
                    at_ = buf_.size();
                    return true;
                }
                size_t i = 0;
                while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
                // Blanks beyond kMaxPadding fail even before their line end has arrived.
                if (i > kMaxPadding) return false;
                if (rest.size() < i + 2) return true;
                if (rest.substr(i, 2) != "\r\n") return false;
                at_ += i + 2;
                state_ = State::Headers;
                break;
            }
            case State::Headers: {
                size_t end;
                size_t skip;
                if (rest.starts_with("\r\n")) {  // a part without headers
                    end = 0;
                    skip = 2;
                } else {
                    end = rest.find("\r\n\r\n");
                    // Until the whole header block is there, the reader waits only while the
                    // buffered bytes fit within kMaxHeaderBytes.
                    if (end == std::string_view::npos) return rest.size() <= kMaxHeaderBytes;
                    skip = end + 4;
                }
                if (end > kMaxHeaderBytes || !start_part(rest.substr(0, end))) return false;
                at_ += skip;
                state_ = State::Body;
                break;
            }
            case State::Body: {
                size_t pos = rest.find(delimiter_);
                if (pos == std::string_view::npos) {
                    // Hold back only what could be the start of a delimiter.
                    size_t give = rest.size() - std::min(rest.size(), delimiter_.size() - 1);
                    if (give > 0 && !on_data_(rest.substr(0, give))) return false;
                    at_ += give;
                    return true;
                }
                // The CRLF in front of the boundary belongs to the delimiter, so it is never
                // passed on as part data.
                if (pos > 0 && !on_data_(rest.substr(0, pos))) return false;
                at_ += pos + delimiter_.size();
                state_ = State::AfterDelimiter;
                break;
            }
            case State::Done: at_ = buf_.size(); return true;
            case State::Failed: return false;
        }
    }
}

// Header names match in any letter case, and lines without ':' are ignored. A later Content-Type
// replaces an earlier one, and a part with no Content-Disposition keeps FormPart's default name.
bool MultipartReader::start_part(std::string_view headers) {
    FormPart part;
    while (!headers.empty()) {
        size_t eol = headers.find("\r\n");
        std::string_view line = headers.substr(0, eol);
        headers.remove_prefix(eol == std::string_view::npos ? headers.size() : eol + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        if (same_letters(name, "Content-Type")) {
            part.content_type = std::string(value);
        } else if (same_letters(name, "Content-Disposition")) {
            for_each_parameter(value, [&](std::string_view key, const std::string& v) {
                if (same_letters(key, "name")) part.name = v;
                if (same_letters(key, "filename")) part.filename = v;
            });
        }
    }
    return on_part_(part);
}

}  // namespace zt::server
