#include "server/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <set>

#include "server/item_id.h"

namespace zt::server {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr MediaKind kKinds[] = {MediaKind::Screenshot, MediaKind::Video};

int64_t to_ms(UtcTime t) { return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count(); }
UtcTime from_ms(int64_t ms) { return UtcTime(milliseconds(ms)); }

Error sqlite_error(sqlite3* db, std::string_view step) { return Error(sqlite3_errmsg(db)).context(std::string(step)); }

// One prepared statement, finalized on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    void bind(int i, std::string_view s) {
        sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    int step() { return sqlite3_step(stmt_); }
    std::string text(int col) const {
        auto p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
    }
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

Result<> sync_directory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(errno).context("open folder " + dir.string()));
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(errno_error(err).context("flush folder " + dir.string()));
    return {};
}

// A regular file (not a link, not a folder) named "<item id><extension>", as
// the server itself names stored items and unfinished uploads.
bool is_server_file(const fs::directory_entry& entry, std::string_view extension) {
    std::error_code ec;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) return false;
    std::string name = entry.path().filename().string();
    if (!name.ends_with(extension)) return false;
    return is_item_id(std::string_view(name).substr(0, name.size() - extension.size()));
}

StoredItem read_item(const Statement& s) {
    StoredItem item;
    item.id = s.text(0);
    item.kind = kind_from_name(s.text(1)).value_or(MediaKind::Screenshot);
    item.size_bytes = static_cast<uint64_t>(s.integer(2));
    item.created_at = from_ms(s.integer(3));
    item.expires_at = from_ms(s.integer(4));
    return item;
}

}  // namespace

Store::Store(sqlite3* db, fs::path data_dir) : db_(db), data_dir_(std::move(data_dir)), temp_dir_(data_dir_ / "tmp") {}

Store::~Store() {
    checkpointer_.stop();
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
}

Result<std::unique_ptr<Store>> Store::open(const fs::path& data_dir) {
    std::error_code ec;
    for (auto sub :
         {fs::path("tmp"), fs::path(folder_name(MediaKind::Screenshot)), fs::path(folder_name(MediaKind::Video))}) {
        fs::create_directories(data_dir / sub, ec);
        if (ec) return fail(fmt::format("create folder {}: {}", (data_dir / sub).string(), ec.message()));
    }
    sqlite3* db = nullptr;
    fs::path db_path = data_dir / "items.sqlite3";
    int rc = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        Error e = db ? sqlite_error(db, "open database " + db_path.string())
                     : Error("out of memory").context("open database " + db_path.string());
        sqlite3_close(db);
        return std::unexpected(e);
    }
    std::unique_ptr<Store> store(new Store(db, data_dir));
    sqlite3_busy_timeout(db, 5000);
    // WAL keeps readers off the writer's back; FULL sync because a committed row
    // is a promise that the link works after a power cut.
    if (auto r = store->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"); !r)
        return std::unexpected(r.error());
    if (auto r = store->exec("CREATE TABLE IF NOT EXISTS items ("
                             " id TEXT PRIMARY KEY,"
                             " kind TEXT NOT NULL,"
                             " size_bytes INTEGER NOT NULL,"
                             " created_at_ms INTEGER NOT NULL,"
                             " expires_at_ms INTEGER NOT NULL);"
                             "CREATE INDEX IF NOT EXISTS items_expiry ON items(expires_at_ms);");
        !r) {
        return std::unexpected(r.error());
    }
    store->checkpointer_.start(db, db_path);
    if (sqlite3_prepare_v2(
            db, "INSERT INTO items (id, kind, size_bytes, created_at_ms, expires_at_ms) VALUES (?, ?, ?, ?, ?)", -1,
            &store->insert_, nullptr) != SQLITE_OK) {
        return std::unexpected(sqlite_error(db, "prepare insert"));
    }
    return store;
}

Result<> Store::exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        Error e(msg ? msg : "unknown error");
        sqlite3_free(msg);
        return std::unexpected(e.context("run SQL"));
    }
    return {};
}

fs::path Store::file_path(MediaKind kind, std::string_view id) const {
    return data_dir_ / folder_name(kind) / (std::string(id) + std::string(file_extension(kind)));
}

struct Store::PendingAdd {
    const StoredItem* item;
    std::optional<Result<>> result;  // set once the row is committed and its folder flushed
    // Its own, so that a batch's end wakes its own uploads and one next leader, not
    // every waiting thread (each of which would take the lock only to sleep again).
    std::condition_variable wake;
};

