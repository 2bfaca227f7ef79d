// The home, settings and history pages of the real program: clicked through with
// xdotool under a private X server; outcomes read back from config.toml, the
// clipboard (xclip), the models folder and the program's own widget report.
// Pictures of every page land in the build folder to be looked at.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <fstream>
#include <regex>
#include <thread>

#include "app/config_store.h"
#include "common/png_encoder.h"
#include "program_ui.h"
#include "storage/server_client.h"
#include "support/headless_desktop.h"
#include "support/http_probe.h"
#include "support/pulse_server.h"
#include "support/scripted_http_server.h"
#include "support/storage_server.h"
#include "support/temp_dir.h"
#include "ui/history_page.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProgramUi;
using test::Widget;

constexpr auto kSettle = 30s;  // a shared machine with software OpenGL

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const auto& desktop = test::install_headless_desktop({.width = 1280, .height = 900});

class Pages : public ::testing::Test {
protected:
    std::unique_ptr<ProgramUi> start(std::map<std::string, std::optional<std::string>> env = {}) {
        return std::make_unique<ProgramUi>(desktop.display(), root_.path(), std::move(env));
    }
    fs::path config_file() const { return root_ / "config" / "Zorvik" / "Zorvik_Tavolin" / "config" / "config.toml"; }
    toml::table config() const { return toml::parse_file(config_file().string()); }

    static bool has_text(ProgramUi& ui, const std::string& name, const std::string& text,
                         std::chrono::milliseconds timeout = kSettle) {
        return ui.wait_widget(name, timeout, [&](const Widget& w) { return w.text == text; });
    }
    static bool text_starts(ProgramUi& ui, const std::string& name, const std::string& start,
                            std::chrono::milliseconds timeout = kSettle) {
        return ui.wait_widget(name, timeout, [&](const Widget& w) { return w.text.starts_with(start); });
    }
    void save_and_wait(ProgramUi& ui) {
        const auto before = fs::exists(config_file()) ? fs::last_write_time(config_file()) : fs::file_time_type{};
        ui.click("settings.save");
        // The status may still read the same from an earlier save: the file tells.
        ASSERT_TRUE(test::wait_until(
            [&] { return fs::exists(config_file()) && fs::last_write_time(config_file()) != before; }, kSettle))
            << ui.output();
        ASSERT_TRUE(text_starts(ui, "status.text", "Настройки сохранены.")) << ui.output();
    }

    test::TempDir root_;
};

TEST_F(Pages, AddressFpsAndKeySurviveARestart) {
    std::string first_key;
    {
        auto ui = start();
        ui->save_screenshot("page_home.png");
        ui->open_tab("settings");
        ui->paste_into("settings.server_url", "http://192.0.2.10:9000");
        ui->paste_into("settings.fps", "25", true);  // ctrl+click makes the slider a text field
        ui->click("settings.generate_key");
        save_and_wait(*ui);
        auto c = config();
        EXPECT_EQ(c["server_url"].value_or(std::string()), "http://192.0.2.10:9000");
        EXPECT_EQ(c["record_fps"].value_or(0), 25);
        first_key = c["api_key"].value_or(std::string());
        EXPECT_TRUE(std::regex_match(first_key, std::regex("zorvik_[0-9a-f]{24}"))) << first_key << ui->output();

        ui->click("settings.generate_key");
        save_and_wait(*ui);
        const std::string second_key = config()["api_key"].value_or(std::string());
        EXPECT_TRUE(std::regex_match(second_key, std::regex("zorvik_[0-9a-f]{24}"))) << second_key;
        EXPECT_NE(second_key, first_key);
        first_key = second_key;

        ui->click("settings.guide");
        ASSERT_TRUE(ui->wait_widget("settings.guide_text", kSettle));
        ui->save_screenshot("page_settings.png");
        ui->click("settings.copy_guide");
        ASSERT_TRUE(has_text(*ui, "status.text", "Команды скопированы в буфер обмена."));
        const std::string guide = ui->clipboard();
        EXPECT_NE(guide.find("PUBLIC_BASE_URL=http://192.0.2.10:9000\n"), std::string::npos) << guide;
        EXPECT_NE(guide.find("BREVANT_API_KEY=" + first_key + "\n"), std::string::npos);
        ui->click("settings.guide_variant.2");
        ui->click("settings.copy_guide");
        EXPECT_TRUE(
            test::wait_until([&] { return ui->clipboard().find("server_name") != std::string::npos; }, kSettle));
        EXPECT_EQ(ui->clipboard().find("192.0.2.10"), std::string::npos);

        ui->process().terminate();
    }
    // A fresh start reads them back: saving again without a change keeps them.
    auto ui = start();
    ui->open_tab("settings");
    save_and_wait(*ui);
    auto c = config();
    EXPECT_EQ(c["server_url"].value_or(std::string()), "http://192.0.2.10:9000");
    EXPECT_EQ(c["record_fps"].value_or(0), 25);
    EXPECT_EQ(c["api_key"].value_or(std::string()), first_key);
}

