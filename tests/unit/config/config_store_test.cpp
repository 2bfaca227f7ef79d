/*
 * Checks where the config lives and how it is loaded and saved. The ConfigStoreTest fixture points
 * HOME and the XDG folder variables at a fresh temporary directory, so config_path,
 * default_config, load_config, save_config and add_history_entry all work inside it. The tests
 * cover the defaults being written when the file is missing, a readable file being left untouched,
 * broken files being kept as "config.toml.broken-" backups and replaced by defaults, owner-only
 * atomic saves with no leftover temporaries, errors that name the failing step, and the history
 * cap of 200.
 */
#include "app/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/config_toml.h"
#include "support/temp_dir.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Points every per-user folder at a fresh temporary home.
class ConfigStoreTest : public ::testing::Test {
protected:
    // home is declared first because members are initialised in declaration order and the
    // ScopedEnv members below read its path.
    test::TempDir home;
    test::ScopedEnv env_home{"HOME", home.path().string()};
    test::ScopedEnv env_config{"XDG_CONFIG_HOME", (home / "cfg").string()};
    test::ScopedEnv env_data{"XDG_DATA_HOME", (home / "data").string()};
    test::ScopedEnv env_videos{"XDG_VIDEOS_DIR", (home / "Videos").string()};

    fs::path file() const { return home / "cfg/Zorvik/Zorvik_Tavolin/config/config.toml"; }

    // Lists the backups that load_config left beside the config file. These are found by their
    // "config.toml.broken-" name prefix.
    std::vector<fs::path> backups() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(file().parent_path())) {
            if (e.path().filename().string().starts_with("config.toml.broken-")) out.push_back(e.path());
        }
        return out;
    }

    // Only the permission bits are compared, and they must be exactly 0600, which means read and
    // write for the owner only.
    void expect_owner_only(const fs::path& p) const {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }

    // Any name in the config folder that contains ".tmp-" counts as a temporary that a save left
    // behind.
    void expect_no_temporaries() const {
        for (const auto& e : fs::directory_iterator(file().parent_path())) {
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
        }
    }
};

TEST_F(ConfigStoreTest, LocationsFollowTheUserFolders) {
    EXPECT_EQ(config_path(), file());
    AppConfig d = default_config();
    // The videos folder comes from XDG_VIDEOS_DIR and the models folder from XDG_DATA_HOME.
    EXPECT_EQ(d.save_videos_dir, home / "Videos/Zorvik_Tavolin");
    EXPECT_EQ(d.models_dir, home / "data/Zorvik/Zorvik_Tavolin/data/models");
}

TEST_F(ConfigStoreTest, MissingFileGivesDefaultsAndWritesThem) {
    AppConfig c = load_config();
    EXPECT_EQ(c, default_config());
    ASSERT_TRUE(fs::exists(file()));
    expect_owner_only(file());
    std::string text = read_file(file());
    // The written defaults leave out selected_gpu_index and the history table, while the listed
    // keys must appear with their default values.
    EXPECT_EQ(text.find("selected_gpu_index"), std::string::npos);
    EXPECT_EQ(text.find("[[history]]"), std::string::npos);
    for (const char* key :
         {"server_url = \"http://your-server-ip:8080\"", "api_key = \"put-own-api-token-in\"", "record_fps = 20",
          "ai_denoise_strength = 0.75", "compute_preference = \"Auto\"", "selected_model = \"ggml-small-q5_1.bin\"",
          "screenshot_area = \"Ctrl+Shift+S\"", "transcribe = \"Ctrl+Shift+T\""}) {
        EXPECT_NE(text.find(key), std::string::npos) << key;
    }
    // Loading also creates the videos and models folders.
    EXPECT_TRUE(fs::is_directory(c.save_videos_dir));
    EXPECT_TRUE(fs::is_directory(c.models_dir));
    EXPECT_TRUE(backups().empty());
}

