/*
 * Runs start_model_download against a scripted loopback HTTP server and checks what each outcome
 * leaves behind: the status text, the byte counters in DownloadProgress, the final file and its
 * .part sibling. The fixture points ZORVIK_MODEL_BASE_URL at the server, so each model's URL lands
 * on a route the test sets with server_.set. A model with no route gets 404. Most tests join the
 * returned std::jthread before checking; two inspect the thread while it still runs.
 */
#include "stt/model_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace zt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Filler whose bytes vary with position, so a shifted or truncated write changes the comparison.
// For example, i = 1 gives 131 and i = 7 gives (917 + 1) & 0xFF = 150.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

class ModelDownload : public ::testing::Test {
protected:
    // server_ is declared before env_, so it is already constructed when its base URL is read
    // here. Every route below starts with /mirror/resolve/main/, the suffix the downloader is
    // expected to add to this base.
    ModelDownload() : env_("ZORVIK_MODEL_BASE_URL", server_.base_url() + "/mirror") {}

    ModelInfo model(const char* name) { return *model_by_file_name(name); }
    static std::string route(const char* name) { return std::string("/mirror/resolve/main/") + name; }

    // Runs a download to its end.
    std::shared_ptr<DownloadProgress> download(const fs::path& dir, const ModelInfo& m) {
        auto progress = std::make_shared<DownloadProgress>();
        // join() blocks until the worker ends, so every check after it sees the final state.
        start_model_download(dir, m, progress).join();
        EXPECT_FALSE(progress->active.load());
        return progress;
    }

    test::ScriptedHttpServer server_;
    test::ScopedEnv env_;
    test::TempDir dir_;
};

TEST_F(ModelDownload, CompletesWithAndWithoutContentLength) {
    struct Case {
        const char* name;
        bool send_length;
        std::size_t size;
    };
    // The cases are a sized body, an odd-length body sent without Content-Length, and an empty
    // body with a length header of 0.
    for (const Case c : {Case{"ggml-tiny-q5_1.bin", true, 300000}, Case{"ggml-base-q5_1.bin", false, 200001},
                         Case{"ggml-small-q5_1.bin", true, 0}}) {
        const std::string body = pattern(c.size);
        server_.set(route(c.name), {.send_length = c.send_length, .body = body});
        // Missing nested folders are created by the download.
        const fs::path models = dir_ / "deep/models";
        // All cases share one folder, so only the first run has to create it.
        auto p = download(models, model(c.name));
        const fs::path final_path = models / c.name;
        EXPECT_EQ(p->status(), "Модель готова: " + final_path.string()) << c.name;
        EXPECT_EQ(test::read_file(final_path), body) << c.name;
        EXPECT_FALSE(fs::exists(models / (std::string(c.name) + ".part")));
        EXPECT_EQ(p->downloaded.load(), c.size);
        // total comes only from Content-Length, so it stays 0 without the header even though
        // downloaded reaches the full size.
        EXPECT_EQ(p->total.load(), c.send_length ? c.size : 0u);
        // No length: the bar stays at 0.
        EXPECT_FLOAT_EQ(p->fraction(), c.send_length && c.size ? 1.0f : 0.0f);
        EXPECT_TRUE(model_present(models, model(c.name)));
    }
}

