// Session control with every real part: Xvfb whose root window keeps changing,
// a private PulseAudio with a feedable microphone, espeak-ng voices, the tiny
// whisper model, SVT-AV1 and Opus; files checked with ffprobe, ffmpeg and dav1d.
#include "app/recording_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

#include "app/frame_steps.h"
#include "media_check.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Last: its macros (None, Bool, Success) clash with names in the headers above.
#include <X11/Xlib.h>
#undef Success

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kTinyModel = ZT_TINY_MODEL;

// Repaints the root window in changing colours, so every frame differs.
class MovingScreen {
public:
    explicit MovingScreen(const std::string& display)
        : thread_([this, display](std::stop_token stop) {
              Display* d = XOpenDisplay(display.c_str());
              if (!d) return;
              const Window root = DefaultRootWindow(d);
              GC gc = XCreateGC(d, root, 0, nullptr);
              for (unsigned n = 0; !stop.stop_requested(); ++n) {
                  XSetForeground(d, gc, (n * 0x10305u) & 0xffffffu);
                  XFillRectangle(d, root, gc, static_cast<int>((n * 37) % 1700), static_cast<int>((n * 23) % 900), 220,
                                 180);
                  XSync(d, False);
                  std::this_thread::sleep_for(20ms);
              }
              XFreeGC(d, gc);
              XCloseDisplay(d);
          }) {}

private:
    std::jthread thread_;
};

fs::path speak(const test::TempDir& dir, const std::string& name, const std::string& text, const std::string& voice) {
    const fs::path wav = dir / (name + ".wav");
    EXPECT_TRUE(test::speak(wav, text, voice));
    return wav;
}

std::optional<double> container_duration(const fs::path& webm) {
    test::ChildOptions o;
    // The last packet's end: the Segment has no Duration (written forward-only).
    o.argv = {"ffprobe", "-v",      "error",      "-show_entries", "packet=pts_time,duration_time",
              "-of",     "csv=p=0", webm.string()};
    const auto r = test::run_process(o, 60s);
    std::istringstream in(r.out);
    std::string line;
    std::optional<double> end;
    while (std::getline(in, line)) {
        double pts = 0, dur = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &dur) >= 1) end = std::max(end.value_or(0), pts + dur);
    }
    return end;
}

// Decoding errors of every stream. Frames keep the file's millisecond times: in
// ffmpeg's default output time base of 1/fps, two frames taken back to back after a
// slow one (the schedule catching up) would share a tick and draw a complaint about
// the null output, not about the file.
std::string decode_errors(const fs::path& webm) {
    test::ChildOptions o;
    o.argv = {"ffmpeg", "-v", "error", "-i", webm.string(), "-fps_mode", "passthrough", "-enc_time_base:v",
              "1:1000", "-f", "null",  "-"};
    const auto r = test::run_process(o, 120s);
    return r.err + (r.status == 0 ? "" : "exit status " + std::to_string(r.status.value_or(-1)));
}

double rms(const std::vector<float>& s, double from_s, double to_s) {
    if (to_s <= from_s) return 0;
    const auto a = static_cast<std::size_t>(std::max(0.0, from_s) * 48000);
    const auto b = std::min(s.size(), static_cast<std::size_t>(to_s * 48000));
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += double{s[i]} * s[i];
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0;
}

bool run_frames_until(AppState& state, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        handle_frame_events(state);
        show_capture_errors(state);
        update_meters(state);
        std::this_thread::sleep_for(33ms);
    }
    return true;
}

class RecordingSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new test::Xvfb();
        display_ = new test::ScopedEnv("DISPLAY", xvfb_->display());
        pulse_ = new test::PulseServer();
        screen_ = new MovingScreen(xvfb_->display());
    }
    static void TearDownTestSuite() {
        delete screen_;
        delete pulse_;
        delete display_;
        delete xvfb_;
    }

    AppState make_state() {
        AppConfig cfg;
        cfg.save_videos_dir = dir_ / "Videos";
        cfg.models_dir = kTinyModel.parent_path();
        cfg.selected_model = kTinyModel.filename().string();
        cfg.whisper_language = WhisperLanguage::Russian;
        cfg.compute_preference = ComputePreference::Cpu;
        cfg.record_fps = 10;
        cfg.ai_denoise_mic = false;
        return AppState(std::move(cfg), make_channel<WorkerMessage>(), std::make_shared<FrameEventQueue>());
    }

    std::vector<fs::path> files_in(const fs::path& dir) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    static test::Xvfb* xvfb_;
    static test::ScopedEnv* display_;
    static test::PulseServer* pulse_;
    static MovingScreen* screen_;
    test::TempDir dir_;
};
test::Xvfb* RecordingSessionTest::xvfb_ = nullptr;
test::ScopedEnv* RecordingSessionTest::display_ = nullptr;
test::PulseServer* RecordingSessionTest::pulse_ = nullptr;
MovingScreen* RecordingSessionTest::screen_ = nullptr;

