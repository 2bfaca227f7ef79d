#pragma once
// Stored items: files under DATA_DIR plus one SQLite row each. A row is committed
// only after its file is in place and flushed, and start-up removes files
// without rows, so a visible row always has its file.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/time_format.h"
#include "server/media_kind.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zt::server {

struct StoredItem {
    std::string id;
    MediaKind kind = MediaKind::Screenshot;
    uint64_t size_bytes = 0;
    UtcTime created_at;
    UtcTime expires_at;
};

struct StoreStats {
    uint64_t stored_screenshots = 0;
    uint64_t stored_videos = 0;
    uint64_t total_bytes = 0;
};

struct Tidying {
    size_t orphan_files = 0;   // files without a row (a crash between rename and commit)
    size_t missing_files = 0;  // rows whose file is gone
    size_t temp_files = 0;     // unfinished uploads
    // Entries the server did not name: a DATA_DIR set to the wrong folder must
    // not cost the user their files, so these stay and are only reported.
    std::vector<std::filesystem::path> left_alone;
};

class Store {
public:
    // Creates the folders and the database when missing.
    static Result<std::unique_ptr<Store>> open(const std::filesystem::path& data_dir);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::filesystem::path& temp_dir() const { return temp_dir_; }
    std::filesystem::path file_path(MediaKind kind, std::string_view id) const;

    // A complete upload under its final name with a fresh id. Without a row it is
    // not served, and start-up tidying removes it if the row never comes.
    struct PlacedFile {
        MediaKind kind = MediaKind::Screenshot;
        std::string id;
        std::filesystem::path path;
    };
    Result<PlacedFile> place(MediaKind kind, const std::filesystem::path& complete_file);
    // Records a placed file whose bytes are already flushed; returns once its row
    // and its folder entry are on disk. On failure the file stays for the caller.
    Result<StoredItem> commit(const PlacedFile& placed, uint64_t size_bytes, UtcTime now,
                              std::chrono::seconds retention);
    // place, flush the file, commit; on failure the file is back where it was.
    Result<StoredItem> add(MediaKind kind, const std::filesystem::path& complete_file, uint64_t size_bytes, UtcTime now,
                           std::chrono::seconds retention);
    // An item that exists and has not expired at `now`.
    Result<std::optional<StoredItem>> find(MediaKind kind, std::string_view id, UtcTime now);
    Result<StoreStats> stats(UtcTime now);
    // Deletes every item expired at `now`: rows first, then files. Returns how many.
    Result<size_t> sweep(UtcTime now);
    // Start-up only, before serving: brings files and rows back into agreement.
    // Removes only regular files named the way the server names them.
    Result<Tidying> tidy();

private:
    Store(sqlite3* db, std::filesystem::path data_dir);
    struct PendingAdd;
    Result<> exec(const char* sql);
    // One transaction for every upload waiting; each gets its own result.
    void commit_batch(const std::vector<PendingAdd*>& batch);
    // Inside the open transaction; a failure leaves the batch's other rows alone.
    Result<> insert_row(const StoredItem& item);

    // Flushes folders on its own thread, so that a batch's folder flush and its
    // database commit wait for the disk at the same time instead of one after the
    // other. Requests that arrive while a flush runs share the next one.
    class FolderFlusher {
    public:
        FolderFlusher();
        ~FolderFlusher();
        // Returns a ticket for wait(); the flush starts after this call.
        uint64_t request(const std::vector<std::filesystem::path>& folders);
        void wait(uint64_t ticket);

    private:
        void run(std::stop_token stop);
        std::mutex mutex_;
        std::condition_variable_any cv_;
        std::vector<std::filesystem::path> pending_;
        uint64_t requested_ = 0;
        uint64_t done_ = 0;
        std::jthread thread_;
    };

    // Copies the write-ahead log back into the database on a connection and thread of
    // its own. SQLite would do it inside the commit that fills the log, which then
    // writes a few megabytes and waits for their flush before its uploads are answered,
    // and every upload waiting for the next commit with them.
    class Checkpointer {
    public:
        // Nothing to do (SQLite keeps checkpointing in the commit) if the second
        // connection cannot be opened.
        void start(sqlite3* writer, const std::filesystem::path& db_path);
        // Before the writer's connection closes (it checkpoints then itself).
        void stop();
        ~Checkpointer();

    private:
        static int on_commit(void* self, sqlite3*, const char*, int log_pages);
        void run(std::stop_token stop);
        sqlite3* db_ = nullptr;
        std::mutex mutex_;
        std::condition_variable_any cv_;
        bool wanted_ = false;
        std::jthread thread_;
    };

    sqlite3* db_;
    sqlite3_stmt* insert_ = nullptr;  // prepared once: every upload runs it
    std::filesystem::path data_dir_;
    std::filesystem::path temp_dir_;
    std::mutex mutex_;        // one connection, used by every request thread
    std::mutex group_mutex_;  // the uploads waiting for a commit
    std::vector<PendingAdd*> waiting_;
    bool committing_ = false;
    FolderFlusher flusher_;
    Checkpointer checkpointer_;
};

}  // namespace zt::server
