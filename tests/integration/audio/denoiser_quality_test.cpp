// The default model on real speech: an espeak-ng sentence in white noise at
// -30 dBFS must come out with the noise between words at least 10 dB lower and
// the speech energy less than 3 dB lower.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

#include "audio/denoiser.h"
#include "audio/spectral_filter.h"
#include "onnx_reference.h"
#include "support/temp_dir.h"

namespace zt {
namespace {

using test::shell_quote;

std::vector<float> speak(const test::TempDir& dir, const std::string& voice, const std::string& text) {
    const auto wav = dir / (voice + ".wav"), raw = dir / (voice + ".f32");
    auto r = test::run_command(fmt::format(
        "espeak-ng -v {} -w {} {} && sox {} -r 16000 -c 1 -b 32 -e floating-point -t raw {}", shell_quote(voice),
        shell_quote(wav.string()), shell_quote(text), shell_quote(wav.string()), shell_quote(raw.string())));
    EXPECT_TRUE(r) << r.error().chain();
    return test::read_f32(raw);
}

struct Levels {
    double speech_drop_db;  // input over output energy in speech frames
    double gap_drop_db;     // input over output energy between words
};

// Frames of 20 ms, classed by the clean speech alone; `out` lags `in` by `lag`.
Levels measure(const std::vector<float>& clean, const std::vector<float>& in, const std::vector<float>& out,
               size_t lag) {
    constexpr size_t F = 320;
    const size_t frames = (out.size() - lag) / F;
    std::vector<double> ce(frames), ie(frames), oe(frames);
    double peak = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t i = f * F; i < f * F + F; ++i) {
            ce[f] += double(clean[i]) * clean[i];
            ie[f] += double(in[i]) * in[i];
            oe[f] += double(out[i + lag]) * out[i + lag];
        }
        peak = std::max(peak, ce[f]);
    }
    double si = 0, so = 0, gi = 0, go = 0;
    for (size_t f = 25; f < frames; ++f) {  // the first half second lets the noise floor settle
        if (ce[f] > peak * 1e-3) {
            si += ie[f];
            so += oe[f];
        } else if (ce[f] < peak * 1e-7) {
            gi += ie[f];
            go += oe[f];
        }
    }
    EXPECT_GT(si, 0.0);
    EXPECT_GT(gi, 0.0);
    return {10 * std::log10(si / so), 10 * std::log10(gi / go)};
}

TEST(DefaultDenoiserQuality, WhiteNoiseBetweenWordsDropsSpeechStays) {
    test::TempDir dir;
    auto model = load_denoiser_model(embedded_denoiser_model());
    ASSERT_TRUE(model) << model.error().chain();
    const struct {
        const char* voice;
        const char* text;
    } sentences[] = {
        {"en", "The quick brown fox jumps over the lazy dog. Then it rests for a while, and runs home again."},
        {"ru", "Съешь же ещё этих мягких французских булок, да выпей чаю. Потом немного отдохни."},
    };
    for (const auto& s : sentences) {
        SCOPED_TRACE(s.voice);
        const auto speech = speak(dir, s.voice, s.text);
        ASSERT_GT(speech.size(), 16000u);
        // A second of noise alone before and after the sentence.
        std::vector<float> clean(16000, 0.0f);
        clean.insert(clean.end(), speech.begin(), speech.end());
        clean.resize(clean.size() + 16000, 0.0f);
        clean.resize(clean.size() / 160 * 160);
        std::mt19937 rng(7);
        std::normal_distribution<float> normal(0.0f, std::pow(10.0f, -30.0f / 20.0f));
        std::vector<float> noisy(clean.size());
        for (size_t i = 0; i < clean.size(); ++i) noisy[i] = clean[i] + normal(rng);

        // The model's own effect: the wet path, before blend and auto-gain.
        SpectralFilter wet_path(*model);
        std::vector<float> wet(noisy.size());
        for (size_t at = 0; at < noisy.size(); at += 160) {
            ASSERT_TRUE(wet_path.process_hop(std::span(noisy).subspan(at, 160), std::span(wet).subspan(at, 160)));
        }
        const auto model_levels = measure(clean, noisy, wet, 160);
        EXPECT_GE(model_levels.gap_drop_db, 10.0);
        EXPECT_LT(model_levels.speech_drop_db, 3.0);

        // What the microphone delivers at full strength: the auto-gain lifts speech
        // and must not lift the residue between words back up.
        Denoiser d(*model, 1.0f);
        const auto out = d.process(noisy);
        const auto full = measure(clean, noisy, out, 160);
        const double snr_gain = full.gap_drop_db - full.speech_drop_db;
        EXPECT_GE(snr_gain, 10.0);
        std::cout << s.voice << ": model alone: noise between words -" << model_levels.gap_drop_db << " dB, speech -"
                  << model_levels.speech_drop_db << " dB; with auto-gain: noise -" << full.gap_drop_db << " dB, speech "
                  << -full.speech_drop_db << " dB\n";
    }
}

}  // namespace
}  // namespace zt
