#pragma once
// A fresh zorvik-storage per test, with helpers to upload and look at its data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/http_probe.h"
#include "support/storage_server.h"
#include "support/temp_dir.h"

namespace zt::test {

// PNG / WebM signatures followed by `size` pseudo-random bytes from `seed`.
std::string png_bytes(size_t size, unsigned seed = 1);
std::string webm_bytes(size_t size, unsigned seed = 1);

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { start_server({}); }
    // Replaces the running server with one that has these extra settings.
    void start_server(std::map<std::string, std::string> env);

    std::string url(const std::string& path) const { return server_->base_url() + path; }
    HttpReply upload(const std::string& kind, const std::string& bytes,
                     const std::optional<std::string>& key = std::string(kTestApiKey));
    nlohmann::json health();
    // Regular files under DATA_DIR/{sub}.
    size_t files_in(const std::string& sub) const;
    // Nothing stored and nothing half-written: the invariant every rejected upload keeps.
    void expect_nothing_stored(const std::string& why);

    TempDir root_;
    std::filesystem::path data_dir_ = root_ / "data";
    std::unique_ptr<StorageServer> server_;
};

}  // namespace zt::test
