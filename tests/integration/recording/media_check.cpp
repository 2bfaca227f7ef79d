#include "media_check.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <sstream>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zt::test {
namespace {
using namespace std::chrono_literals;

RunResult run(std::vector<std::string> argv) { return run_process(ChildOptions{std::move(argv), {}, {}}, 120s); }
}  // namespace

std::vector<std::string> probe_streams(const std::filesystem::path& webm) {
    auto r = run(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", webm.string()});
    std::vector<std::string> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // csv order is codec_name,codec_type; turn it round to read type first.
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        out.push_back(line.substr(comma + 1) + "," + line.substr(0, comma));
    }
    return out;
}

std::optional<int> dav1d_frame_count(const std::filesystem::path& webm, std::string* log) {
    TempDir dir;
    auto ivf = dir / "video.ivf";
    auto copy = run(
        {"ffmpeg", "-v", "error", "-y", "-i", webm.string(), "-map", "0:v:0", "-c", "copy", "-f", "ivf", ivf.string()});
    if (log) *log = copy.err;
    if (!std::filesystem::exists(ivf)) return std::nullopt;
    auto dec = run({"dav1d", "-i", ivf.string(), "--muxer", "null", "-o", "/dev/null"});
    if (log) *log += dec.err + dec.out;
    if (dec.status != 0) return std::nullopt;
    // dav1d reports "Decoded N/M frames" on its status line; the last report counts.
    const std::string text = dec.err + dec.out;
    const std::string key = "Decoded ";
    std::optional<int> last;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const char* digits = text.c_str() + at + key.size();
        char* end = nullptr;
        long n = std::strtol(digits, &end, 10);
        if (end != digits && *end == '/') last = static_cast<int>(n);
    }
    return last;
}

std::string ffmpeg_decode_errors(const std::filesystem::path& webm) {
    // The file's own millisecond frame times on the null output: in ffmpeg's default
    // 1/fps output base, two frames taken back to back after a slow one share a tick and
    // draw a complaint about the null output, not about the file.
    auto r = run({"ffmpeg", "-v", "error", "-i", webm.string(), "-fps_mode", "passthrough", "-enc_time_base:v",
                  "1:1000", "-f", "null", "-"});
    return r.err + (r.status == 0 ? "" : "exit status " + std::to_string(r.status.value_or(-1)));
}

std::vector<float> decode_audio(const std::filesystem::path& webm) {
    TempDir dir;
    auto raw = dir / "audio.f32";
    run({"ffmpeg", "-v", "error", "-y", "-i", webm.string(), "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "f32le",
         raw.string()});
    std::string bytes = std::filesystem::exists(raw) ? read_file(raw) : "";
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

double dominant_frequency(const std::vector<float>& s, std::size_t from, std::size_t count) {
    double best_hz = 0, best = -1;
    for (double hz = 50; hz <= 4000; hz += 5) {
        // Goertzel: the power of one DFT bin.
        const double w = 2 * std::numbers::pi * hz / 48000.0, coeff = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (std::size_t i = from; i < from + count && i < s.size(); ++i) {
            double s0 = s[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > best) best = power, best_hz = hz;
    }
    return best_hz;
}

std::optional<std::string> mkvinfo(const std::filesystem::path& webm) {
    auto r = run({"mkvinfo", webm.string()});
    if (r.status != 0) return std::nullopt;
    return r.out;
}

}  // namespace zt::test
