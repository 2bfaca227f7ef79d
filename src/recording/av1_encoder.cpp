#include "recording/av1_encoder.h"

#include <svt-av1/EbSvtAv1Enc.h>

#include <algorithm>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/logging.h"
#include "recording/svt_log_route.h"

namespace zt {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::webm";

const char* svt_error_name(EbErrorType e) {
    switch (e) {
        case EB_ErrorNone: return "EB_ErrorNone";
        case EB_ErrorInsufficientResources: return "EB_ErrorInsufficientResources";
        case EB_ErrorUndefined: return "EB_ErrorUndefined";
        case EB_ErrorInvalidComponent: return "EB_ErrorInvalidComponent";
        case EB_ErrorBadParameter: return "EB_ErrorBadParameter";
        case EB_ErrorDestroyThreadFailed: return "EB_ErrorDestroyThreadFailed";
        case EB_ErrorSemaphoreUnresponsive: return "EB_ErrorSemaphoreUnresponsive";
        case EB_ErrorDestroySemaphoreFailed: return "EB_ErrorDestroySemaphoreFailed";
        case EB_ErrorCreateMutexFailed: return "EB_ErrorCreateMutexFailed";
        case EB_ErrorMutexUnresponsive: return "EB_ErrorMutexUnresponsive";
        case EB_ErrorDestroyMutexFailed: return "EB_ErrorDestroyMutexFailed";
        case EB_NoErrorEmptyQueue: return "EB_NoErrorEmptyQueue";
        case EB_NoErrorFifoShutdown: return "EB_NoErrorFifoShutdown";
        case EB_ErrorMax: return "EB_ErrorMax";
        default: return "unknown SVT-AV1 error";
    }
}

Error svt_error(const char* step, EbErrorType e) {
    return Error(fmt::format("{} (0x{:x})", svt_error_name(e), static_cast<unsigned>(e))).context(step);
}

}  // namespace

const char* to_string(Av1Status s) {
    switch (s) {
        case Av1Status::NeedMoreInput: return "NeedMoreInput";
        case Av1Status::LimitReached: return "LimitReached";
        case Av1Status::Failure: return "Failure";
    }
    return "?";
}

std::uint32_t default_encoder_threads() {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return 2;
    return std::min(n, 4u);
}

struct Av1Encoder::Impl {
    // First, so it ends last: SVT may write until its handle is freed.
    SvtLogUse log_use;
    EbComponentType* handle = nullptr;
    bool initialized = false;
    bool eos_sent = false;
    bool eos_seen = false;
    // No packet came after end of stream within flush_stall.
    bool stalled = false;
    // SVT never ends a stream that had no frame (get_packet and deinit wait
    // forever), so such a stream gets one grey frame whose packet is dropped.
    bool any_frame = false;
    bool placeholder_only = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::chrono::milliseconds flush_stall{};
    Av1Faults faults;
    int frames_in = 0;

    bool refused() const { return faults.refuse_input_after >= 0 && frames_in >= faults.refuse_input_after; }

    ~Impl() {
        if (!handle) return;
        if (initialized) {
            // svt_av1_enc_deinit waits forever on a stream that took no frame and
            // no end of stream, and a stream whose end did not come out may still
            // be busy.
            if (!stalled && send_eos()) {
                while (!eos_seen) {
                    EbBufferHeaderType* out = nullptr;
                    if (next_packet(&out) != EB_ErrorNone) break;
                    eos_seen = (out->flags & EB_BUFFERFLAG_EOS) != 0;
                    svt_av1_enc_release_out_buffer(&out);
                }
            }
            if (!eos_seen) {
                // Its deinit would never return and freeing the handle under its
                // running threads would crash: leave it.
                log::warn(kLog, "AV1 encoder did not end its stream; it is left behind",
                          {{"eos_sent", eos_sent ? "yes" : "no"}});
                return;
            }
            svt_av1_enc_deinit(handle);
        }
        svt_av1_enc_deinit_handle(handle);
    }

