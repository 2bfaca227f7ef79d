// The decisions around opening the engine that need no model.
#include <gtest/gtest.h>

#include "stt/whisper_engine.h"
#include "support/temp_dir.h"

namespace zt {
namespace {

// device_label gives CPU whenever the flag is false, whatever the name. Otherwise it prefixes the
// name after collapsing each run of spaces, tabs or newlines into one space and trimming the ends,
// and an empty name leaves only the prefix.
TEST(DeviceLabel, Table) {
    const std::tuple<bool, const char*, const char*> cases[] = {
        {false, "NVIDIA GeForce RTX 3050", "CPU"},
        {true, "NVIDIA GeForce RTX 3050", "GPU: NVIDIA GeForce RTX 3050"},
        {true, "  AMD   Radeon\tRX\n6600  ", "GPU: AMD Radeon RX 6600"},
        {true, "", "GPU: "},
    };
    for (auto [gpu, name, label] : cases) EXPECT_EQ(device_label(gpu, name), label) << name;
}

// Auto maps to a null code rather than a string, while its display name covers both languages.
TEST(Language, CodesAndNames) {
    EXPECT_EQ(language_code(WhisperLanguage::Auto), nullptr);
    EXPECT_STREQ(language_code(WhisperLanguage::Russian), "ru");
    EXPECT_STREQ(language_code(WhisperLanguage::English), "en");
    EXPECT_EQ(language_display_name(WhisperLanguage::Auto), "Авто (RU + EN)");
    EXPECT_EQ(language_display_name(WhisperLanguage::Russian), "Русский (ru)");
    EXPECT_EQ(language_display_name(WhisperLanguage::English), "English (en)");
}

// choose_gpu keeps the selected index only if a listed GPU has it, otherwise it takes the first
// listed entry (index 1 here, not 0). With no GPUs it returns index 0 and the placeholder "GPU
// #0", whatever was selected.
TEST(GpuChoice, SelectedListedFirstOrPlaceholder) {
    const std::vector<GpuInfo> gpus{{"NVIDIA", 4096, 1004096, 1, true}, {"Intel UHD", 128, 128, 0, false}};
    const std::tuple<std::optional<int>, int, const char*> cases[] = {
        {std::nullopt, 1, "NVIDIA"}, {0, 0, "Intel UHD"}, {5, 1, "NVIDIA"},  // no longer present: the first listed
    };
    for (auto [sel, index, name] : cases) {
        const GpuChoice c = choose_gpu(gpus, sel);
        EXPECT_EQ(c.index, index);
        EXPECT_EQ(c.name, name);
    }
    const GpuChoice none = choose_gpu({}, 3);
    EXPECT_EQ(none.index, 0);
    EXPECT_EQ(none.name, "GPU #0");
}

// An explicit Gpu or Cpu preference wins regardless of the hardware flag, and only Auto follows
// it.
TEST(GpuChoice, WantedByPreference) {
    EXPECT_TRUE(gpu_wanted(ComputePreference::Gpu, false));
    EXPECT_FALSE(gpu_wanted(ComputePreference::Cpu, true));
    EXPECT_TRUE(gpu_wanted(ComputePreference::Auto, true));
    EXPECT_FALSE(gpu_wanted(ComputePreference::Auto, false));
}

// The selected file wins when it exists. Otherwise another file in the folder ending in lowercase
// ".bin" is used, while a ".part" download, an upper-case ".BIN" and a file named just "bin" do
// not count, and a missing folder yields nothing.
TEST(ResolveModelPath, SelectedThenFirstBinFile) {
    test::TempDir dir;
    EXPECT_FALSE(resolve_model_path(dir / "ggml-small-q5_1.bin", dir.path()));
    EXPECT_FALSE(resolve_model_path(dir / "x.bin", dir / "missing"));
    test::write_file(dir / "ggml-small-q5_1.bin.part", "half");
    test::write_file(dir / "notes.BIN", "x");
    test::write_file(dir / "bin", "x");
    EXPECT_FALSE(resolve_model_path(dir / "ggml-small-q5_1.bin", dir.path()));
    test::write_file(dir / "other.bin", "x");
    EXPECT_EQ(resolve_model_path(dir / "ggml-small-q5_1.bin", dir.path()), dir / "other.bin");
    test::write_file(dir / "ggml-small-q5_1.bin", "x");
    EXPECT_EQ(resolve_model_path(dir / "ggml-small-q5_1.bin", dir.path()), dir / "ggml-small-q5_1.bin");
}

}  // namespace
}  // namespace zt
