/*
 * Tests the item store: one folder per kind, a tmp folder for uploads, and a SQLite database of
 * rows. add moves a finished upload from the temporary folder into place and records it with its
 * creation and expiry times. find and stats see only items not yet expired at the given time, and
 * sweep deletes expired files and rows. tidy, run after opening, brings files and rows back into
 * agreement. Each test uses its own temporary folder; the last ones check concurrent adds and that
 * commits reach the database file while the store runs.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "server/item_id.h"
#include "server/store.h"
#include "support/temp_dir.h"

namespace zt::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixed start instant; every item time in these tests is an offset from it.
const UtcTime kT0 = UtcTime(std::chrono::seconds(1'800'000'000));

class StoreTest : public ::testing::Test {
protected:
    // Records the failure and returns nullptr when the store cannot be opened.
    std::unique_ptr<Store> open_store() {
        auto s = Store::open(dir_.path());
        EXPECT_TRUE(s) << s.error().chain();
        return s ? std::move(*s) : nullptr;
    }
    // A finished upload waiting in the temporary folder, named as the upload sink names it.
    fs::path temp_file(Store& store, const std::string& content) {
        fs::path p = store.temp_dir() / (*generate_item_id() + ".part");
        test::write_file(p, content);
        return p;
    }
    test::TempDir dir_;
};

TEST_F(StoreTest, AddedItemIsFoundUntilItExpires) {
    auto store = open_store();
    auto temp = temp_file(*store, "png-bytes");
    // 9 is the size recorded for the item, matching the nine bytes written.
    auto item = store->add(MediaKind::Screenshot, temp, 9, kT0, 30s);
    ASSERT_TRUE(item) << item.error().chain();
    EXPECT_EQ(item->expires_at - item->created_at, 30s);
    // add moves the file rather than copying it.
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(test::read_file(store->file_path(MediaKind::Screenshot, item->id)), "png-bytes");

    struct Case {
        MediaKind kind;
        UtcTime at;
        bool found;
    };
    const Case cases[] = {
        {MediaKind::Screenshot, kT0, true},
        {MediaKind::Screenshot, kT0 + 29s, true},
        {MediaKind::Screenshot, kT0 + 30s, false},  // expiry instant is already gone
        {MediaKind::Video, kT0, false},             // same id under the other kind
    };
    for (const auto& c : cases) {
        // find returns a Result holding an optional, so a missing item is a success with no value.
        auto f = store->find(c.kind, item->id, c.at);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->has_value(), c.found) << (c.at - kT0).count();
    }
}

TEST_F(StoreTest, StatsCountOnlyLiveItems) {
    auto store = open_store();
    ASSERT_TRUE(store->add(MediaKind::Screenshot, temp_file(*store, "aaaa"), 4, kT0, 10s));
    ASSERT_TRUE(store->add(MediaKind::Screenshot, temp_file(*store, "bbbbbb"), 6, kT0, 100s));
    ASSERT_TRUE(store->add(MediaKind::Video, temp_file(*store, "cccccccc"), 8, kT0, 100s));
    // At one second all three are live: 2 screenshots and 4 + 6 + 8 = 18 bytes.
    auto s = store->stats(kT0 + 1s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stored_screenshots, 2u);
    EXPECT_EQ(s->stored_videos, 1u);
    EXPECT_EQ(s->total_bytes, 18u);
    // At 50 s the 10-second screenshot has expired, leaving 6 + 8 = 14 bytes.
    s = store->stats(kT0 + 50s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stored_screenshots, 1u);
    EXPECT_EQ(s->total_bytes, 14u);
}

TEST_F(StoreTest, SweepRemovesExpiredFilesAndRowsOnly) {
    auto store = open_store();
    auto old_item = store->add(MediaKind::Video, temp_file(*store, "old"), 3, kT0, 10s);
    auto new_item = store->add(MediaKind::Video, temp_file(*store, "new"), 3, kT0, 100s);
    ASSERT_TRUE(old_item && new_item);
    // Sweeping at exactly 10 s removes the 10-second item, matching find, which treats the expiry
    // instant as gone.
    auto removed = store->sweep(kT0 + 10s);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1u);
    EXPECT_FALSE(fs::exists(store->file_path(MediaKind::Video, old_item->id)));
    EXPECT_TRUE(fs::exists(store->file_path(MediaKind::Video, new_item->id)));
    // A second sweep at the same instant finds nothing left.
    EXPECT_EQ(*store->sweep(kT0 + 10s), 0u);
}

TEST_F(StoreTest, ReopenKeepsItems) {
    std::string id;
    {
        auto store = open_store();
        auto item = store->add(MediaKind::Screenshot, temp_file(*store, "keep me"), 7, kT0, 100s);
        ASSERT_TRUE(item);
        id = item->id;
    }
    // The first store was destroyed at the closing brace, so this one opens the same folder anew.
    auto store = open_store();
    auto tidied = store->tidy();
    ASSERT_TRUE(tidied);
    EXPECT_EQ(tidied->orphan_files + tidied->missing_files, 0u);
    auto f = store->find(MediaKind::Screenshot, id, kT0 + 1s);
    ASSERT_TRUE(f && f->has_value());
    EXPECT_EQ((*f)->size_bytes, 7u);
}

TEST_F(StoreTest, TidyBringsFilesAndRowsBackIntoAgreement) {
    auto store = open_store();
    auto kept = store->add(MediaKind::Screenshot, temp_file(*store, "kept"), 4, kT0, 100s);
    auto lost = store->add(MediaKind::Video, temp_file(*store, "lost"), 4, kT0, 100s);
    ASSERT_TRUE(kept && lost);
    // As after a crash: a file renamed in whose row never committed, a row whose
    // file vanished, and an unfinished upload.
    test::write_file(store->file_path(MediaKind::Video, "0123456789abcdef0123456789abcdef"), "orphan");
    // A name the server never gives, which tidy must leave.
    test::write_file(dir_ / "screenshots" / "stray.txt", "junk");
    // The row stays but its file is gone.
    fs::remove(store->file_path(MediaKind::Video, lost->id));
    // A .part file left in the temporary folder.
    temp_file(*store, "half an upload");

    auto t = store->tidy();
    ASSERT_TRUE(t) << t.error().chain();
    EXPECT_EQ(t->orphan_files, 1u);
    EXPECT_EQ(t->missing_files, 1u);
    EXPECT_EQ(t->temp_files, 1u);
    EXPECT_TRUE(fs::is_empty(store->temp_dir()));
    EXPECT_TRUE(fs::exists(dir_ / "screenshots" / "stray.txt")) << "not a name the server gives";
    // tidy dropped the row whose file vanished.
    EXPECT_FALSE(store->find(MediaKind::Video, lost->id, kT0)->has_value());
    EXPECT_TRUE(store->find(MediaKind::Screenshot, kept->id, kT0)->has_value());
    auto s = store->stats(kT0);
    // No videos remain: the lost row is gone, and the orphan file was removed rather than given a
    // row.
    EXPECT_EQ(s->stored_videos, 0u);
}

// DATA_DIR set to a folder that already holds the user's files: only what the
// server names itself may go.
TEST_F(StoreTest, TidyRemovesOnlyTheServersOwnFiles) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const fs::path outside = dir_ / "outside.png";
    test::write_file(outside, "precious");
    struct Entry {
        const char* name;
        fs::path path;
        enum { File, Folder, Link } type;
        bool removed;
    };
    // Only regular files named by an exact item id with their kind's extension, or with .part in
    // tmp, are removed. A capitalised id, the other kind's extension, a second extension, a folder
    // or a symbolic link all stay.
    const Entry entries[] = {
        {"unfinished upload", dir_ / "tmp" / (id + ".part"), Entry::File, true},
        {"orphan screenshot", dir_ / "screenshots" / (id + ".png"), Entry::File, true},
        {"orphan video", dir_ / "videos" / (id + ".webm"), Entry::File, true},
        {"user's text file in tmp", dir_ / "tmp" / "notes.txt", Entry::File, false},
        {"user's folder in tmp", dir_ / "tmp" / "projects", Entry::Folder, false},
        {"photo with its own name", dir_ / "screenshots" / "holiday.png", Entry::File, false},
        {"id with capitals", dir_ / "screenshots" / "0123456789ABCDEF0123456789ABCDEF.png", Entry::File, false},
        {"video named like an id in screenshots", dir_ / "screenshots" / (id + ".webm"), Entry::File, false},
        {"id with a second extension", dir_ / "videos" / (id + ".webm.bak"), Entry::File, false},
        {"folder named like an item", dir_ / "videos" / "fedcba9876543210fedcba9876543210.webm", Entry::Folder, false},
        {"link named like an item", dir_ / "screenshots" / "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.png", Entry::Link, false},
    };
    for (const auto& e : entries) {
        if (e.type == Entry::Folder) {
            // Each folder gets a nested file so the test can check that nothing inside is touched.
            fs::create_directories(e.path / "2019");
            test::write_file(e.path / "2019" / "inside.jpg", "deep");
        } else if (e.type == Entry::Link) {
            fs::create_directories(e.path.parent_path());
            // The link points at the user's file outside, so removing through it would destroy
            // that file.
            fs::create_symlink(outside, e.path);
        } else {
            fs::create_directories(e.path.parent_path());
            test::write_file(e.path, "bytes");
        }
    }
    // The store opens over folders the test has already filled.
    auto store = open_store();
    auto t = store->tidy();
    ASSERT_TRUE(t) << t.error().chain();
    size_t kept = 0;
    for (const auto& e : entries) {
        // symlink_status checks the link itself, not its target.
        EXPECT_EQ(fs::exists(fs::symlink_status(e.path)), !e.removed) << e.name;
        if (e.type == Entry::Folder) {
            EXPECT_TRUE(fs::exists(e.path / "2019" / "inside.jpg")) << e.name;
        }
        if (!e.removed) {
            ++kept;
            EXPECT_NE(std::find(t->left_alone.begin(), t->left_alone.end(), e.path), t->left_alone.end())
                << e.name << ": what stays is reported";
        }
    }
    // left_alone lists exactly the kept entries and nothing more.
    EXPECT_EQ(t->left_alone.size(), kept);
    EXPECT_EQ(t->temp_files, 1u);
    // The orphan screenshot and the orphan video.
    EXPECT_EQ(t->orphan_files, 2u);
    EXPECT_EQ(test::read_file(outside), "precious");
}

TEST_F(StoreTest, FailedMoveLeavesNoRow) {
    auto store = open_store();
    // No file exists at this path, so moving it into place fails.
    auto r = store->add(MediaKind::Screenshot, store->temp_dir() / "never-written.part", 4, kT0, 100s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().chain().find("move file into place"), std::string::npos) << r.error().chain();
    auto s = store->stats(kT0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stored_screenshots, 0u);
    // Neither a row nor a file follows a failed move.
    EXPECT_TRUE(fs::is_empty(dir_ / "screenshots"));
}

// Uploads arriving together share a commit: a failed one among them must not take
// the others' rows or files down, nor leave a row of its own.
TEST_F(StoreTest, ConcurrentAddsCommitTogetherAndFailAlone) {
    auto store = open_store();
    // 12 threads make 10 adds each, and an add uses a missing file when (t + i) % 3 is 0. That is
    // 4 of 10 for threads 0, 3, 6 and 9 and 3 of 10 for the rest, so 40 of 120 fail and 80
    // succeed.
    constexpr int kThreads = 12;
    constexpr int kEach = 10;
    struct Outcome {
        bool good;  // the file existed
        Result<StoredItem> item;
    };
    // Each thread pushes only to its own inner vector, so no vector is shared between threads.
    std::vector<std::vector<Outcome>> outcomes(kThreads);
    {
        // The jthreads join when this block ends, before the outcomes are read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    const bool good = (t + i) % 3 != 0;
                    const std::string body = "png-" + std::to_string(t) + "-" + std::to_string(i);
                    // All failing adds name the same never-written path.
                    fs::path temp = good ? temp_file(*store, body) : store->temp_dir() / "never-written.part";
                    outcomes[t].push_back({good, store->add(MediaKind::Screenshot, temp, body.size(), kT0, 30s)});
                }
            });
        }
    }
    uint64_t good = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const auto& o = outcomes[t][i];
            // Each add must succeed exactly when its file existed.
            ASSERT_EQ(o.item.has_value(), o.good) << t << "/" << i;
            if (!o.good) {
                EXPECT_NE(o.item.error().chain().find("move file into place"), std::string::npos);
                continue;
            }
            ++good;
            EXPECT_EQ(test::read_file(store->file_path(MediaKind::Screenshot, o.item->id)),
                      "png-" + std::to_string(t) + "-" + std::to_string(i));
            auto f = store->find(MediaKind::Screenshot, o.item->id, kT0);
            ASSERT_TRUE(f);
            EXPECT_TRUE(f->has_value());
        }
    }
    auto s = store->stats(kT0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stored_screenshots, good);
    // Rows and files agree after a restart too: nothing for tidying to mend.
    store.reset();
    store = open_store();
    auto t = store->tidy();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->orphan_files, 0u);
    EXPECT_EQ(t->missing_files, 0u);
}

// Rows committed (to the write-ahead log) in the database file itself, read from a
// copy of that file alone; -1 while the copy cannot be read (caught mid-write).
int64_t rows_in_database_file(const fs::path& db, const fs::path& copy) {
    std::error_code ec;
    // Copies only the main database file, not the log beside it, so only rows already copied back
    // from the log are visible.
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return -1;
    sqlite3* c = nullptr;
    int64_t rows = -1;
    if (sqlite3_open_v2(copy.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(c, "SELECT count(*) FROM items", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            rows = sqlite3_column_int64(q, 0);
        // sqlite3_finalize accepts the null statement left when prepare fails.
        sqlite3_finalize(q);
    }
    // The handle is closed even when opening fails, and sqlite3_close accepts a null handle.
    sqlite3_close(c);
    return rows;
}

// The log is copied back into the database while the server runs (off the commits'
// path), not only when it closes: otherwise the log grows without end.
TEST_F(StoreTest, CommittedRowsReachTheDatabaseFileWhileTheStoreRuns) {
    auto store = open_store();
    const fs::path copy = dir_ / "copy.sqlite3";
    int added = 0;
    int64_t rows = 0;
    // A few pages of log per commit: a checkpoint is due after some hundreds.
    while (rows <= 0 && added < 5000) {
        for (int i = 0; i < 100; ++i, ++added) {
            auto item = store->add(MediaKind::Screenshot, temp_file(*store, "png"), 3, kT0, 30s);
            ASSERT_TRUE(item) << item.error().chain();
        }
        rows = rows_in_database_file(dir_ / "items.sqlite3", copy);
    }
    EXPECT_GT(rows, 0) << "after " << added << " uploads";
}

}  // namespace
}  // namespace zt::server