TEST_F(RecordingSessionTest, FullScreenWithBothVoicesAndALiveTranscript) {
    const auto me = speak(dir_, "me", "Добрый день, коллеги. Сегодня мы обсудим план работ на неделю.", "ru");
    const auto other = speak(dir_, "other", "Здравствуйте. Я согласен с планом, начнём с отчёта.", "ru+f3");

    AppState s = make_state();
    const auto t0 = Clock::now();
    s.frame_events->push(VideoFullToggle{});
    handle_frame_events(s);
    ASSERT_TRUE(s.recording) << s.status.text;
    EXPECT_EQ(s.status.kind, StatusKind::Info);
    const fs::path webm = s.recording->output_path;
    EXPECT_EQ(s.status.text, "Запись WebM (1920×1080) запущена → " + webm.string());
    EXPECT_TRUE(webm.filename().string().starts_with("video_"));
    ASSERT_TRUE(run_frames_until(
        s, [&] { return s.live.ready->load(); }, 60s))
        << s.live.stream_info->get();

    // The microphone speaks first, then the other side; the meters see each.
    auto player = pulse_->play(me, "micfeed");
    const double mic_from = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_TRUE(run_frames_until(
        s, [&] { return !player->running(); }, 30s));
    const double mic_to = std::chrono::duration<double>(Clock::now() - t0).count();
    player = pulse_->play(other, "speaker");
    const double sys_from = mic_to;
    ASSERT_TRUE(run_frames_until(
        s, [&] { return !player->running(); }, 30s));
    const double sys_to = std::chrono::duration<double>(Clock::now() - t0).count();
    // Until about 10 s, and time for the worker to finish its last segment.
    run_frames_until(
        s, [&] { return Clock::now() - t0 > 10s && s.live.entries->size() >= 2; }, 30s);

    // The wall time ends at the stop; the encoder's flush after it adds nothing to the file.
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    s.frame_events->push(StopRecording{});
    handle_frame_events(s);
    ASSERT_FALSE(s.recording);
    EXPECT_EQ(s.page, Page::Home);
    EXPECT_EQ(s.status.kind, StatusKind::Success);
    EXPECT_EQ(s.status.text, "Запись WebM сохранена → " + webm.string());

    // The file: AV1 + Opus, decodes cleanly, as long as the wall time.
    EXPECT_EQ(test::probe_streams(webm), (std::vector<std::string>{"video,av1", "audio,opus"}));
    EXPECT_EQ(decode_errors(webm), "");
    // Every frame the recorder took is in the file and decodes. How many it could take
    // is the processor time this shared machine gave it (the benchmark measures the pace).
    const auto frames = test::dav1d_frame_count(webm);
    ASSERT_TRUE(frames);
    ASSERT_TRUE(s.last_recording);
    EXPECT_GT(*frames, 0);
    EXPECT_EQ(static_cast<std::uint64_t>(*frames), s.last_recording->frames);
    const auto duration = container_duration(webm);
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, wall, 0.3);

    // Each voice where it spoke: the microphone's, then the system sound's.
    const auto audio = test::decode_audio(webm);
    EXPECT_GT(rms(audio, mic_from + 0.3, mic_to - 0.3), 0.01);
    EXPECT_GT(rms(audio, sys_from + 0.3, sys_to - 0.3), 0.01);
    // Quiet where nothing played: after the second voice, until the stop.
    if (wall - sys_to > 0.8) {
        EXPECT_LT(rms(audio, sys_to + 0.4, wall - 0.2), 0.003);
    }

    // The transcript, the dialog and the history agree.
    const fs::path transcript = webm.parent_path() / (webm.stem().string() + "_transcript.txt");
    const std::string text = test::read_file(transcript);
    EXPECT_NE(text.find("] Я: "), std::string::npos) << text;
    EXPECT_NE(text.find("] Собеседник 1: "), std::string::npos) << text;
    ASSERT_TRUE(s.finished_dialog);
    EXPECT_EQ(s.finished_dialog->title, "Запись WebM завершена");
    ASSERT_TRUE(s.finished_dialog->video);
    EXPECT_EQ(s.finished_dialog->video->path, webm);
    EXPECT_EQ(s.finished_dialog->video->size_bytes, fs::file_size(webm));
    EXPECT_NEAR(s.finished_dialog->video->duration_s, wall, 0.3);
    ASSERT_TRUE(s.finished_dialog->transcript);
    EXPECT_EQ(s.finished_dialog->transcript->path, transcript);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(s.finished_dialog->phrases, lines);
    ASSERT_FALSE(s.config.history.empty());
    const HistoryEntry& h = s.config.history.front();
    EXPECT_EQ(h.kind, MediaKind::Video);
    EXPECT_EQ(h.local_path, webm);
    EXPECT_EQ(h.transcript_path, transcript);
    EXPECT_FALSE(h.url);
    EXPECT_EQ(h.id.size(), 6u);
    ASSERT_TRUE(s.last_recording);
    EXPECT_EQ(s.last_recording->path, webm);
}

