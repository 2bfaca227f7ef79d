/*
 * Runs the live speech-to-text loop on a worker thread and publishes its output through the shared
 * cells. The constructor creates the channel, keeps the sender and moves the receiver and a copy
 * of the cells into a Worker running on a jthread. Worker::run opens the engine and marks the
 * cells ready. It then drains queued chunks into two segmenters, one per source, decodes finished
 * segments into entries and the newest unfinished one into the partial text. On disconnect, or on
 * a stop seen while idle, it flushes buffered speech and sets the final status texts; stop() joins
 * and returns a snapshot of the entries.
 */
#include "stt/live_transcription.h"

#include <chrono>

#include <fmt/format.h>

#include "common/logging.h"
#include "stt/segmenter.h"
#include "stt/speaker_labels.h"
#include "stt/whisper_engine.h"

namespace zt {
namespace {

constexpr std::string_view kLogTarget = "Zorvik_Tavolin::stt";
// How long each receive waits before the stop token is checked again, so a stop is noticed within
// about 60 ms of the queue running empty.
constexpr auto kWait = std::chrono::milliseconds(60);

std::string_view source_speaker(bool is_system) { return is_system ? "Собеседник" : "Я"; }

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Everything the thread needs; it is moved into the lambda, so the worker owns its receiver and a
// copy of the cells that shares storage with the handle's copy.
struct Worker {
    LiveTranscriptionParams params;
    Receiver<SpeechChunk> receiver;
    LiveCells cells;

