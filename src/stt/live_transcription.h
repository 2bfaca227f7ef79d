#pragma once
// The live transcription worker of one recording or transcription-only run: it takes
// 250 ms speech chunks from the capture threads, cuts, decodes and labels segments,
// and publishes entries and status texts through shared cells the UI reads.
//
// Usage:
//     LiveTranscriptionParams p;            // defaults; set what differs
//     p.model_path = ...;
//     LiveTranscription run(std::move(p));  // the worker starts loading the model
//     start_capture(run.sender());          // each capture thread gets a clone
//     LiveCells cells = run.cells();        // the app, the overlay and the pages read these
//     std::vector<TranscriptEntry> all = run.stop();  // drains, flushes, joins
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "common/recognition_settings.h"
#include "common/speech_chunk.h"
#include "stt/hardware.h"
#include "stt/shared_text.h"
#include "stt/transcript.h"

namespace zt {

inline constexpr std::string_view kLoadingText = "Загрузка профиля распознавания...";
inline constexpr std::string_view kPreparingText = "Подготовка...";
inline constexpr std::string_view kListeningText = "Слушаю речь...";
inline constexpr std::string_view kFinishedStreamText = "Транскрибация завершена";
inline constexpr std::string_view kFinishedActivityText = "Завершено";
// What the cells hold before any run.
inline constexpr std::string_view kIdleStreamText = "Готов к работе";
inline constexpr std::string_view kIdleActivityText = "Ожидание...";

class SharedEntries {
public:
    void push(TranscriptEntry e) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(e));
    }
    std::vector<TranscriptEntry> snapshot() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::optional<TranscriptEntry> last() const {
        std::lock_guard lock(mutex_);
        if (entries_.empty()) return std::nullopt;
        return entries_.back();
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<TranscriptEntry> entries_;
};

// The shared cells of one live run. Copies share the same cells; a new run brings
// new ones, and whoever holds the old ones keeps reading what that run left.
struct LiveCells {
    std::shared_ptr<SharedEntries> entries = std::make_shared<SharedEntries>();
    SharedTextPtr stream_info;
    SharedTextPtr activity;
    SharedTextPtr partial = std::make_shared<SharedText>();
    std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);

    static LiveCells with_texts(std::string_view stream_info, std::string_view activity);
    // Before the first run: "Готов к работе", "Ожидание...".
    static LiveCells idle() { return with_texts(kIdleStreamText, kIdleActivityText); }
};

struct LiveTranscriptionParams {
    std::filesystem::path model_path;  // models_dir / selected_model
    std::filesystem::path models_dir;
    WhisperLanguage language = WhisperLanguage::Auto;
    ComputePreference compute = ComputePreference::Auto;
    std::optional<std::int32_t> selected_gpu_index;
    HardwareInfo hardware;
    bool multi_speaker_diarization = false;
    int n_threads = live_whisper_thread_count();
};

// Owns the worker thread; dropping a running handle stops and joins it.
class LiveTranscription {
public:
    // Creates the channel and the cells ("Загрузка профиля распознавания...",
    // "Подготовка...") and starts the worker.
    explicit LiveTranscription(LiveTranscriptionParams params);
    LiveTranscription(LiveTranscription&&) noexcept = default;
    LiveTranscription& operator=(LiveTranscription&&) noexcept = default;
    ~LiveTranscription() = default;  // the jthread asks the worker to stop and joins

    // A sender for a capture thread. The worker also ends once every sender,
    // the handle's own included, is gone.
    Sender<SpeechChunk> sender() const { return *sender_; }
    // Lets go of the handle's own sender, so the worker ends when the capture threads do.
    void release_sender() { sender_.reset(); }
    const LiveCells& cells() const { return cells_; }
    bool running() const { return worker_.joinable(); }

    // Asks the worker to stop once the queued chunks are handled, waits for its
    // flush and returns the final entries.
    std::vector<TranscriptEntry> stop();

private:
    std::optional<Sender<SpeechChunk>> sender_;
    LiveCells cells_;
    std::jthread worker_;
};

}  // namespace zt