    // After end of stream: the next packet, waiting at most flush_stall for it
    // (polled: SVT's blocking call has no time-out). EB_NoErrorEmptyQueue on a stall.
    EbErrorType next_packet(EbBufferHeaderType** out) {
        const auto deadline = std::chrono::steady_clock::now() + flush_stall;
        for (;;) {
            EbErrorType e = svt_av1_enc_get_packet(handle, out, 0);
            if (e == EB_ErrorNone && *out && faults.lose_end_of_stream && ((*out)->flags & EB_BUFFERFLAG_EOS)) {
                (*out)->flags &= ~static_cast<std::uint32_t>(EB_BUFFERFLAG_EOS);  // the last frame still comes out
                if ((*out)->n_filled_len == 0) {
                    svt_av1_enc_release_out_buffer(out);
                    e = EB_NoErrorEmptyQueue;
                }
            }
            if (e != EB_NoErrorEmptyQueue) return *out || e != EB_ErrorNone ? e : EB_ErrorUndefined;
            if (std::chrono::steady_clock::now() >= deadline) {
                stalled = true;
                return EB_NoErrorEmptyQueue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    EbErrorType send(const I420Planes& planes, std::uint64_t frame_index) {
        if (refused()) return EB_ErrorInsufficientResources;
        EbSvtIOFormat pic{};
        // SVT copies the picture inside send_picture; these pointers need not outlive the call.
        pic.luma = const_cast<std::uint8_t*>(planes.y.data());
        pic.cb = const_cast<std::uint8_t*>(planes.u.data());
        pic.cr = const_cast<std::uint8_t*>(planes.v.data());
        pic.y_stride = planes.width;
        pic.cb_stride = planes.width / 2;
        pic.cr_stride = planes.width / 2;
        pic.width = planes.width;
        pic.height = planes.height;
        pic.color_fmt = EB_YUV420;
        pic.bit_depth = EB_EIGHT_BIT;
        EbBufferHeaderType header{};
        header.size = sizeof(EbBufferHeaderType);
        header.p_buffer = reinterpret_cast<std::uint8_t*>(&pic);
        header.n_filled_len = static_cast<std::uint32_t>(planes.y.size() + planes.u.size() + planes.v.size());
        header.n_alloc_len = header.n_filled_len;
        header.pts = static_cast<int64_t>(frame_index);
        header.pic_type = EB_AV1_INVALID_PICTURE;
        const EbErrorType e = svt_av1_enc_send_picture(handle, &header);
        if (e == EB_ErrorNone) ++frames_in;
        return e;
    }

    // True once end of stream is in the encoder.
    bool send_eos() {
        if (eos_sent) return true;
        if (!any_frame) {
            I420Planes grey;
            grey.width = width;
            grey.height = height;
            grey.y.assign(std::size_t{width} * height, 128);
            grey.u.assign(std::size_t{width / 2} * (height / 2), 128);
            grey.v = grey.u;
            if (send(grey, 0) != EB_ErrorNone) return false;
            placeholder_only = true;
        }
        EbBufferHeaderType header{};
        header.size = sizeof(EbBufferHeaderType);
        header.flags = EB_BUFFERFLAG_EOS;
        header.pic_type = EB_AV1_INVALID_PICTURE;
        if (refused() || svt_av1_enc_send_picture(handle, &header) != EB_ErrorNone) return false;
        eos_sent = true;
        return true;
    }
};

Av1Encoder::Av1Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Av1Encoder::Av1Encoder(Av1Encoder&&) noexcept = default;
Av1Encoder& Av1Encoder::operator=(Av1Encoder&&) noexcept = default;
Av1Encoder::~Av1Encoder() = default;

Result<Av1Encoder> Av1Encoder::create(const Av1EncoderSettings& s, Av1Faults faults) {
    auto impl = std::make_unique<Impl>();
    impl->width = s.width;
    impl->height = s.height;
    impl->flush_stall = s.flush_stall;
    impl->faults = faults;
    EbSvtAv1EncConfiguration cfg{};
    if (auto e = svt_av1_enc_init_handle(&impl->handle, nullptr, &cfg); e != EB_ErrorNone) {
        impl->handle = nullptr;
        return std::unexpected(svt_error("svt_av1_enc_init_handle", e));
    }
    cfg.source_width = s.width;
    cfg.source_height = s.height;
    cfg.encoder_bit_depth = 8;
    cfg.encoder_color_format = EB_YUV420;
    cfg.frame_rate_numerator = s.fps;
    cfg.frame_rate_denominator = 1;
    cfg.enc_mode = static_cast<int8_t>(s.preset);
    // Low delay: no reordering and no hidden frames, so every packet is a shown frame.
    cfg.pred_structure = SVT_AV1_PRED_LOW_DELAY_B;
    // Constant quantizer: CQP rate control with adaptive quantization off.
    cfg.rate_control_mode = SVT_AV1_RC_MODE_CQP_OR_CRF;
    cfg.enable_adaptive_quantization = 0;
    cfg.qp = s.qp;
    // A closed key frame at least every 2 s (SVT counts the frames between two key frames).
    const std::uint32_t key_interval = s.key_frame_interval != 0 ? s.key_frame_interval : 2 * s.fps;
    cfg.intra_period_length = static_cast<int32_t>(key_interval - 1);
    cfg.intra_refresh_type = SVT_AV1_KF_REFRESH;
    // 2 x 2 tiles (log2 counts).
    cfg.tile_columns = 1;
    cfg.tile_rows = 1;
    cfg.logical_processors = s.threads;
    cfg.pin_threads = 0;
    if (auto e = svt_av1_enc_set_parameter(impl->handle, &cfg); e != EB_ErrorNone) {
        Error err = svt_error("svt_av1_enc_set_parameter", e);
        // SVT writes its reason only to stderr; name the size limit in the error itself.
        if (s.width < kAv1MinDimension || s.height < kAv1MinDimension) {
            err = Error(fmt::format("frame {}x{} is below the encoder's minimum of {}x{}", s.width, s.height,
                                    kAv1MinDimension, kAv1MinDimension))
                      .context(err.chain());
        }
        return std::unexpected(std::move(err));
    }
    if (auto e = svt_av1_enc_init(impl->handle); e != EB_ErrorNone)
        return std::unexpected(svt_error("svt_av1_enc_init", e));
    impl->initialized = true;
    return Av1Encoder(std::move(impl));
}

Result<> Av1Encoder::send_frame(const I420Planes& planes, std::uint64_t frame_index) {
    if (impl_->eos_sent) return fail("end of stream already sent");
    if (planes.width != impl_->width || planes.height != impl_->height ||
        planes.y.size() < std::size_t{planes.width} * planes.height) {
        return fail(fmt::format("frame {}x{} does not match the encoder's {}x{}", planes.width, planes.height,
                                impl_->width, impl_->height));
    }
    if (auto e = impl_->send(planes, frame_index); e != EB_ErrorNone)
        return std::unexpected(svt_error("svt_av1_enc_send_picture", e));
    impl_->any_frame = true;
    return {};
}

Result<> Av1Encoder::send_end_of_stream() {
    if (!impl_->send_eos()) return fail("svt_av1_enc_send_picture refused the end of stream");
    return {};
}

std::variant<Av1Packet, Av1Status> Av1Encoder::receive() {
    if (impl_->eos_seen) return Av1Status::LimitReached;
    if (impl_->stalled) return Av1Status::Failure;
    EbBufferHeaderType* out = nullptr;
    EbErrorType e = impl_->eos_sent ? impl_->next_packet(&out) : svt_av1_enc_get_packet(impl_->handle, &out, 0);
    if (impl_->stalled) {
        log::warn(kLog, "AV1 encoder gave no packet after end of stream",
                  {{"ms", std::to_string(impl_->flush_stall.count())}});
        return Av1Status::Failure;
    }
    if (e == EB_NoErrorEmptyQueue) return Av1Status::NeedMoreInput;
    if (e != EB_ErrorNone || !out) return Av1Status::Failure;
    const bool eos = (out->flags & EB_BUFFERFLAG_EOS) != 0;
    Av1Packet p;
    if (out->n_filled_len > 0) {
        p.data.assign(out->p_buffer, out->p_buffer + out->n_filled_len);
        p.frame_index = static_cast<std::uint64_t>(std::max<int64_t>(out->pts, 0));
        p.key = out->pic_type == EB_AV1_KEY_PICTURE;
    }
    svt_av1_enc_release_out_buffer(&out);
    if (eos) impl_->eos_seen = true;
    if (impl_->placeholder_only) return receive();  // nothing real to hand out
    if (p.data.empty()) return eos ? Av1Status::LimitReached : Av1Status::NeedMoreInput;
    return p;
}

}  // namespace zt
