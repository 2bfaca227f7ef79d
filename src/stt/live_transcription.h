#pragma once
// The live transcription worker of one recording or transcription-only run: it takes
// 250 ms speech chunks from the capture threads, cuts, decodes and labels segments,
// and publishes entries and status texts through shared cells the UI reads.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/recognition_settings.h"
#include "common/channel.h"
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
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<TranscriptEntry> entries_;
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

struct LiveTranscription {
    LiveTranscription(Sender<SpeechChunk> s, std::shared_ptr<std::atomic<bool>> stop,
                      std::shared_ptr<SharedEntries> e, SharedTextPtr info, SharedTextPtr act, SharedTextPtr part,
                      std::shared_ptr<std::atomic<bool>> rdy)
        : sender(std::move(s)), worker_stop(std::move(stop)), entries(std::move(e)), stream_info(std::move(info)),
          activity(std::move(act)), partial(std::move(part)), ready(std::move(rdy)) {}
    LiveTranscription(LiveTranscription&&) noexcept = default;
    LiveTranscription& operator=(LiveTranscription&&) = delete;
    // A handle dropped without stop_live_transcription still ends its worker.
    ~LiveTranscription() {
        if (worker.joinable()) {
            worker_stop->store(true);
            worker.join();
        }
    }

    Sender<SpeechChunk> sender;
    std::shared_ptr<std::atomic<bool>> worker_stop;
    std::shared_ptr<SharedEntries> entries;
    SharedTextPtr stream_info;
    SharedTextPtr activity;
    SharedTextPtr partial;
    std::shared_ptr<std::atomic<bool>> ready;
    std::thread worker;
};

LiveTranscription start_live_transcription(LiveTranscriptionParams params);

// Stops the worker after it has drained and flushed; writes the transcript when a
// path is given (a failed write is logged, not returned) and gives back the entries.
std::vector<TranscriptEntry> stop_live_transcription(LiveTranscription& run,
                                                     const std::optional<std::filesystem::path>& transcript_path);

}  // namespace zt