Result<Store::PlacedFile> Store::place(MediaKind kind, const fs::path& complete_file) {
    // A collision of 128 random bits will not happen, but a file already there
    // must not be replaced if it did.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto id = generate_item_id();
        if (!id) return std::unexpected(id.error().context("choose id"));
        PlacedFile placed{kind, *id, file_path(kind, *id)};
        int rc = ::renameat2(AT_FDCWD, complete_file.c_str(), AT_FDCWD, placed.path.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            rc = ::rename(complete_file.c_str(), placed.path.c_str());  // a file system without no-replace
        }
        if (rc == 0) return placed;
        if (errno != EEXIST) return std::unexpected(errno_error(errno).context("move file into place"));
    }
    return fail("no free id after three tries");
}

Result<StoredItem> Store::add(MediaKind kind, const fs::path& complete_file, uint64_t size_bytes, UtcTime now,
                              std::chrono::seconds retention) {
    auto placed = place(kind, complete_file);
    if (!placed) return std::unexpected(placed.error().context("store item"));
    auto put_back = [&] { (void)::rename(placed->path.c_str(), complete_file.c_str()); };
    int fd = ::open(placed->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        Error e = errno_error(errno).context("flush file");
        if (fd >= 0) ::close(fd);
        put_back();
        return std::unexpected(e.context("store item"));
    }
    ::close(fd);
    auto item = commit(*placed, size_bytes, now, retention);
    if (!item) put_back();
    return item;
}

Result<StoredItem> Store::commit(const PlacedFile& placed, uint64_t size_bytes, UtcTime now,
                                 std::chrono::seconds retention) {
    StoredItem item;
    item.id = placed.id;
    item.kind = placed.kind;
    item.size_bytes = size_bytes;
    item.created_at = std::chrono::time_point_cast<milliseconds>(now);
    item.expires_at = item.created_at + retention;

    // Group commit: every commit flushes the WAL, and one flush per upload made the
    // uploads queue behind each other's. Whoever finds no commit running takes all
    // the uploads waiting and commits them in one transaction; the others sleep
    // until theirs is done. Each is answered only after its row and its folder
    // entry are on disk.
    PendingAdd me{&item, std::nullopt, {}};
    std::unique_lock lock(group_mutex_);
    waiting_.push_back(&me);
    while (!me.result) {
        if (committing_) {
            me.wake.wait(lock);
            continue;
        }
        committing_ = true;
        std::vector<PendingAdd*> batch;
        batch.swap(waiting_);
        lock.unlock();
        commit_batch(batch);
        lock.lock();
    }
    if (!*me.result) return std::unexpected(me.result->error().context("store item"));
    return item;
}

void Store::commit_batch(const std::vector<PendingAdd*>& batch) {
    std::vector<Result<>> results(batch.size());
    std::optional<uint64_t> folders_flushed;
    {
        std::lock_guard lock(mutex_);
        auto begun = exec("BEGIN IMMEDIATE");
        bool any_inserted = false;
        std::vector<fs::path> folders;
        for (size_t i = 0; i < batch.size(); ++i) {
            results[i] = begun ? insert_row(*batch[i]->item) : begun;
            if (!results[i]) continue;
            any_inserted = true;
            fs::path folder = file_path(batch[i]->item->kind, batch[i]->item->id).parent_path();
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        }
        // The folder entries go to disk while the commit flushes the rows: two waits
        // for the disk at once instead of one after the other. Whichever lands first,
        // start-up tidying mends a crash in between (a file without its row is
        // removed, a row without its file dropped), and the answer waits for both.
        // The files' own bytes were flushed before they were handed over, so a row
        // on disk never points at a file whose contents are not. (The files were
        // renamed before that flush; on ext4 it then carried their folder entries
        // too, and this flush finds little left to write.)
        if (!folders.empty()) folders_flushed = flusher_.request(folders);
        if (begun) {
            if (auto r = exec(any_inserted ? "COMMIT" : "ROLLBACK"); !r && any_inserted) {
                for (auto& result : results) {
                    if (result) result = r;
                }
                (void)exec("ROLLBACK");
            }
        }
    }
    {
        // The next batch may commit while this one waits for its folders.
        std::lock_guard lock(group_mutex_);
        committing_ = false;
        if (!waiting_.empty()) waiting_.front()->wake.notify_one();  // the next leader
    }
    if (folders_flushed) flusher_.wait(*folders_flushed);
    std::lock_guard lock(group_mutex_);
    for (size_t i = 0; i < batch.size(); ++i) {
        batch[i]->result = std::move(results[i]);
        batch[i]->wake.notify_one();
    }
}