TEST_F(ConfigStoreTest, UsableFileIsNotRewrittenAtLoad) {
    fs::create_directories(file().parent_path());
    write_file(file(), "record_fps = 30\n");
    auto before = fs::last_write_time(file());
    AppConfig c = load_config();
    EXPECT_EQ(c.record_fps, 30u);
    EXPECT_EQ(c.api_key, "put-own-api-token-in");
    EXPECT_EQ(read_file(file()), "record_fps = 30\n");
    // The text and the modification time are both unchanged, so the missing keys were filled from
    // defaults in memory only.
    EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(ConfigStoreTest, BrokenFileIsKeptAsBackupAndReplacedByDefaults) {
    // The broken inputs are a syntax error, an unknown enum value, nan, inf, a history entry with
    // only an id and a kind, and an api_key with invalid UTF-8.
    const std::string broken_files[] = {
        "record_fps = [\n",
        "compute_preference = \"Turbo\"\n",
        "ai_denoise_strength = nan\n",
        "ai_denoise_strength = inf\n",
        "[[history]]\nid = \"a\"\nkind = \"video\"\n",
        std::string("api_key = \"\xc3\x28\"\n"),
    };
    for (const auto& content : broken_files) {
        // Each case starts from an empty folder, so exactly one backup is expected and it must
        // hold the broken text byte for byte.
        fs::remove_all(file().parent_path());
        fs::create_directories(file().parent_path());
        write_file(file(), content);
        AppConfig c = load_config();
        EXPECT_EQ(c, default_config()) << content;
        auto kept = backups();
        ASSERT_EQ(kept.size(), 1u) << content;
        EXPECT_EQ(read_file(kept[0]), content);
        expect_owner_only(kept[0]);
        // The replacement file must itself parse back to the defaults.
        auto reread = parse_config_toml(read_file(file()), default_config());
        ASSERT_TRUE(reread) << content;
        EXPECT_EQ(*reread, default_config());
    }
}

TEST_F(ConfigStoreTest, SaveReplacesAtomicallyWithOwnerOnlyMode) {
    AppConfig c = default_config();
    c.api_key = "secret-key";
    ASSERT_TRUE(save_config(c));
    c.record_fps = 25;
    // The second save replaces the first. The reread shows both the changed fps and the key kept
    // from before.
    ASSERT_TRUE(save_config(c));
    expect_owner_only(file());
    expect_no_temporaries();
    auto reread = parse_config_toml(read_file(file()), default_config());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->record_fps, 25u);
    EXPECT_EQ(reread->api_key, "secret-key");
}

TEST_F(ConfigStoreTest, SaveErrorsNameTheFailingStep) {
    AppConfig c = default_config();
    // A file where the config folder should be.
    fs::create_directories(home / "cfg/Zorvik");
    // A regular file at the app's config folder path makes folder creation fail first. It is
    // removed afterwards so that the next case reaches a later step.
    write_file(home / "cfg/Zorvik/Zorvik_Tavolin", "x");
    auto r = save_config(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "create config dir");
    fs::remove(home / "cfg/Zorvik/Zorvik_Tavolin");

    // A folder where config.toml should be: the rename cannot replace it.
    fs::create_directories(file());
    r = save_config(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "write config.toml");
    expect_no_temporaries();
    fs::remove(file());

    // A byte that is not valid UTF-8 in a path makes the save fail before any write, at the
    // serialise step.
    c.models_dir = home / "bad\xff";
    r = save_config(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "serialize config");
}

TEST_F(ConfigStoreTest, UncreatableVideosFolderDoesNotBlockTheSave) {
    AppConfig c = default_config();
    write_file(home / "blocker", "x");
    // The videos folder would have to be made under a regular file, which is impossible, yet the
    // config file is still saved.
    c.save_videos_dir = home / "blocker/videos";
    ASSERT_TRUE(save_config(c));
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(ConfigStoreTest, HistoryKeepsTheNewest200) {
    AppConfig c = default_config();
    auto t0 = utc_now();
    for (int i = 0; i < 201; ++i) {
        c.history.insert(
            c.history.begin(),
            HistoryEntry{std::to_string(i), MediaKind::Screenshot, {}, {}, {}, t0 + std::chrono::seconds(i), {}});
    }
    // After inserting 201 entries newest-first, resizing drops the oldest ("0"), leaving ids 200
    // down to 1.
    c.history.resize(200);  // 200 .. 1, newest first
    // Adding "new" puts it in front and drops the oldest, "1", so "2" becomes the last entry. The
    // reread below shows that this call also writes the file.
    add_history_entry(c, HistoryEntry{"new", MediaKind::Video, {}, {}, {}, t0 + std::chrono::hours(1), {}});
    ASSERT_EQ(c.history.size(), 200u);
    EXPECT_EQ(c.history.front().id, "new");
    EXPECT_EQ(c.history[1].id, "200");
    EXPECT_EQ(c.history.back().id, "2");
    auto reread = parse_config_toml(read_file(file()), default_config());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->history.size(), 200u);
    EXPECT_EQ(reread->history.front().id, "new");
}

}  // namespace
}  // namespace zt
