// Where the header reader hands a request to a worker: exactly where
// cpp-httplib's parser will find the end of the headers.
#include <gtest/gtest.h>

#include <string>

#include "server/guarded_server.h"

namespace zt::server {
namespace {

constexpr size_t npos = std::string::npos;

TEST(RequestHeadEnd, FindsTheBlankLineAfterTheRequestLine) {
    struct Case {
        const char* name;
        std::string data;
        size_t end;
    };
    const std::string head = "POST /api/upload/video HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n";
    const Case cases[] = {
        {"headers only", head, head.size()},
        {"body bytes already there", head + "hello", head.size()},
        {"no headers after the request line", "GET /health HTTP/1.1\r\n\r\n", 24},
        {"last header line not finished", "GET / HTTP/1.1\r\nHost: x\r\n", npos},
        {"request line not finished", "GET / HTTP/1.1", npos},
        {"nothing yet", "", npos},
        {"a header line ending in a bare LF, then the blank line", "GET / HTTP/1.1\r\nX: y\n\r\n", 23},
        {"bare LF lines do not end the headers", "GET / HTTP/1.1\nX: y\n\n", npos},
        {"empty request line: the parser refuses it at once", "\r\nGET / HTTP/1.1\r\n\r\n", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(request_head_end(c.data), c.end) << c.name;
}

TEST(RequestHeadEnd, ResumedSearchFindsABlankLineSplitAcrossReads) {
    const std::string whole = "GET /health HTTP/1.1\r\nHost: x\r\n\r\nrest";
    const size_t end = whole.find("\r\n\r\n") + 4;
    // The reader resumes two bytes before the old end; every split point must work.
    for (size_t split = 1; split < whole.size(); ++split) {
        std::string first = whole.substr(0, split);
        size_t early = request_head_end(first);
        if (early != npos) {
            EXPECT_EQ(early, end) << "split at " << split;
            continue;
        }
        EXPECT_EQ(request_head_end(whole, split >= 2 ? split - 2 : 0), end) << "split at " << split;
    }
}

}  // namespace
}  // namespace zt::server
