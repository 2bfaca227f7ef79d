/*
 * Opens the default microphone, or the default output device in loopback, as a shared-mode WASAPI
 * capture stream in the device's own mix format, and hands out its packets as raw bytes. open
 * builds the COM chain (enumerator, device, audio client, capture client) step by step inside an
 * Impl and returns an error at the first step that fails. The Impl's destructor releases whatever
 * was already made, in reverse order, so a half-built stream cleans itself up. Once the stream is
 * open, the caller alternates wait, which blocks on the client's event, with read_packet, which
 * appends ready packets until it returns false. A lost device is recorded once in failure, and it
 * ends every later read.
 */
#include "platform/api/audio_capture.h"

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <cstring>

#include "platform/win32/win32_text.h"

namespace zt::platform {
namespace {

// Not every mingw-w64 header set defines these two sub-format GUIDs as objects.
constexpr GUID kSubtypePcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubtypeFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// 100-ns units: 20 ms, the least buffer asked for.
constexpr REFERENCE_TIME kMinBuffer = 200000;

// Releases a COM pointer and nulls it, so a second call, or a call on a member that was never set,
// does nothing.
template <typename T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

Error step_error(const char* step, HRESULT hr) { return win32::hresult_error(hr).context(step); }

// The sample kind is read from the tag; the extensible header's sub-format only counts
// when the tag says it is there and the header is long enough to hold it.
SampleKind kind_of(const WAVEFORMATEX& f) {
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return SampleKind::Float;
    // 22 is the number of bytes an extensible header carries beyond WAVEFORMATEX. A shorter cbSize
    // means SubFormat may lie outside the block, so it is not read.
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
        const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
        if (IsEqualGUID(ext.SubFormat, kSubtypeFloat)) return SampleKind::Float;
        if (IsEqualGUID(ext.SubFormat, kSubtypePcm)) return SampleKind::Integer;
    }
    // Any other tag, or an unknown sub-format, is treated as integer samples.
    return SampleKind::Integer;
}

// Used when the device does not tell its mix format: 48 kHz mono float.
WAVEFORMATEXTENSIBLE fallback_format() {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = 1;
    f.Format.nSamplesPerSec = 48000;
    // Average bytes per second is rate times block align: 48000 × 4 = 192000. The block align of 4
    // is one channel of 32-bit float.
    f.Format.nAvgBytesPerSec = 192000;
    f.Format.nBlockAlign = 4;
    f.Format.wBitsPerSample = 32;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 32;
    f.dwChannelMask = 1;
    f.SubFormat = kSubtypeFloat;
    return f;
}

}  // namespace

// Members are filled in the order open runs. block_align is the byte size of one frame and turns
// frame counts into byte counts. Once failure is set, every read_packet returns false.
struct AudioCaptureStream::Impl {
    bool com_initialized = false;
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IAudioClient* client = nullptr;
    IAudioCaptureClient* capture = nullptr;
    HANDLE event = nullptr;
    bool started = false;
    AudioFormat format;
    std::uint32_t block_align = 4;
    std::optional<std::string> failure;

    ~Impl() {
        // Stop runs while the client is still held. COM is undone only if this Impl's own
        // CoInitializeEx succeeded, so each initialisation is matched by exactly one
        // uninitialisation.
        if (started) client->Stop();
        release(capture);
        release(client);
        if (event) CloseHandle(event);
        release(device);
        release(enumerator);
        if (com_initialized) CoUninitialize();
    }
};

AudioCaptureStream::AudioCaptureStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioCaptureStream::AudioCaptureStream(AudioCaptureStream&&) noexcept = default;
AudioCaptureStream& AudioCaptureStream::operator=(AudioCaptureStream&&) noexcept = default;
AudioCaptureStream::~AudioCaptureStream() = default;

Result<> probe_sound_server() {
    // Only checks that an enumerator can be made. COM is left as it was found: CoUninitialize runs
    // only when this call's own initialisation succeeded, and that includes S_FALSE for a thread
    // that already had a matching apartment.
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* enumerator = nullptr;
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
    release(enumerator);
    if (SUCCEEDED(co)) CoUninitialize();
    if (FAILED(hr)) return std::unexpected(step_error("audio device enumerator", hr));
    return {};
}