TEST_F(RecordingSessionTest, TranscriptionOnlyLeavesOnlyATranscript) {
    const auto me = speak(dir_, "me", "Проверка связи, раз, два, три.", "ru");
    AppState s = make_state();
    s.frame_events->push(TranscribeToggle{});
    handle_frame_events(s);
    ASSERT_TRUE(s.transcription);
    EXPECT_EQ(s.status.text, "Потоковая транскрибация запущена — индикатор и бегущая строка в углу экрана.");
    // A recording cannot start meanwhile.
    s.frame_events->push(VideoFullToggle{});
    handle_frame_events(s);
    EXPECT_FALSE(s.recording);
    ASSERT_TRUE(run_frames_until(
        s, [&] { return s.live.ready->load(); }, 60s));
    auto player = pulse_->play(me, "micfeed");
    ASSERT_TRUE(run_frames_until(
        s, [&] { return !player->running(); }, 30s));
    run_frames_until(
        s, [&] { return s.live.entries->size() >= 1; }, 20s);
    s.frame_events->push(TranscribeToggle{});
    handle_frame_events(s);
    ASSERT_FALSE(s.transcription);

    const auto files = files_in(dir_ / "Videos");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("transcript_")) << files[0];
    EXPECT_EQ(files[0].extension(), ".txt");
    EXPECT_NE(test::read_file(files[0]).find("] Я: "), std::string::npos);
    ASSERT_TRUE(s.finished_dialog);
    EXPECT_EQ(s.finished_dialog->title, "Транскрибация завершена");
    EXPECT_FALSE(s.finished_dialog->video);
    ASSERT_TRUE(s.finished_dialog->transcript);
    EXPECT_EQ(s.finished_dialog->transcript->path, files[0]);
    EXPECT_TRUE(s.config.history.empty());
}

// A full-screen toggle during a transcription asks for the screen's size on this thread
// while the corner overlay places itself on its own: both used RandR at once, which
// damaged the heap (glibc aborted a later allocation). Many starts make it likely.
TEST_F(RecordingSessionTest, FullScreenToggleBesideAStartingOverlayLeavesTheHeapWhole) {
    AppState s = make_state();
    s.config.capture_microphone = false;
    s.config.capture_system_audio = false;
    s.config.models_dir = dir_ / "no-models";  // no worker: only the overlay starts
    for (int i = 0; i < 60; ++i) {
        s.frame_events->push(TranscribeToggle{});
        s.frame_events->push(VideoFullToggle{});
        handle_frame_events(s);
        ASSERT_TRUE(s.transcription);
        EXPECT_FALSE(s.recording);
        s.frame_events->push(VideoFullToggle{});
        s.frame_events->push(TranscribeToggle{});
        handle_frame_events(s);
        ASSERT_FALSE(s.transcription);
    }
}