    void run(const std::stop_token& stop);
};

void Worker::run(const std::stop_token& stop) {
    // Raw pointers are taken once; the Worker's own cells copy keeps the objects alive for the
    // whole run.
    SharedEntries* entries = cells.entries.get();
    SharedText* stream_info = cells.stream_info.get();
    SharedText* activity = cells.activity.get();
    SharedText* partial = cells.partial.get();
    std::atomic<bool>* ready = cells.ready.get();

    EngineRequest request{params.model_path,         params.models_dir,    params.compute,
                          params.selected_gpu_index, params.hardware.gpus, params.hardware.gpu_usable};
    auto engine = open_engine(request, *stream_info, *activity);
    if (!engine) {
        // Chunks sent from now on are dropped with the receiver.
        log::error(kLogTarget, "Live transcription could not start", {{"error", engine.error().message()}});
        return;
    }
    const WhisperState& state = engine->state;
    const std::string& device = engine->device_label;
    const DecodeOptions decode{params.language, params.n_threads};

    // ready turns true before the first chunk is read and false only after the final flush, so it
    // is true exactly while decoding can happen.
    ready->store(true);
    stream_info->set(fmt::format("Поток ({}, {})", device, language_display_name(params.language)));
    activity->set(std::string(kListeningText));

    // Index 0 serves the microphone and 1 the system sound, matching chunk.is_system, so each
    // source's segments start and end independently.
    Segmenter segmenters[2];  // microphone, system sound
    SpeakerClusters clusters;
    clusters.enabled = params.multi_speaker_diarization;

    const auto add_entry = [&](bool is_system, const SegmentPiece& piece, std::string text) {
        // The voice print starts at the voice: the pre-roll is by definition near
        // silence and would make every speaker look alike.
        const std::span<const float> voice = std::span<const float>(piece.samples).subspan(piece.voice_offset);
        entries->push(TranscriptEntry{speaker_label(clusters, is_system, voice), std::move(text), piece.start_ms});
    };

    struct Final {
        bool is_system;
        SegmentPiece piece;
    };
    std::vector<SpeechChunk> batch;
    std::vector<Final> finals;
    while (true) {
        SpeechChunk first;
        // A timeout only loops again unless a stop was requested, while a disconnect always ends
        // the loop. Because the stop is checked only once the queue is empty, chunks already
        // queued are still handled first.
        const RecvStatus got = receiver.recv_timeout(first, kWait);
        if (got != RecvStatus::Value) {
            if (got == RecvStatus::Disconnected || stop.stop_requested()) break;
            continue;
        }
        batch.clear();
        // After one chunk arrives, everything already queued is taken without waiting, so one
        // decode pass covers the whole backlog.
        batch.push_back(std::move(first));
        while (auto more = receiver.try_recv()) batch.push_back(std::move(*more));

        finals.clear();
        // Only the newest partial in the batch, from either source, gets decoded; earlier ones are
        // overwritten and never decoded.
        std::optional<Final> newest_partial;
        for (const SpeechChunk& chunk : batch) {
            // Each chunk goes to its own source's segmenter, whose result can report voice, a
            // partial and a final at once.
            SegmenterResult r = segmenters[chunk.is_system ? 1 : 0].push(chunk.samples, chunk.start_ms);
            if (r.voiced) activity->set(fmt::format("🎙 Говорит: {}...", source_speaker(chunk.is_system)));
            if (r.partial) newest_partial = Final{chunk.is_system, std::move(*r.partial)};
            if (r.final) {
                // A partial of a segment that ended in this batch would outlive its entry.
                if (newest_partial && newest_partial->is_system == chunk.is_system) newest_partial.reset();
                finals.push_back(Final{chunk.is_system, std::move(*r.final)});
            }
        }

        // Finals are decoded in arrival order and before the partial, so entries keep their order.
        // A failed decode drops that segment without an entry but still clears the partial and
        // resets the activity text.
        for (const Final& f : finals) {
            const auto t0 = std::chrono::steady_clock::now();
            if (auto text = transcribe_segment(state, f.piece.samples, decode)) {
                const std::uint64_t ms = elapsed_ms(t0);
                add_entry(f.is_system, f.piece, std::move(*text));
                stream_info->set(fmt::format("Поток ({} • {} мс)", device, ms));
            }
            partial->set({});
            activity->set(std::string(kListeningText));
        }
        // The partial decode only updates the partial and stream texts; it never adds an entry.
        if (newest_partial) {
            const auto t0 = std::chrono::steady_clock::now();
            if (auto text = transcribe_segment(state, newest_partial->piece.samples, decode)) {
                const std::uint64_t ms = elapsed_ms(t0);
                partial->set(fmt::format("{}: {}...", source_speaker(newest_partial->is_system), *text));
                stream_info->set(fmt::format("Поток ({} • {} мс)", device, ms));
            }
        }
    }

    // After the loop, speech still buffered in either segmenter is decoded once more so trailing
    // words are kept; a buffer shorter than kMinSegmentSamples is discarded.
    for (bool is_system : {false, true}) {
        const Segmenter& seg = segmenters[is_system ? 1 : 0];
        if (!seg.in_speech() || seg.buffer().size() < kMinSegmentSamples) continue;
        // The buffer is copied into a piece so add_entry takes the voice print from the voice
        // offset, as it does for regular finals.
        SegmentPiece piece{seg.buffer(), seg.segment_start_ms(), seg.voice_offset()};
        if (auto text = transcribe_segment(state, piece.samples, decode)) add_entry(is_system, piece, std::move(*text));
    }

    partial->set({});
    ready->store(false);
    stream_info->set(std::string(kFinishedStreamText));
    activity->set(std::string(kFinishedActivityText));
}

}  // namespace

// Entries, partial and ready take their member defaults and only the two status texts are set, so
// each call yields new cells shared with no earlier run.
LiveCells LiveCells::with_texts(std::string_view stream_info, std::string_view activity) {
    LiveCells c;
    c.stream_info = std::make_shared<SharedText>(std::string(stream_info));
    c.activity = std::make_shared<SharedText>(std::string(activity));
    return c;
}

LiveTranscription::LiveTranscription(LiveTranscriptionParams params)
    : cells_(LiveCells::with_texts(kLoadingText, kPreparingText)) {
    silence_whisper_logs();
    auto channel = make_channel<SpeechChunk>();
    sender_.emplace(std::move(channel.sender));
    // The receiver moves into the worker while the sender stays in the handle, so the worker sees
    // a disconnect once the handle and every clone have let go of their senders. The jthread
    // passes its stop token to run.
    worker_ = std::jthread([w = Worker{std::move(params), std::move(channel.receiver), cells_}](
                               std::stop_token stop) mutable { w.run(stop); });
}

// After the first call the thread is no longer joinable, so a second call skips the join and
// returns the same entries again.
std::vector<TranscriptEntry> LiveTranscription::stop() {
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    // Taken after the join, so the worker's flush is done and no entry can be pushed later.
    return cells_.entries->snapshot();
}

}  // namespace zt
