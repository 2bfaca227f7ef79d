// PulseAudio capture (also PipeWire's PulseAudio server). The capture thread runs
// its own non-threaded main loop: waiting for sound is one poll of the loop, so
// there is no second thread and no lock between them.
#include "platform/api/audio_capture.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "platform/linux/pulse_library.h"

namespace zt::platform {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
// About one WASAPI device period: small packets keep the level meters and the
// speech clock close to real time.
constexpr std::uint32_t kFragmentMs = 10;

std::string device_step(AudioSource source) {
    return source == AudioSource::Microphone ? "default capture device" : "default render device for loopback";
}

}  // namespace

// Owns the loop, the context and the record stream, and tears them down in reverse order of
// creation. The destructor skips null members, so an object that failed partway through opening is
// still released correctly.
struct AudioCaptureStream::Impl {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    AudioFormat format;

    // The stream is disconnected before its context, and the context before the loop whose API it
    // was created with.
    ~Impl() {
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }

    // Reads the context's last error code, so it needs a context. Every caller runs after the
    // context has been created.
    std::string error_text() const { return pa_strerror(pa_context_errno(context)); }

    // Runs the loop until `done` or the time-out; false on the time-out.
    template <typename Done>
    bool run_until(Done done, std::chrono::milliseconds limit = kConnectTimeout) {
        // The deadline is fixed once. Each pass of the loop recomputes how much time is left, so a
        // slow server cannot stretch the limit.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // Each poll is capped at 100000 µs. With the 5 s default, the deadline is therefore
            // checked at least every 0.1 s, even when no event arrives.
            if (pa_mainloop_prepare(loop, static_cast<int>(std::min<std::int64_t>(left.count(), 100000))) < 0)
                return false;
            // A failed poll skips the dispatch and retries until `done` holds or the deadline
            // passes.
            if (pa_mainloop_poll(loop) < 0) continue;
            pa_mainloop_dispatch(loop);
        }
        return true;
    }

    // Needs `loop` to be set. A null server name means the default server, and NOAUTOSPAWN stops a
    // server from being started just for this connection.
    Result<> connect(AudioSource source) {
        context = pa_context_new(pa_mainloop_get_api(loop), "Zorvik Tavolin");
        if (!context) return fail(device_step(source) + ": pa_context_new failed");
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(fmt::format("{}: {}", device_step(source), error_text()));
        // Stops on READY or on any failed or terminated state, so a refused connection ends the
        // wait early instead of running into the time-out.
        const bool settled = run_until([&] {
            const pa_context_state_t s = pa_context_get_state(context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!settled) return fail(device_step(source) + ": sound server did not answer");
        // The wait settled without READY, which means the context failed, and its error code says
        // why.
        if (pa_context_get_state(context) != PA_CONTEXT_READY)
            return fail(fmt::format("{}: {}", device_step(source), error_text()));
        return {};
    }

    // Waits for one introspection answer.
    bool wait_operation(pa_operation* op) {
        // A null operation means the request was never sent. Otherwise our reference is released
        // whether or not the answer arrived in time.
        if (!op) return false;
        const bool done = run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        pa_operation_unref(op);
        return done;
    }

    struct SourceInfo {
        bool found = false;
        bool is_monitor = false;
        std::string name;
        pa_sample_spec sample_format{};
        pa_channel_map map{};
    };

    // Makes up to three queries in order: the server's default source or sink name, then (for
    // loopback only) that sink's monitor source, then the chosen source itself for its format and
    // channel map.
    Result<SourceInfo> find_device(AudioSource source) {
        std::string default_name;
        // The lambda captures nothing, so it converts to the C callback type. The pair passed as
        // `user` carries the output string and the source kind.
        auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
            auto* out = static_cast<std::pair<std::string*, AudioSource>*>(user);
            // A null info means the query itself failed. The name then stays empty, and the
            // emptiness check below reports it.
            if (!info) return;
            const char* name =
                out->second == AudioSource::Microphone ? info->default_source_name : info->default_sink_name;
            if (name) *out->first = name;
        };
        std::pair<std::string*, AudioSource> server_out{&default_name, source};
        if (!wait_operation(pa_context_get_server_info(context, on_server, &server_out)))
            return fail(fmt::format("{}: {}", device_step(source), error_text()));
        if (default_name.empty())
            return fail(device_step(source) +
                        (source == AudioSource::Microphone ? ": no default source" : ": no default sink"));

        std::string source_name = default_name;
        if (source == AudioSource::SystemSound) {
            std::string monitor;
            // List callbacks are called once per item with eol == 0 and then once more to end the
            // list, so only the eol == 0 calls carry data.
            auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                if (eol == 0 && info && info->monitor_source_name)
                    *static_cast<std::string*>(user) = info->monitor_source_name;
            };
            // An empty monitor name means the sink was not found or has no monitor.
            if (!wait_operation(pa_context_get_sink_info_by_name(context, default_name.c_str(), on_sink, &monitor)) ||
                monitor.empty())
                return fail(fmt::format("{}: {}", device_step(source), error_text()));
            source_name = monitor;
        }

        SourceInfo found;
        auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
            if (eol != 0 || !info) return;
            auto* out = static_cast<SourceInfo*>(user);
            out->found = true;
            // A valid monitor_of_sink index marks a source that mirrors a sink rather than
            // capturing input.
            out->is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            out->name = info->name;
            out->sample_format = info->sample_spec;
            out->map = info->channel_map;
        };
        if (!wait_operation(pa_context_get_source_info_by_name(context, source_name.c_str(), on_source, &found)) ||
            !found.found)
            return fail(fmt::format("{}: {}", device_step(source), error_text()));
        // With its microphone gone PulseAudio makes a monitor the default source; taking
        // it would record the speakers as "Я".
        if (source == AudioSource::Microphone && found.is_monitor)
            return fail(device_step(source) + ": no microphone (only the monitor " + found.name + ")");
        return found;
    }

    Result<> start(AudioSource source, const SourceInfo& device) {
        // The device's own rate and channel count, as 32-bit float: the server converts
        // the sample type only, never the rate.
        pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, device.sample_format.rate, device.sample_format.channels};
        // 32 bits per sample matches FLOAT32LE, so the format that callers see is exactly what the
        // stream delivers.
        format = AudioFormat{sample_format.rate, sample_format.channels, 32, SampleKind::Float};
        const char* name = source == AudioSource::Microphone ? "Микрофон" : "Системный звук";
        stream =
            pa_stream_new(context, name, &sample_format, pa_channel_map_valid(&device.map) ? &device.map : nullptr);
        if (!stream) return fail("get_iaudioclient: " + error_text());

        pa_buffer_attr attr{};
        // All ones asks the server for its default maximum buffer length.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // Converts the 10 ms target to bytes for this format. For example, at 48000 Hz with 2
        // channels of 4-byte floats: 48000 × 0.01 × 2 × 4 = 3840 bytes per fragment.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMs * 1000, &sample_format));
        // A removed device ends the stream rather than moving it to another source:
        // the user is told what stopped instead of hearing the wrong device.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, device.name.c_str(), &attr, flags) < 0)
            return fail("initialize_client: " + error_text());
        // Same settling rule as the context: READY, or any state that can no longer become ready.
        const bool settled = run_until([&] {
            const pa_stream_state_t s = pa_stream_get_state(stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!settled) return fail("start_stream: sound server did not answer");
        if (pa_stream_get_state(stream) != PA_STREAM_READY) return fail("start_stream: " + error_text());
        return {};
    }

    // Both the context and the stream must be READY. A removed device or a lost server makes this
    // false, which is how `wait`, `read_packet` and `failure` notice the end.
    bool alive() const {
        return pa_context_get_state(context) == PA_CONTEXT_READY && pa_stream_get_state(stream) == PA_STREAM_READY;
    }
};