Result<AudioCaptureStream> AudioCaptureStream::open(AudioSource source) {
    const bool loopback = source == AudioSource::SystemSound;
    auto s = std::make_unique<Impl>();
    // The calling thread may already have an apartment of another kind; capture works
    // in either, so the outcome only decides whether to undo it.
    s->com_initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));

    const char* device_step = loopback ? "default render device for loopback" : "default capture device";
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&s->enumerator));
    if (FAILED(hr)) return std::unexpected(step_error(device_step, hr));
    hr = s->enumerator->GetDefaultAudioEndpoint(loopback ? eRender : eCapture, eConsole, &s->device);
    if (FAILED(hr)) return std::unexpected(step_error(device_step, hr));
    hr = s->device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&s->client));
    if (FAILED(hr)) return std::unexpected(step_error("get_iaudioclient", hr));

    WAVEFORMATEX* mix = nullptr;
    WAVEFORMATEXTENSIBLE fallback = fallback_format();
    const WAVEFORMATEX* format = &fallback.Format;
    // The mix format block belongs to COM's task allocator, and format may point into it. It is
    // freed just after Initialize, which is the last use of format.
    if (SUCCEEDED(s->client->GetMixFormat(&mix)) && mix) format = mix;
    s->format.sample_rate = format->nSamplesPerSec;
    s->format.channels = format->nChannels;
    s->format.bits_per_sample = format->wBitsPerSample;
    s->format.kind = kind_of(*format);
    s->block_align = format->nBlockAlign;

    REFERENCE_TIME period = 0;
    REFERENCE_TIME buffer = kMinBuffer;
    // The device period becomes the buffer length only when it is longer than 20 ms. For example,
    // a 10 ms period (100000) keeps 200000, while a 30 ms period (300000) is used as is.
    if (SUCCEEDED(s->client->GetDevicePeriod(&period, nullptr)) && period > kMinBuffer) buffer = period;

    // The device's own mix format, no conversion by the audio engine: we convert here.
    const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | (loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0);
    // Periodicity is 0, as shared mode requires.
    hr = s->client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, buffer, 0, format, nullptr);
    if (mix) CoTaskMemFree(mix);
    if (FAILED(hr)) return std::unexpected(step_error("initialize_client", hr));

    // Auto-reset and initially unsignalled: each signal wakes one wait and then clears itself.
    s->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!s->event) return std::unexpected(win32::last_error("event handle"));
    hr = s->client->SetEventHandle(s->event);
    if (FAILED(hr)) return std::unexpected(step_error("event handle", hr));
    hr = s->client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&s->capture));
    if (FAILED(hr)) return std::unexpected(step_error("get_audiocaptureclient", hr));
    hr = s->client->Start();
    if (FAILED(hr)) return std::unexpected(step_error("start_stream", hr));
    // Set only after Start succeeds, so the destructor stops a client only if it is running.
    s->started = true;
    return AudioCaptureStream(std::move(s));
}

const AudioFormat& AudioCaptureStream::format() const { return impl_->format; }

// A failed or timed-out wait is fine: the caller reads whatever is ready either way.
void AudioCaptureStream::wait(std::chrono::milliseconds timeout) {
    WaitForSingleObject(impl_->event, static_cast<DWORD>(timeout.count()));
}

bool AudioCaptureStream::read_packet(std::vector<std::uint8_t>& bytes) {
    if (impl_->failure) return false;
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    const HRESULT hr = impl_->capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    // These two results mean the device or the audio service is gone for good. The message is
    // kept, and every later call returns false at once.
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == AUDCLNT_E_SERVICE_NOT_RUNNING) {
        impl_->failure = win32::hresult_error(hr).context("capture device gone").message();
        return false;
    }
    // Any other failure, or zero frames, counts as nothing ready this time and does not set
    // failure.
    if (FAILED(hr) || hr == AUDCLNT_S_BUFFER_EMPTY || frames == 0) {
        // A successful GetBuffer that returns zero frames is still paired with ReleaseBuffer(0).
        // AUDCLNT_S_BUFFER_EMPTY hands out no buffer, so nothing is released for it.
        if (SUCCEEDED(hr) && frames == 0 && hr != AUDCLNT_S_BUFFER_EMPTY) impl_->capture->ReleaseBuffer(0);
        return false;
    }
    // Byte count is frames × block_align. For example, 480 frames of 2-channel 32-bit float (block
    // align 8) give 3840 bytes, appended after whatever bytes already holds.
    const std::size_t n = static_cast<std::size_t>(frames) * impl_->block_align;
    const std::size_t at = bytes.size();
    bytes.resize(at + n);
    // A packet flagged silent may carry anything in its buffer; it means zeros.
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) || !data) {
        std::memset(bytes.data() + at, 0, n);
    } else {
        std::memcpy(bytes.data() + at, data, n);
    }
    // The whole packet is released, so the next GetBuffer moves on to the following packet.
    impl_->capture->ReleaseBuffer(frames);
    return true;
}

std::optional<std::string> AudioCaptureStream::failure() const { return impl_->failure; }

}  // namespace zt::platform