// The full-screen screenshot slot: its action needs neither sound nor a dialog.
TEST_F(Pages, AppliedHotkeyWorksAndTheOldOneIsReleased) {
    auto ui = start();
    ui->open_tab("settings");
    ui->paste_into("settings.hotkey.1", "Ctrl+Alt+J");
    ui->click("settings.apply_hotkeys");
    ASSERT_TRUE(has_text(*ui, "status.text", "Горячие клавиши обновлены и активны.")) << ui->output();
    EXPECT_EQ(config()["hotkeys"]["screenshot_full"].value_or(std::string()), "Ctrl+Alt+J") << ui->output();

    auto dispatched = [&] {
        const std::string out = ui->process().stdout_text();
        std::size_t n = 0;
        for (auto p = out.find("action=screenshot_full"); p != std::string::npos;
             p = out.find("action=screenshot_full", p + 1)) {
            ++n;
        }
        return n;
    };
    ui->key("ctrl+alt+j");
    ASSERT_TRUE(test::wait_until([&] { return dispatched() == 1; }, 10s)) << ui->output();
    // The old combination goes first; the dispatcher handles keys in order, so
    // once the second new press is in, the old one has had its chance.
    ui->key("ctrl+shift+f");
    ui->key("ctrl+alt+j");
    ASSERT_TRUE(test::wait_until([&] { return dispatched() >= 2; }, 10s));
    EXPECT_EQ(dispatched(), 2u) << "the released Ctrl+Shift+F still acts";

    ui->open_tab("settings");  // the screenshots opened the editor
    ui->click("settings.reset_hotkeys");
    ASSERT_TRUE(test::wait_until(
        [&] { return config()["hotkeys"]["screenshot_full"].value_or(std::string()) == "Ctrl+Shift+F"; }, kSettle))
        << ui->output();
}

TEST_F(Pages, ModelDownloadsWithProgressAndTheSpeedTestRunsOnIt) {
    test::ScriptedHttpServer models;
    const std::string tiny = read(ZT_TINY_MODEL);
    ASSERT_GT(tiny.size(), 1u << 20);
    // Slow enough to watch the bar move: 64 KiB pieces, 25 ms apart.
    models.set("/resolve/main/ggml-tiny-q5_1.bin", {.body = tiny, .pause = 40ms});
    models.set("/resolve/main/ggml-base-q5_1.bin", {.status = 404, .body = "no"});
    auto ui = start({{"ZORVIK_MODEL_BASE_URL", models.base_url()}});
    ui->open_tab("settings");
    const fs::path models_dir = config()["models_dir"].value_or(std::string());
    ASSERT_FALSE(models_dir.empty());

    ui->click("settings.download.ggml-base-q5_1.bin");
    ASSERT_TRUE(has_text(*ui, "settings.download_status", "Ошибка скачивания: HTTP 404 Not Found")) << ui->output();
    EXPECT_FALSE(fs::exists(models_dir / "ggml-base-q5_1.bin"));

    // The bar appears under the list: bring the end of the list into view first.
    ASSERT_TRUE(ui->scroll_into_view("settings.reset_hotkeys"));
    ui->click("settings.download.ggml-tiny-q5_1.bin");
    ASSERT_TRUE(ui->wait_widget("settings.download_progress", kSettle, [](const Widget& w) { return w.visible; }))
        << ui->output();
    // The bar's cyan part grows while the file comes in.
    const Widget bar = *ui->widget("settings.download_progress");
    auto filled = [&] {
        const auto row = ui->screenshot(bar.x, bar.y + bar.h / 2, bar.w, 1);
        int n = 0;
        for (std::size_t i = 0; i + 2 < row.rgb.size(); i += 3) {
            n += row.rgb[i] < 60 && row.rgb[i + 1] > 150 && row.rgb[i + 2] > 200;
        }
        return n;
    };
    std::vector<int> seen;
    ui->save_screenshot("page_settings_download.png");
    test::wait_until(
        [&] {
            seen.push_back(filled());
            return ui->widget("settings.download_status").has_value() &&
                   ui->widget("settings.download_status")->text.starts_with("Модель готова");
        },
        60s);
    const fs::path model = models_dir / "ggml-tiny-q5_1.bin";
    ASSERT_TRUE(has_text(*ui, "settings.download_status", "Модель готова: " + model.string())) << ui->output();
    EXPECT_EQ(read(model), tiny);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_LT(*std::min_element(seen.begin(), seen.end()), *std::max_element(seen.begin(), seen.end()))
        << "the bar never moved";
    EXPECT_TRUE(ui->wait_widget("settings.model_present.ggml-tiny-q5_1.bin", kSettle));

    ui->click("settings.model.ggml-tiny-q5_1.bin");
    ui->click("settings.compute_cpu");
    ui->click("settings.benchmark");
    ASSERT_TRUE(text_starts(*ui, "settings.benchmark_result", "CPU работает! Загрузка модели: ", 180s)) << ui->output();
    EXPECT_TRUE(text_starts(*ui, "status.text", "CPU работает!"));
}