// Loads the library and connects a throwaway context, reporting only whether a server answers. The
// Impl's destructor disconnects on return.
Result<> probe_sound_server() {
    if (auto loaded = pulse::load_pulse(); !loaded) return loaded;
    AudioCaptureStream::Impl impl;
    impl.loop = pa_mainloop_new();
    if (!impl.loop) return fail("pa_mainloop_new failed");
    auto r = impl.connect(AudioSource::SystemSound);
    // Strips the "default render device for loopback" label plus the two characters of ": " that
    // `connect` puts before every error, leaving only the server's reason.
    if (!r) return fail(r.error().message().substr(device_step(AudioSource::SystemSound).size() + 2));
    return {};
}

// Steps run in a fixed order: library, loop, connect, find the device, start the stream. Each one
// needs the previous, and any failure returns while `impl` cleans up what exists.
Result<AudioCaptureStream> AudioCaptureStream::open(AudioSource source) {
    if (auto loaded = pulse::load_pulse(); !loaded)
        return std::unexpected(std::move(loaded.error()).context("event handle"));
    auto impl = std::make_unique<Impl>();
    impl->loop = pa_mainloop_new();
    if (!impl->loop) return fail("event handle: pa_mainloop_new failed");
    if (auto r = impl->connect(source); !r) return std::unexpected(std::move(r.error()));
    auto device = impl->find_device(source);
    if (!device) return std::unexpected(std::move(device.error()));
    if (auto r = impl->start(source, *device); !r) return std::unexpected(std::move(r.error()));
    return AudioCaptureStream(std::move(impl));
}