TEST_F(RecordingSessionTest, NoMicrophoneIsShownAndSystemSoundIsRecorded) {
    const auto other = speak(dir_, "other", "Системный звук продолжает записываться.", "ru+f3");
    ASSERT_TRUE(pulse_->pactl({"unload-module", "module-remap-source"}));
    AppState s = make_state();
    s.config.enable_live_transcription = false;
    s.frame_events->push(VideoAreaSelected{{100, 100, 640, 360}});
    handle_frame_events(s);
    ASSERT_TRUE(s.recording) << s.status.text;
    ASSERT_TRUE(run_frames_until(
        s, [&] { return s.status.text.starts_with("Микрофон: "); }, 10s))
        << s.status.text;
    EXPECT_EQ(s.status.kind, StatusKind::Error);
    EXPECT_TRUE(s.status.text.starts_with("Микрофон: default capture device: ")) << s.status.text;
    const auto t0 = Clock::now();
    auto player = pulse_->play(other, "speaker");
    ASSERT_TRUE(run_frames_until(
        s, [&] { return !player->running(); }, 30s));
    const double played = std::chrono::duration<double>(Clock::now() - t0).count();
    const double offset = std::chrono::duration<double>(t0 - (s.recording->started_at)).count();
    s.frame_events->push(StopRecording{});
    handle_frame_events(s);
    ASSERT_TRUE(s.finished_dialog);
    const fs::path webm = s.finished_dialog->video->path;
    EXPECT_FALSE(s.finished_dialog->transcript);
    EXPECT_FALSE(s.config.history.front().transcript_path);
    EXPECT_EQ(test::probe_streams(webm), (std::vector<std::string>{"video,av1", "audio,opus"}));
    const auto audio = test::decode_audio(webm);
    EXPECT_GT(rms(audio, offset + 0.3, offset + played - 0.3), 0.01);
    ASSERT_TRUE(pulse_->pactl({"load-module", "module-remap-source", "master=micfeed.monitor", "source_name=mic"}));
    ASSERT_TRUE(pulse_->pactl({"set-default-source", "mic"}));
}

TEST_F(RecordingSessionTest, ATranscriptThatCannotBeWrittenIsReportedAndNotNamed) {
    AppState s = make_state();
    s.frame_events->push(VideoAreaSelected{{0, 0, 320, 240}});
    handle_frame_events(s);
    ASSERT_TRUE(s.recording && s.transcript_path) << s.status.text;
    const fs::path transcript = *s.transcript_path;
    fs::create_directories(transcript);  // a folder where the file should go
    run_frames_until(
        s, [] { return false; }, 1s);
    s.frame_events->push(StopRecording{});
    handle_frame_events(s);
    EXPECT_EQ(s.status.kind, StatusKind::Error);
    EXPECT_TRUE(s.status.text.starts_with("Не удалось сохранить транскрипт " + transcript.string())) << s.status.text;
    ASSERT_TRUE(s.finished_dialog && s.finished_dialog->video);
    EXPECT_FALSE(s.finished_dialog->transcript);
    EXPECT_FALSE(s.config.history.front().transcript_path);
    EXPECT_EQ(test::probe_streams(s.finished_dialog->video->path),
              (std::vector<std::string>{"video,av1", "audio,opus"}));
}

TEST_F(RecordingSessionTest, WithoutASoundServerTheFileIsVideoOnly) {
    test::ScopedEnv no_server("PULSE_SERVER", "unix:" + (dir_ / "no-server").string());
    AppState s = make_state();
    s.config.enable_live_transcription = false;
    s.frame_events->push(VideoAreaSelected{{0, 0, 320, 240}});
    handle_frame_events(s);
    ASSERT_TRUE(s.recording) << s.status.text;
    EXPECT_EQ(s.status.kind, StatusKind::Error);
    EXPECT_NE(s.status.text.find("идёт без звука: звуковой сервер недоступен"), std::string::npos) << s.status.text;
    run_frames_until(
        s, [] { return false; }, 1500ms);
    s.frame_events->push(StopRecording{});
    handle_frame_events(s);
    ASSERT_TRUE(s.finished_dialog && s.finished_dialog->video);
    const fs::path webm = s.finished_dialog->video->path;
    EXPECT_EQ(test::probe_streams(webm), (std::vector<std::string>{"video,av1"}));
    EXPECT_EQ(decode_errors(webm), "");
}