TEST_F(Pages, HistoryShowsTheUploadAndCopiesItsLink) {
    test::TempDir server_root;
    test::StorageServer server(server_root.path() / "data");
    ASSERT_TRUE(server.start()) << server.log();
    // A screenshot on the real server, remembered in the history as an upload is.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 40 * 30; ++i) rgba.insert(rgba.end(), {std::uint8_t(i * 7), std::uint8_t(i), 200, 255});
    const std::vector<std::uint8_t> image = *encode_png(40, 30, rgba);
    auto client = build_client(server.base_url(), test::kTestApiKey);
    ASSERT_TRUE(client.has_value());
    auto uploaded = upload_screenshot(*client, image);
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error().chain();

    AppConfig cfg;
    HistoryEntry shot{uploaded->id, MediaKind::Screenshot, uploaded->url,       std::nullopt,
                      std::nullopt, uploaded->created_at,  uploaded->expires_at};
    HistoryEntry video{"101500",
                       MediaKind::Video,
                       std::nullopt,
                       root_ / "home" / "video.webm",
                       root_ / "home" / "gone_transcript.txt",
                       uploaded->created_at,
                       std::nullopt};
    cfg.history = {shot, video};
    {
        test::ScopedEnv config_home("XDG_CONFIG_HOME", (root_ / "config").string());
        ASSERT_TRUE(save_config(cfg));
    }
    auto ui = start({{"TZ", "<+03>-3"}});
    ui->open_tab("history");
    // The same zone here, for the expected text; put back when the test ends
    // (the reset is declared first so that it runs after the variable is restored).
    struct ZoneReset {
        ~ZoneReset() { tzset(); }
    } zone_reset;
    test::ScopedEnv zone("TZ", "<+03>-3");
    tzset();
    ASSERT_TRUE(has_text(*ui, "history.0.expires", ui::history_expiry_text(uploaded->expires_at)));
    ui->save_screenshot("page_history.png");
    // The local recording: its file, no link, no transcript (the file is gone).
    EXPECT_TRUE(ui->wait_widget("history.1.open_file", kSettle));
    EXPECT_FALSE(ui->widget("history.1.copy_link"));
    EXPECT_FALSE(ui->widget("history.1.transcript"));
    EXPECT_FALSE(ui->widget("history.1.expires"));

    ui->click("history.0.copy_link");
    ASSERT_TRUE(has_text(*ui, "status.text", "Скопировано: " + uploaded->url));
    EXPECT_EQ(ui->clipboard(), uploaded->url);
    const auto fetched = test::http_get(ui->clipboard());
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, std::string(image.begin(), image.end()));
}

