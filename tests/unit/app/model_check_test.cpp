/*
 * Checks how check_model_file picks a model name from a folder, the selected name and an optional
 * recommended name. Each table Case builds a temporary models folder, or leaves it absent, fills
 * it with files or folders, and compares the returned name. The cases show that the selected name
 * wins when present, that otherwise a file ending in lower-case .bin is taken, and that the
 * recommendation or the selection stands when there is none. A separate test ties the choice among
 * several .bin files to the order in which readdir lists them.
 */
#include "app/model_check.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    std::vector<std::string> files;  // a trailing "/" makes a folder
    // When false the models folder is never created, so such cases list no files, since writing
    // into it would fail.
    bool dir_exists;
    std::string selected;
    // nullopt means there is no recommendation, which lets the selected name stand in an empty
    // folder.
    std::optional<std::string> recommended;
    std::string expected;
};

class ModelCheck : public ::testing::TestWithParam<Case> {};

TEST_P(ModelCheck, PicksTheModelFile) {
    const Case& c = GetParam();
    test::TempDir tmp;
    const fs::path models = tmp / "models";
    if (c.dir_exists) fs::create_directory(models);
    for (const auto& f : c.files) {
        // The trailing slash is stripped to make a directory, so "folder.bin/" checks that a
        // directory with a .bin name is not taken as a model.
        if (f.ends_with('/'))
            fs::create_directory(models / f.substr(0, f.size() - 1));
        else
            test::write_file(models / f, "x");
    }
    EXPECT_EQ(check_model_file(models, c.selected, c.recommended), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelCheck,
    ::testing::Values(
        Case{"selected_present_wins", {"a.bin", "mine.bin"}, true, "mine.bin", "rec.bin", "mine.bin"},
        Case{"selected_present_even_without_bin_extension",
             {"custom.model"},
             true,
             "custom.model",
             "rec.bin",
             "custom.model"},
        Case{"upper_case_extension_never_qualifies", {"b.bin", "a.BIN"}, true, "gone.bin", "rec.bin", "b.bin"},
        Case{"missing_folder_keeps_selection", {}, false, "gone.bin", "rec.bin", "gone.bin"},
        Case{"empty_folder_takes_recommendation", {}, true, "gone.bin", "rec.bin", "rec.bin"},
        Case{"empty_folder_without_recommendation_keeps_selection", {}, true, "gone.bin", std::nullopt, "gone.bin"},
        Case{"near_misses_fall_through_to_recommendation",
             {"x.BIN", "model.bin.part", ".bin", "readme.txt", "folder.bin/", "bin"},
             true,
             "gone.bin",
             "rec.bin",
             "rec.bin"},
        Case{"double_extension_counts_by_last_part",
             {"whisper.q5.bin", "notes.txt"},
             true,
             "gone.bin",
             std::nullopt,
             "whisper.q5.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

// With several candidates the first in the folder's own listing order wins, not
// the alphabetically first.
TEST(ModelCheckOrder, FollowsDirectoryListingOrder) {
    test::TempDir tmp;
    for (const char* f : {"m1.bin", "m2.bin", "m3.bin", "m4.bin", "m5.bin", "m6.bin"}) test::write_file(tmp / f, "x");
    std::string first;
    // The temporary folder's name is plain ASCII, which the narrow call takes on Windows too.
    DIR* d = ::opendir(tmp.path().string().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) {
        if (std::string(e->d_name).ends_with(".bin")) {
            first = e->d_name;
            break;
        }
    }
    ::closedir(d);
    // Here the candidates sit in the temporary folder itself, and gone.bin is absent, so the first
    // .bin that readdir returned must win over rec.bin.
    EXPECT_EQ(check_model_file(tmp.path(), "gone.bin", "rec.bin"), first);
}

}  // namespace
}  // namespace zt