Store::FolderFlusher::FolderFlusher() : thread_([this](std::stop_token stop) { run(stop); }) {}

Store::FolderFlusher::~FolderFlusher() {
    thread_.request_stop();
    thread_.join();
}

uint64_t Store::FolderFlusher::request(const std::vector<fs::path>& folders) {
    std::lock_guard lock(mutex_);
    for (const auto& f : folders) {
        if (std::find(pending_.begin(), pending_.end(), f) == pending_.end()) pending_.push_back(f);
    }
    cv_.notify_all();
    return ++requested_;
}

void Store::FolderFlusher::wait(uint64_t ticket) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_ >= ticket; });
}

void Store::FolderFlusher::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!cv_.wait(lock, stop, [&] { return requested_ > done_; })) return;
        const uint64_t covered = requested_;
        std::vector<fs::path> folders;
        folders.swap(pending_);
        lock.unlock();
        // If a flush fails the items are still in place and served; only their
        // survival of a power cut is in doubt, and start-up tidying would then
        // drop the row of a lost file.
        for (const auto& folder : folders) (void)sync_directory(folder);
        lock.lock();
        done_ = covered;
        cv_.notify_all();
    }
}

// SQLite's own threshold for checkpointing in the commit (pages of the log).
constexpr int kCheckpointPages = 1000;

void Store::Checkpointer::start(sqlite3* writer, const fs::path& db_path) {
    if (sqlite3_open_v2(db_path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // A connection that has read nothing has not opened the log yet, and its
    // checkpoints would find nothing to copy.
    if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    // Replaces SQLite's automatic checkpoint, which is itself such a hook.
    sqlite3_wal_hook(writer, &Checkpointer::on_commit, this);
}

int Store::Checkpointer::on_commit(void* self, sqlite3*, const char*, int log_pages) {
    auto* c = static_cast<Checkpointer*>(self);
    if (log_pages >= kCheckpointPages) {
        std::lock_guard lock(c->mutex_);
        c->wanted_ = true;
        c->cv_.notify_all();
    }
    return SQLITE_OK;
}

void Store::Checkpointer::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!cv_.wait(lock, stop, [&] { return wanted_; })) return;
        wanted_ = false;
        lock.unlock();
        // Passive: never waits for the writer or blocks it. What it could not copy
        // now, the next request copies; the log restarts from its beginning once all
        // of it is back in the database.
        (void)sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
}

void Store::Checkpointer::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    sqlite3_close(db_);
    db_ = nullptr;
}

Store::Checkpointer::~Checkpointer() { stop(); }