TEST_F(RecordingSessionTest, TwoStartsInOneSecondNeverShareAFile) {
    AppState s = make_state();
    s.config.enable_live_transcription = false;
    s.config.capture_microphone = false;
    s.config.capture_system_audio = false;
    std::vector<fs::path> made;
    for (int i = 0; i < 3; ++i) {
        s.frame_events->push(VideoAreaSelected{{0, 0, 128, 128}});
        handle_frame_events(s);
        ASSERT_TRUE(s.recording) << s.status.text;
        // A stop before the video thread's first grab leaves a file with no frames.
        run_frames_until(
            s, [] { return false; }, 250ms);
        s.frame_events->push(StopRecording{});
        handle_frame_events(s);
        ASSERT_TRUE(s.finished_dialog && s.finished_dialog->video) << s.status.text;
        made.push_back(s.finished_dialog->video->path);
    }
    // Unless the clock passed a second boundary meanwhile, later names carry "_1", "_2".
    EXPECT_NE(made[0], made[1]);
    EXPECT_NE(made[1], made[2]);
    for (const auto& p : made) EXPECT_EQ(test::probe_streams(p), (std::vector<std::string>{"video,av1"})) << p;
}

// A small file system of its own, mounted for the test (needs the right to mount).
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
        fs::create_directories(at);
        mounted_ =
            test::run_process({{"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", at.string()}}, 10s).status == 0;
    }
    ~SmallDisk() {
        if (mounted_) test::run_process({{"umount", "-l", at_.string()}}, 10s);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST_F(RecordingSessionTest, AFullDiskStopsTheVideoSaysSoAndLeavesAPlayableFile) {
    SmallDisk disk(dir_ / "small", "400k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    AppState s = make_state();
    s.config.save_videos_dir = dir_ / "small";
    s.config.enable_live_transcription = false;
    s.frame_events->push(VideoFullToggle{});
    handle_frame_events(s);
    ASSERT_TRUE(s.recording) << s.status.text;
    // The muxer's write error ends the video thread; the frame loop shows it.
    ASSERT_TRUE(run_frames_until(
        s, [&] { return s.status.text.starts_with("Видео: "); }, 60s))
        << s.status.text;
    EXPECT_EQ(s.status.kind, StatusKind::Error);
    EXPECT_NE(s.status.text.find("write video packet"), std::string::npos) << s.status.text;
    ASSERT_TRUE(s.recording);  // the session goes on until the user stops it
    const fs::path webm = s.recording->output_path;
    s.frame_events->push(StopRecording{});
    handle_frame_events(s);
    EXPECT_FALSE(s.recording);
    EXPECT_EQ(s.status.kind, StatusKind::Error);
    EXPECT_TRUE(s.status.text.starts_with("Ошибка остановки записи: ")) << s.status.text;
    // What reached the disk plays: the header and the frames before the disk filled.
    EXPECT_EQ(test::probe_streams(webm), (std::vector<std::string>{"video,av1", "audio,opus"}));
    EXPECT_GT(test::dav1d_frame_count(webm).value_or(0), 0);
}

// Last: it kills the shared daemon.
TEST_F(RecordingSessionTest, ZSoundServerKilledMidRunKeepsRecordingAndSaysWhatStopped) {
    AppState s = make_state();
    s.config.enable_live_transcription = false;
    s.frame_events->push(VideoAreaSelected{{0, 0, 640, 480}});
    handle_frame_events(s);
    ASSERT_TRUE(s.recording) << s.status.text;
    run_frames_until(
        s, [] { return false; }, 1s);
    pulse_->kill();
    ASSERT_TRUE(run_frames_until(
        s, [&] { return s.status.text.find("capture stopped") != std::string::npos; }, 10s))
        << s.status.text;
    run_frames_until(
        s, [] { return false; }, 1s);
    ASSERT_TRUE(s.recording);
    const double stop_s = std::chrono::duration<double>(Clock::now() - s.recording->started_at).count();
    s.frame_events->push(StopRecording{});
    handle_frame_events(s);
    ASSERT_TRUE(s.finished_dialog && s.finished_dialog->video);
    const fs::path webm = s.finished_dialog->video->path;
    EXPECT_EQ(decode_errors(webm), "");
    // Ticks where the recorded area did not change write no frame, so the count says
    // little; the video went on to the stop (its closing frame) past the dead server.
    test::ChildOptions o;
    o.argv = {"ffprobe",         "-v",  "error",   "-select_streams", "v:0", "-show_entries",
              "packet=pts_time", "-of", "csv=p=0", webm.string()};
    const auto times = test::run_process(o, 60s).out;
    double last = 0;
    std::istringstream in(times);
    for (std::string line; std::getline(in, line);) last = std::max(last, std::atof(line.c_str()));
    EXPECT_GT(last, stop_s - 0.5) << times;
    EXPECT_GE(test::dav1d_frame_count(webm).value_or(0), 2);
}

}  // namespace
}  // namespace zt
