#pragma once
// A private PulseAudio daemon for one test binary, configured by headless.pa: a
// null sink "speaker" (default output, 48 kHz stereo) and a microphone "mic" you
// feed by playing into the sink "micfeed". While it lives, PULSE_SERVER points this
// process (and the programs it starts) at it.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zt::test {

class PulseServer {
public:
    // Throws std::runtime_error when the daemon does not answer within a few seconds.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // "unix:/.../pulse/native"
    const std::string& server() const { return server_; }
    // Environment for a child that should use this server.
    std::map<std::string, std::optional<std::string>> env() const;

    // pactl with these arguments against this server; its standard output, or nothing on failure.
    std::optional<std::string> pactl(const std::vector<std::string>& args) const;
    // Plays a WAV file into a sink in real time ("micfeed" speaks into the microphone,
    // "speaker" is the system sound). Returns the player; it ends when the file does.
    std::unique_ptr<ChildProcess> play(const std::filesystem::path& wav, const std::string& sink) const;
    // Kills the daemon, as a crashed sound server would go.
    void kill();

private:
    TempDir dir_;
    std::string server_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<ChildProcess> daemon_;
    // A silent low-latency stream into the speaker: an idle null sink starts its
    // monitor late (up to 2 s), which would eat the start of a system-sound test.
    std::unique_ptr<ChildProcess> keep_awake_;
};

// espeak-ng saying `text` in `voice` ("ru", "ru+f3") into the WAV file `wav`, something
// to play into the microphone; false when it failed.
bool speak(const std::filesystem::path& wav, const std::string& text, const std::string& voice);

}  // namespace zt::test