Result<> Store::insert_row(const StoredItem& item) {
    // A savepoint per item: one failed upload leaves the others of its batch alone.
    if (auto r = exec("SAVEPOINT item"); !r) return r;
    sqlite3_reset(insert_);
    const std::string_view kind = kind_name(item.kind);
    sqlite3_bind_text(insert_, 1, item.id.data(), static_cast<int>(item.id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 2, kind.data(), static_cast<int>(kind.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert_, 3, static_cast<int64_t>(item.size_bytes));
    sqlite3_bind_int64(insert_, 4, to_ms(item.created_at));
    sqlite3_bind_int64(insert_, 5, to_ms(item.expires_at));
    if (sqlite3_step(insert_) != SQLITE_DONE) {
        Error e = sqlite_error(db_, "insert row");
        (void)exec("ROLLBACK TO item; RELEASE item");
        return std::unexpected(e);
    }
    if (auto r = exec("RELEASE item"); !r) {
        (void)exec("ROLLBACK TO item; RELEASE item");
        return r;
    }
    return {};
}

Result<std::optional<StoredItem>> Store::find(MediaKind kind, std::string_view id, UtcTime now) {
    std::lock_guard lock(mutex_);
    Statement q(db_,
                "SELECT id, kind, size_bytes, created_at_ms, expires_at_ms FROM items "
                "WHERE id = ? AND kind = ? AND expires_at_ms > ?");
    if (!q.ok()) return std::unexpected(sqlite_error(db_, "prepare lookup"));
    q.bind(1, id);
    q.bind(2, kind_name(kind));
    q.bind(3, to_ms(now));
    int rc = q.step();
    if (rc == SQLITE_ROW) return std::optional<StoredItem>(read_item(q));
    if (rc == SQLITE_DONE) return std::optional<StoredItem>();
    return std::unexpected(sqlite_error(db_, "look up item"));
}

Result<StoreStats> Store::stats(UtcTime now) {
    std::lock_guard lock(mutex_);
    Statement q(db_,
                "SELECT kind, COUNT(*), COALESCE(SUM(size_bytes), 0) FROM items WHERE expires_at_ms > ? GROUP BY kind");
    if (!q.ok()) return std::unexpected(sqlite_error(db_, "prepare statistics"));
    q.bind(1, to_ms(now));
    StoreStats s;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        auto kind = kind_from_name(q.text(0));
        uint64_t count = static_cast<uint64_t>(q.integer(1));
        if (kind == MediaKind::Screenshot) s.stored_screenshots = count;
        if (kind == MediaKind::Video) s.stored_videos = count;
        s.total_bytes += static_cast<uint64_t>(q.integer(2));
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(db_, "read statistics"));
    return s;
}

Result<size_t> Store::sweep(UtcTime now) {
    std::vector<fs::path> doomed;
    {
        std::lock_guard lock(mutex_);
        if (auto r = exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error().context("sweep"));
        Statement q(db_, "SELECT id, kind FROM items WHERE expires_at_ms <= ?");
        Statement del(db_, "DELETE FROM items WHERE expires_at_ms <= ?");
        if (!q.ok() || !del.ok()) {
            Error e = sqlite_error(db_, "prepare sweep");
            (void)exec("ROLLBACK");
            return std::unexpected(e);
        }
        q.bind(1, to_ms(now));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            if (auto kind = kind_from_name(q.text(1))) doomed.push_back(file_path(*kind, q.text(0)));
        }
        del.bind(1, to_ms(now));
        if (rc != SQLITE_DONE || del.step() != SQLITE_DONE) {
            Error e = sqlite_error(db_, "delete expired rows");
            (void)exec("ROLLBACK");
            return std::unexpected(e.context("sweep"));
        }
        if (auto r = exec("COMMIT"); !r) {
            (void)exec("ROLLBACK");
            return std::unexpected(r.error().context("sweep"));
        }
    }
    // Files go after the rows: a crash here leaves orphans that tidy() removes.
    for (const auto& p : doomed) {
        std::error_code ec;
        fs::remove(p, ec);
    }
    return doomed.size();
}

Result<Tidying> Store::tidy() {
    Tidying t;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp_dir_, ec)) {
        if (!is_server_file(entry, ".part")) {
            t.left_alone.push_back(entry.path());
            continue;
        }
        std::error_code rm;
        if (fs::remove(entry.path(), rm)) ++t.temp_files;
    }
    if (ec) return fail(fmt::format("list {}: {}", temp_dir_.string(), ec.message()));

    std::lock_guard lock(mutex_);
    std::set<std::string> rows[2];
    {
        Statement q(db_, "SELECT id, kind FROM items");
        if (!q.ok()) return std::unexpected(sqlite_error(db_, "prepare listing"));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            auto kind = kind_from_name(q.text(1));
            if (kind) rows[static_cast<int>(*kind)].insert(q.text(0));
        }
        if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(db_, "list items"));
    }
    for (MediaKind kind : kKinds) {
        auto& ids = rows[static_cast<int>(kind)];
        fs::path dir = data_dir_ / folder_name(kind);
        std::set<std::string> present;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (!is_server_file(entry, file_extension(kind))) {
                t.left_alone.push_back(entry.path());
                continue;
            }
            std::string stem = entry.path().stem().string();
            if (ids.contains(stem)) {
                present.insert(stem);
                continue;
            }
            std::error_code rm;
            if (fs::remove(entry.path(), rm)) ++t.orphan_files;
        }
        if (ec) return fail(fmt::format("list {}: {}", dir.string(), ec.message()));
        for (const auto& id : ids) {
            if (present.contains(id)) continue;
            Statement del(db_, "DELETE FROM items WHERE id = ?");
            if (!del.ok()) return std::unexpected(sqlite_error(db_, "prepare delete"));
            del.bind(1, id);
            if (del.step() != SQLITE_DONE) return std::unexpected(sqlite_error(db_, "delete row without file"));
            ++t.missing_files;
        }
    }
    return t;
}

}  // namespace zt::server
