/*
 * Synthesizes speech for tests: espeak-ng writes a WAV into a temporary folder, sox converts it to
 * raw 32-bit float mono at 16 kHz, and those bytes are read back as floats.
 */
#include "speech_audio.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace zt::test {

std::vector<float> synth_speech(const std::string& text, const std::string& voice, int pitch) {
    TempDir dir;
    const auto wav = dir / "speech.wav";
    const auto raw = dir / "speech.f32";
    const std::string cmd = fmt::format(
        "espeak-ng -w '{}' -v '{}' -p {} '{}' && sox '{}' -r 16000 -c 1 -b 32 -e floating-point -t raw '{}'",
        wav.string(), voice, pitch, text, wav.string(), raw.string());
    // The two commands are joined by &&, so a nonzero exit from either one makes the shell fail
    // and gives an empty result.
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Trailing bytes that do not make a whole float are dropped by the integer division.
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

}  // namespace zt::test