AudioCaptureStream::AudioCaptureStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioCaptureStream::AudioCaptureStream(AudioCaptureStream&&) noexcept = default;
AudioCaptureStream& AudioCaptureStream::operator=(AudioCaptureStream&&) noexcept = default;
AudioCaptureStream::~AudioCaptureStream() = default;

const AudioFormat& AudioCaptureStream::format() const { return impl_->format; }

// Returns at once if data is already buffered. Otherwise it runs at most one loop iteration,
// converting milliseconds to the microseconds `pa_mainloop_prepare` expects (20 ms → 20000 µs).
// Errors return silently, and `failure()` reports them.
void AudioCaptureStream::wait(std::chrono::milliseconds timeout) {
    if (impl_->alive() && pa_stream_readable_size(impl_->stream) > 0) return;
    if (pa_mainloop_prepare(impl_->loop, static_cast<int>(timeout.count() * 1000)) < 0) return;
    if (pa_mainloop_poll(impl_->loop) < 0) return;
    pa_mainloop_dispatch(impl_->loop);
}

// Appends at most one fragment to `bytes` without clearing it. The first pass reads what is
// buffered. If nothing is there, a non-blocking iteration pulls in socket data before a second
// pass.
bool AudioCaptureStream::read_packet(std::vector<std::uint8_t>& bytes) {
    for (int pulled = 0; pulled < 2; ++pulled) {
        while (impl_->alive() && pa_stream_readable_size(impl_->stream) > 0) {
            const void* data = nullptr;
            std::size_t size = 0;
            // Peek fails or reports zero bytes when nothing is readable, so the packet ends with
            // false.
            if (pa_stream_peek(impl_->stream, &data, &size) < 0 || size == 0) return false;
            if (data) {
                const auto* p = static_cast<const std::uint8_t*>(data);
                bytes.insert(bytes.end(), p, p + size);
            }
            // Every successful peek must be followed by a drop, holes included, or the same
            // fragment would be peeked again.
            pa_stream_drop(impl_->stream);
            if (data) return true;  // a hole (no data, only a size) is skipped
        }
        // Whatever reached the socket since the last wait counts as ready too.
        if (pulled == 0) pa_mainloop_iterate(impl_->loop, 0, nullptr);
    }
    return false;
}

// Returns nothing while the stream is alive. After it ends, the text comes from the context's
// error code, or is "stream ended" when that code is zero.
std::optional<std::string> AudioCaptureStream::failure() const {
    if (impl_->alive()) return std::nullopt;
    const int err = pa_context_errno(impl_->context);
    return err ? std::string(pa_strerror(err)) : std::string("stream ended");
}

}  // namespace zt::platform