// The whole road of a screenshot: full-screen hotkey, the editor's upload to the
// real server, the entry in the history, its link on the clipboard, the same PNG back.
TEST_F(Pages, EditorUploadShowsInHistoryAndItsLinkFetchesThePicture) {
    test::TempDir server_root;
    test::StorageServer server(server_root.path() / "data");
    ASSERT_TRUE(server.start()) << server.log();
    AppConfig cfg;
    cfg.server_url = server.base_url();
    cfg.api_key = test::kTestApiKey;
    cfg.auto_copy_link = false;  // the history's button puts it there
    {
        test::ScopedEnv config_home("XDG_CONFIG_HOME", (root_ / "config").string());
        ASSERT_TRUE(save_config(cfg));
    }
    auto ui = start();
    ui->key("ctrl+shift+f");
    ASSERT_TRUE(ui->wait_widget("editor.upload", kSettle, [](const Widget& w) { return w.visible; })) << ui->output();
    ui->click("editor.upload");
    ui->show_window();  // the editor hides the window as the upload starts
    ASSERT_TRUE(text_starts(*ui, "status.text", "Скриншот загружен (30 дн.)")) << ui->output();
    ui->open_tab("history");
    const auto expires = parse_rfc3339(config()["history"][0]["expires_at"].value_or(std::string()));
    ASSERT_TRUE(expires.has_value()) << read(config_file());
    EXPECT_TRUE(has_text(*ui, "history.0.expires", ui::history_expiry_text(*expires)));
    ui->save_screenshot("page_history_upload.png");
    ui->click("history.0.copy_link");
    ASSERT_TRUE(text_starts(*ui, "status.text", "Скопировано: http://127.0.0.1:"));
    const std::string link = ui->clipboard();
    const auto saved = config();
    EXPECT_EQ(saved["history"][0]["url"].value_or(std::string()), link);
    const auto fetched = test::http_get(link);
    ASSERT_EQ(fetched.status, 200);
    // What the server hands out is what it stored from the upload: a PNG of the whole screen.
    const fs::path stored = server_root.path() / "data" / "screenshots";
    std::string on_disk;
    for (const auto& f : fs::recursive_directory_iterator(stored)) {
        if (f.is_regular_file()) on_disk = read(f.path());
    }
    EXPECT_EQ(fetched.body, on_disk);
    ASSERT_GT(fetched.body.size(), 24u);
    EXPECT_EQ(fetched.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(fetched.body.data() + at);
        return (std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    EXPECT_EQ(be32(16), 1280u);  // width and height of the IHDR chunk: the private screen
    EXPECT_EQ(be32(20), 900u);
}

// A transcription-only run and a recording started and stopped from the home
// page's cards: the live strip while they run, the finished dialog after.
TEST_F(Pages, HomeCardsRunAndEndInTheFinishedDialog) {
    test::PulseServer pulse;
    // Any model file lets the live worker start; it hears nothing and writes an empty transcript.
    const fs::path models = root_ / "data" / "Zorvik" / "Zorvik_Tavolin" / "data" / "models";
    fs::create_directories(models);
    fs::copy_file(ZT_TINY_MODEL, models / "ggml-small-q5_1.bin");
    auto env = pulse.env();
    auto ui = start(env);

    ui->click("card_stt");
    ASSERT_TRUE(ui->wait_widget("home.live_clock", kSettle, [](const Widget& w) { return w.text >= "00:02"; }))
        << ui->output();
    ui->save_screenshot("page_home_transcribing.png");
    ui->click("card_stt");
    ASSERT_TRUE(ui->wait_widget("dialog.close", kSettle, [](const Widget& w) { return w.visible; })) << ui->output();
    EXPECT_TRUE(ui->wait_widget("dialog.open_transcript", kSettle));
    ui->save_screenshot("dialog_transcription_finished.png");
    ui->click("dialog.close");

    // The recording hides the window; the full-screen hotkey stops it and the
    // window comes back with the dialog.
    ui->click("card_video");
    ASSERT_TRUE(text_starts(*ui, "status.text", "Запись WebM (")) << ui->output();
    std::this_thread::sleep_for(1500ms);  // a recording of some length
    ui->key("ctrl+shift+v");
    ASSERT_TRUE(ui->wait_widget("dialog.open_video", kSettle, [](const Widget& w) { return w.visible; }))
        << ui->output();
    ui->save_screenshot("dialog_recording_finished.png");
    const toml::table saved = config();
    ASSERT_TRUE(saved["history"][0]["local_path"].is_string()) << read(config_file());
    const std::string video = saved["history"][0]["local_path"].value_or(std::string());
    EXPECT_TRUE(fs::is_regular_file(video)) << video;
    EXPECT_GT(fs::file_size(video), 0u);
    ui->click("dialog.close");
    ui->open_tab("history");
    EXPECT_TRUE(ui->wait_widget("history.0.open_file", kSettle));
    ui->save_screenshot("page_history_recording.png");
}

}  // namespace
}  // namespace zt
