#pragma once
// Reads a multipart/form-data body as it streams in: each part's headers go to
// one callback, its bytes to another, without holding the part in memory.
//
//   MultipartReader reader(*multipart_boundary(content_type), on_part, on_data);
//   for (each chunk of the body) if (!reader.feed(chunk)) break;   // malformed, or a callback said stop
//   bool whole = reader.complete();                                 // the closing delimiter came
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zt::server {

struct FormPart {
    std::string name;
    std::string filename;
    std::string content_type;
};

// The boundary parameter of a multipart/form-data Content-Type, unquoted;
// nothing when the type is another one or the boundary is missing or unusable.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartReader {
public:
    // A callback returning false stops the reading; feed() then returns false.
    using PartStarts = std::function<bool(const FormPart&)>;
    using PartBytes = std::function<bool(std::string_view)>;

    MultipartReader(std::string_view boundary, PartStarts on_part, PartBytes on_data);

    bool feed(std::string_view chunk);
    bool complete() const { return state_ == State::Done; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Done, Failed };
    // Works through buf_ from at_; false on a malformed body or a stop.
    bool advance();
    bool start_part(std::string_view headers);

    std::string delimiter_;  // "\r\n--" + boundary
    PartStarts on_part_;
    PartBytes on_data_;
    State state_ = State::Preamble;
    std::string buf_;
    size_t at_ = 0;
};

}  // namespace zt::server
