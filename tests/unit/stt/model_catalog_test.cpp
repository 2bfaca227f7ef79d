/*
 * Checks the fixed catalog of five downloadable models: their display order, labels, size texts
 * and download addresses. Each address is built from a base that an environment variable can
 * override. The tests also cover lookup by exact file name and the rule that a model counts as
 * present only when its final file exists.
 */
#include "stt/model_catalog.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zt {
namespace {

TEST(ModelCatalog, FiveEntriesInDisplayOrder) {
    // With the variable held unset for this scope, every address is the built-in base followed by
    // /resolve/main/ and the file name.
    test::ScopedEnv env("ZORVIK_MODEL_BASE_URL", std::nullopt);
    const auto c = model_catalog();
    ASSERT_EQ(c.size(), 5u);
    const char* names[] = {"ggml-tiny-q5_1.bin", "ggml-base-q5_1.bin", "ggml-small-q5_1.bin", "ggml-medium-q5_0.bin",
                           "ggml-large-v3-turbo-q5_0.bin"};
    const char* labels[] = {"Слабая", "Средняя", "Оптимальная", "Точная", "Максимальная"};
    const char* sizes[] = {"32 МБ", "60 МБ", "190 МБ", "539 МБ", "574 МБ"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(c[i].file_name, names[i]);
        EXPECT_EQ(c[i].label, labels[i]);
        EXPECT_EQ(c[i].size, sizes[i]);
        EXPECT_FALSE(c[i].description.empty());
        EXPECT_EQ(c[i].url, std::string("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/") + names[i]);
    }
    EXPECT_EQ(c[4].description, "Лучшее качество распознавания, рекомендуется для GPU");
}

TEST(ModelCatalog, BaseAddressOverride) {
    // A trailing slash on the override is dropped before /resolve/main/ is appended, so both forms
    // give the same address. The variable is set anew on each pass and both calls follow it, so
    // the base is not fixed once.
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080/mirror", "http://127.0.0.1:8080/mirror/resolve/main/ggml-base-q5_1.bin"},
        {"http://127.0.0.1:8080/mirror/", "http://127.0.0.1:8080/mirror/resolve/main/ggml-base-q5_1.bin"},
    };
    for (auto [base, url] : cases) {
        test::ScopedEnv env("ZORVIK_MODEL_BASE_URL", base);
        EXPECT_EQ(model_by_file_name("ggml-base-q5_1.bin")->url, url);
        EXPECT_EQ(model_catalog()[1].url, url);
    }
}

TEST(ModelCatalog, LookupByExactFileName) {
    EXPECT_EQ(model_by_file_name("ggml-small-q5_1.bin")->label, "Оптимальная");
    // Matching is exact and case-sensitive: a missing extension, upper case or a ".part" suffix
    // finds nothing, and neither does an empty name.
    for (const char* name : {"", "ggml-small-q5_1", "GGML-SMALL-Q5_1.BIN", "ggml-small-q5_1.bin.part"}) {
        EXPECT_FALSE(model_by_file_name(name)) << name;
    }
}

// Only the final file name counts, so a ".part" file beside it is ignored. Even an empty final
// file makes the model present, so its size is not checked.
TEST(ModelCatalog, PresentOnlyWhenTheFinalFileExists) {
    test::TempDir dir;
    const ModelInfo m = *model_by_file_name("ggml-small-q5_1.bin");
    EXPECT_FALSE(model_present(dir.path(), m));
    EXPECT_FALSE(model_present(dir / "missing", m));
    test::write_file(dir / "ggml-small-q5_1.bin.part", "half");
    EXPECT_FALSE(model_present(dir.path(), m));
    test::write_file(dir / "ggml-small-q5_1.bin", "");
    EXPECT_TRUE(model_present(dir.path(), m));
}

}  // namespace
}  // namespace zt