TEST_F(ModelDownload, HttpErrorLeavesNoModel) {
    // No route is set, so the answer is 404, and no .part may remain after a refused response.
    auto p = download(dir_.path(), model("ggml-medium-q5_0.bin"));  // no route: 404
    EXPECT_EQ(p->status(), "Ошибка скачивания: HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(dir_ / "ggml-medium-q5_0.bin"));
    EXPECT_FALSE(fs::exists(dir_ / "ggml-medium-q5_0.bin.part"));

    server_.set(route("ggml-tiny-q5_1.bin"), {.status = 503, .body = "busy"});
    EXPECT_EQ(download(dir_.path(), model("ggml-tiny-q5_1.bin"))->status(),
              "Ошибка скачивания: HTTP 503 Service Unavailable");
}

TEST_F(ModelDownload, StalePartIsOverwrittenFromByteZero) {
    // The stale .part is larger than the new body. An append or a resume would leave a final file
    // longer than 70000 bytes or one starting with 'x'.
    test::write_file(dir_ / "ggml-small-q5_1.bin.part", std::string(500000, 'x'));
    EXPECT_FALSE(model_present(dir_.path(), model("ggml-small-q5_1.bin")));
    const std::string body = pattern(70000);
    server_.set(route("ggml-small-q5_1.bin"), {.body = body});
    auto p = download(dir_.path(), model("ggml-small-q5_1.bin"));
    EXPECT_EQ(test::read_file(dir_ / "ggml-small-q5_1.bin"), body);
    EXPECT_FALSE(fs::exists(dir_ / "ggml-small-q5_1.bin.part"));
}

TEST_F(ModelDownload, CutTransferKeepsOnlyThePart) {
    // Promises 1 MB, sends 200 kB, closes.
    server_.set(route("ggml-base-q5_1.bin"), {.declared_length = 1000000, .body = pattern(200000)});
    auto p = download(dir_.path(), model("ggml-base-q5_1.bin"));
    EXPECT_TRUE(p->status().starts_with("Ошибка скачивания: ")) << p->status();
    EXPECT_FALSE(fs::exists(dir_ / "ggml-base-q5_1.bin"));
    EXPECT_TRUE(fs::exists(dir_ / "ggml-base-q5_1.bin.part"));
    // total keeps the promised 1000000 bytes while downloaded counts the 200000 that arrived.
    EXPECT_EQ(p->total.load(), 1000000u);
    EXPECT_EQ(p->downloaded.load(), 200000u);
    EXPECT_FALSE(model_present(dir_.path(), model("ggml-base-q5_1.bin")));
}

TEST_F(ModelDownload, SecondRequestIgnoredWhileOneRuns) {
    // Eight 64 KiB pieces with a 40 ms pause after each keep the first download running for
    // roughly 320 ms or more. That is long enough for the second request below to meet it.
    server_.set(route("ggml-tiny-q5_1.bin"), {.body = pattern(8 * 65536), .pause = 40ms});
    server_.set(route("ggml-base-q5_1.bin"), {.body = pattern(10)});
    auto p = std::make_shared<DownloadProgress>();
    std::jthread first = start_model_download(dir_.path(), model("ggml-tiny-q5_1.bin"), p);
    // active and the status must already be set when start_model_download returns.
    EXPECT_TRUE(p->active.load());
    EXPECT_EQ(p->status(), "Скачивание Слабая...");
    // A request made while another runs gets an empty std::jthread and does not touch the status.
    EXPECT_FALSE(start_model_download(dir_.path(), model("ggml-base-q5_1.bin"), p).joinable());
    EXPECT_EQ(p->status(), "Скачивание Слабая...");
    first.join();
    EXPECT_TRUE(p->status().starts_with("Модель готова: ")) << p->status();
    EXPECT_FALSE(fs::exists(dir_ / "ggml-base-q5_1.bin"));
    // Only the first path reached the server, so the ignored request opened no connection.
    EXPECT_EQ(server_.requested_paths(), std::vector<std::string>{route("ggml-tiny-q5_1.bin")});
}

TEST_F(ModelDownload, StoppingTheThreadCancelsAStalledTransfer) {
    // 64 KiB, then a long silence: curl's once-a-second check must still see the stop.
    server_.set(route("ggml-base-q5_1.bin"), {.body = pattern(4 * 65536), .pause = 60s});
    auto p = std::make_shared<DownloadProgress>();
    std::jthread thread = start_model_download(dir_.path(), model("ggml-base-q5_1.bin"), p);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (p->downloaded.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // Cancellation is only tested once bytes have arrived. The 30 s deadline keeps a silent server
    // from hanging the test.
    ASSERT_GT(p->downloaded.load(), 0u) << p->status();

    const auto t0 = std::chrono::steady_clock::now();
    // Move-assigning an empty std::jthread requests a stop on the running thread and joins it. The
    // 5 s bound shows the stop is noticed during the silence.
    thread = std::jthread();  // stop and join, as the program does at its end
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_FALSE(p->active.load());
    EXPECT_EQ(p->status(), "Ошибка скачивания: cancelled");
    EXPECT_FALSE(fs::exists(dir_ / "ggml-base-q5_1.bin"));
    EXPECT_TRUE(fs::exists(dir_ / "ggml-base-q5_1.bin.part"));
}

TEST_F(ModelDownload, FolderAndConnectionFailures) {
    // A regular file named file makes file/models impossible to create.
    test::write_file(dir_ / "file", "x");
    auto p = download(dir_ / "file/models", model("ggml-tiny-q5_1.bin"));
    EXPECT_EQ(p->status(), "Ошибка скачивания: create models dir");

    // Nothing listens on port 9 of the loopback.
    test::ScopedEnv dead("ZORVIK_MODEL_BASE_URL", "http://127.0.0.1:9");
    const ModelInfo m = model("ggml-tiny-q5_1.bin");
    auto q = download(dir_.path(), m);
    EXPECT_EQ(q->status(), "Ошибка скачивания: GET " + m.url);
    EXPECT_FALSE(fs::exists(dir_ / "ggml-tiny-q5_1.bin.part"));
}

TEST_F(ModelDownload, PartOrFinalPathBlocked) {
    // A folder where a file must go fails the same way for root as for a user
    // without write access, so the test holds under either.
    server_.set(route("ggml-tiny-q5_1.bin"), {.body = pattern(1000)});
    // A directory sits where the .part file has to be opened.
    fs::create_directories(dir_ / "a/ggml-tiny-q5_1.bin.part");
    EXPECT_EQ(download(dir_ / "a", model("ggml-tiny-q5_1.bin"))->status(), "Ошибка скачивания: create .part file");
    EXPECT_FALSE(fs::exists(dir_ / "a/ggml-tiny-q5_1.bin"));

    // A non-empty directory at the final path makes finalizing fail, while the .part keeps the
    // whole 1000-byte body.
    fs::create_directories(dir_ / "b/ggml-tiny-q5_1.bin/keep");
    EXPECT_EQ(download(dir_ / "b", model("ggml-tiny-q5_1.bin"))->status(), "Ошибка скачивания: finalize model file");
    EXPECT_EQ(test::read_file(dir_ / "b/ggml-tiny-q5_1.bin.part"), pattern(1000));
}

}  // namespace
}  // namespace zt
