#pragma once
// Checks of a recorded file with independent tools: ffprobe, ffmpeg, dav1d, mkvinfo.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zt::test {

// "codec_type,codec_name" per stream, as ffprobe reports them.
std::vector<std::string> probe_streams(const std::filesystem::path& webm);
// Frames dav1d decodes from the file's video stream (copied out to IVF by ffmpeg), or nothing on a failure.
std::optional<int> dav1d_frame_count(const std::filesystem::path& webm, std::string* log = nullptr);
// ffmpeg's error output when decoding every stream (empty when clean).
std::string ffmpeg_decode_errors(const std::filesystem::path& webm);
// The audio decoded by ffmpeg as 48 kHz mono floats.
std::vector<float> decode_audio(const std::filesystem::path& webm);
// The strongest frequency between 50 and 4000 Hz, in 5 Hz steps.
double dominant_frequency(const std::vector<float>& samples, std::size_t from, std::size_t count);
// mkvinfo's output, or nothing when it fails.
std::optional<std::string> mkvinfo(const std::filesystem::path& webm);

}  // namespace zt::test
