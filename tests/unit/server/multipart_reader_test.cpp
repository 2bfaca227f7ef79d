/*
 * Tests the streaming multipart/form-data reader: finding the boundary in a Content-Type,
 * splitting a body into parts with their headers and bytes, and bodies that end up incomplete.
 * MultipartReader takes the boundary and two callbacks, one called with each part's headers and
 * one with each run of that part's bytes. feed is called with pieces as they arrive, and complete
 * reports whether the closing delimiter was reached. A false return from the part callback stops
 * the reader for good.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/multipart_reader.h"

namespace zt::server {
namespace {

TEST(MultipartBoundary, ComesFromTheFormContentTypeOnly) {
    struct Case {
        const char* content_type;
        std::optional<std::string> boundary;
    };
    // The media type is matched regardless of case, and other parameters may surround the
    // boundary. The boundary may be quoted with backslash escapes, and an empty one counts as
    // none.
    const Case cases[] = {
        {"multipart/form-data; boundary=abc123", "abc123"},
        {"Multipart/Form-Data;boundary=\"with space\"", "with space"},
        {"multipart/form-data; charset=utf-8; boundary=----x; other=1", "----x"},
        {"multipart/form-data; boundary=\"a\\\"b\"", "a\"b"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"text/plain; boundary=abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
    // A 201-character boundary is refused as too long.
    EXPECT_FALSE(multipart_boundary("multipart/form-data; boundary=" + std::string(201, 'b')));
}

// parts and bodies stay parallel. Each part pushes an empty body that the data callback then
// appends to, so data must only arrive after its part's header callback.
struct Seen {
    std::vector<FormPart> parts;
    std::vector<std::string> bodies;
};

// Feeds `body` in pieces of `step` bytes; returns whether every feed succeeded.
bool read_form(const std::string& boundary, const std::string& body, size_t step, Seen& seen, bool& complete) {
    MultipartReader reader(
        boundary,
        [&](const FormPart& p) {
            seen.parts.push_back(p);
            seen.bodies.emplace_back();
            return true;
        },
        [&](std::string_view data) {
            seen.bodies.back().append(data);
            return true;
        });
    bool ok = true;
    // substr clips the last piece at the end of the body, and feeding stops at the first false.
    for (size_t i = 0; i < body.size() && ok; i += step) ok = reader.feed(std::string_view(body).substr(i, step));
    complete = reader.complete();
    return ok;
}

// Every way of cutting the body into pieces gives the same parts and bytes,
// including bytes that look like the start of a delimiter.
TEST(MultipartReader, PartsAndBytesDoNotDependOnHowTheBodyArrives) {
    const std::string b = "zt-b0undary";
    // Holds delimiter fragments, a lone CR and NULs just before the real delimiter. A reader that
    // matches too early, or loses held-back bytes across pieces, would change this body.
    const std::string tricky =
        "\x89PNG\r\n\r\n--zt-b0und\r\n--zt\r\r\n-\r\n--zt-b0undar" + std::string(300, '\0') + "\r";
    // Also covers a preamble and blanks after a delimiter. It adds a lowercase header name, a
    // quoted filename holding a semicolon, a part with no headers, and an epilogue that repeats
    // the delimiter without adding a part.
    const std::string body = "preamble to ignore\r\n--" + b + "\r\n" +
                             "Content-Disposition: form-data; name=\"note\"\r\n\r\n" + "hello\r\n--" + b + "  \r\n" +
                             "content-disposition: form-data; name=\"file\"; filename=\"shot; 1.png\"\r\n" +
                             "Content-Type: image/png\r\n\r\n" + tricky + "\r\n--" + b + "\r\n" + "\r\n" +
                             "no headers\r\n--" + b + "--\r\nepilogue --" + b + "\r\n";
    // Steps include one byte, small odd sizes, just past the boundary's length, and one large
    // enough to take the body whole.
    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, b.size() + 3, size_t{4096}}) {
        Seen seen;
        bool complete = false;
        ASSERT_TRUE(read_form(b, body, step, seen, complete)) << step;
        EXPECT_TRUE(complete) << step;
        ASSERT_EQ(seen.parts.size(), 3u) << step;
        EXPECT_EQ(seen.parts[0].name, "note");
        EXPECT_EQ(seen.bodies[0], "hello");
        EXPECT_EQ(seen.parts[1].name, "file");
        EXPECT_EQ(seen.parts[1].filename, "shot; 1.png");
        EXPECT_EQ(seen.parts[1].content_type, "image/png");
        EXPECT_EQ(seen.bodies[1], tricky) << step;
        EXPECT_EQ(seen.parts[2].name, "");
        EXPECT_EQ(seen.bodies[2], "no headers");
    }
}

TEST(MultipartReader, MalformedOrUnfinishedBodiesAreNotComplete) {
    const std::string b = "bnd";
    const std::string part = "--bnd\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\ndata";
    struct Case {
        const char* name;
        std::string body;
        bool feeds_ok;
    };
    // feeds_ok tells whether feed accepts every piece. A body that merely stops is accepted but
    // incomplete, while text after a delimiter or overlong part headers make feed fail.
    const Case cases[] = {
        {"closing delimiter missing", part + "\r\n", true},
        {"cut inside the part headers", "--bnd\r\nContent-Disposition: form-da", true},
        {"no delimiter at all", std::string(5000, 'x'), true},
        {"delimiter of another boundary", "--other\r\n\r\ndata\r\n--other--", true},
        {"delimiter followed by text", "--bnd junk\r\n\r\ndata\r\n--bnd--", false},
        {"part headers without end", "--bnd\r\n" + std::string(20'000, 'h'), false},
    };
    for (const auto& c : cases) {
        for (size_t step : {size_t{1}, size_t{4096}}) {
            Seen seen;
            // Starts true so the check proves read_form really sets it.
            bool complete = true;
            EXPECT_EQ(read_form(b, c.body, step, seen, complete), c.feeds_ok) << c.name << " / " << step;
            EXPECT_FALSE(complete) << c.name << " / " << step;
        }
    }
}

TEST(MultipartReader, ACallbackStopsTheReading) {
    int parts = 0;
    MultipartReader reader(
        "b", [&](const FormPart&) { return ++parts < 2; }, [](std::string_view) { return true; });
    EXPECT_TRUE(reader.feed("--b\r\n\r\none\r\n"));
    // The second part's headers are refused, so this feed fails even though it holds the closing
    // delimiter, and every later feed fails too.
    EXPECT_FALSE(reader.feed("--b\r\n\r\ntwo\r\n--b--"));
    EXPECT_FALSE(reader.feed("more"));
    EXPECT_FALSE(reader.complete());
}

}  // namespace
}  // namespace zt::server
