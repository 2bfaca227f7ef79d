/*
 * Runs a private pulseaudio from a fixed config file, with its runtime and home folders in a
 * temporary folder, and waits until pactl info gets an answer. PULSE_SERVER is then exported for
 * this process. pacat plays zeros to the speaker device until the object goes. pactl and play
 * start further programs against the same server through env(); speak only runs espeak-ng to write
 * a WAV file.
 */
#include "support/pulse_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <stdexcept>

namespace zt::test {
namespace {

// ZT_TESTKIT_DIR is defined at build time.
const std::filesystem::path kConfig = std::filesystem::path(ZT_TESTKIT_DIR) / "headless.pa";

}  // namespace

PulseServer::PulseServer() {
    const auto runtime = dir_ / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    std::filesystem::create_directories(dir_ / "home");
    // server_ names the native socket under the runtime folder that env() hands the daemon as
    // XDG_RUNTIME_DIR.
    server_ = "unix:" + (runtime / "pulse" / "native").string();

    ChildOptions o;
    o.argv = {"pulseaudio",
              "-n",
              "-F",
              kConfig.string(),
              "--daemonize=no",
              "--exit-idle-time=-1",
              "--use-pid-file=no",
              "--disallow-exit",
              "--log-target=stderr"};
    o.env = env();
    o.env["PULSE_SERVER"] = std::nullopt;  // the daemon must not try to reach itself
    daemon_ = std::make_unique<ChildProcess>(o);

    // Ready when pactl gets an answer from it.
    const auto ready = daemon_->wait_ready([&] { return pactl({"info"}).has_value(); }, std::chrono::seconds(20),
                                           "pulseaudio to answer");
    // The message names what was awaited and carries the daemon's standard error, or says that it
    // ended first.
    if (!ready) throw std::runtime_error(ready.message());
    env_ = std::make_unique<ScopedEnv>("PULSE_SERVER", server_);

    ChildOptions silent;
    silent.argv = {"pacat", "--playback", "--device=speaker", "--latency-msec=10", "--raw", "/dev/zero"};
    silent.env = env();
    // Reads /dev/zero, which has no end, so pacat keeps playing until it is reset.
    keep_awake_ = std::make_unique<ChildProcess>(silent);
}

// pacat stops first, while its server still runs; then the variable is restored and the daemon
// ended.
PulseServer::~PulseServer() {
    keep_awake_.reset();
    env_.reset();
    daemon_.reset();
}

std::map<std::string, std::optional<std::string>> PulseServer::env() const {
    return {{"PULSE_SERVER", server_},
            {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
            {"HOME", (dir_ / "home").string()}};
}

// Each call runs pactl for at most 10 s. A time-out or a nonzero exit gives nothing; otherwise the
// result is pactl's standard output.
std::optional<std::string> PulseServer::pactl(const std::vector<std::string>& args) const {
    ChildOptions o;
    o.argv = {"pactl"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env();
    RunResult r = run_process(o, std::chrono::seconds(10));
    if (!r.status || *r.status != 0) return std::nullopt;
    return r.out;
}

// The returned child is still playing; the caller waits for it or lets its destructor end it.
std::unique_ptr<ChildProcess> PulseServer::play(const std::filesystem::path& wav, const std::string& sink) const {
    ChildOptions o;
    o.argv = {"paplay", "--device=" + sink, "--latency-msec=20", wav.string()};
    o.env = env();
    return std::make_unique<ChildProcess>(o);
}

// pacat is stopped first, then the daemon gets SIGKILL and up to 5 s to be reaped. daemon_ is
// kept, so its destructor has nothing left to end once the daemon is reaped.
void PulseServer::kill() {
    keep_awake_.reset();
    if (daemon_) daemon_->send_signal(SIGKILL);
    if (daemon_) daemon_->wait_for(std::chrono::seconds(5));
}

bool speak(const std::filesystem::path& wav, const std::string& text, const std::string& voice) {
    const auto r = run_process({{"espeak-ng", "-w", wav.string(), "-v", voice, text}}, std::chrono::seconds(30));
    // A time-out leaves status empty, which compares unequal to 0, so only a clean exit within 30
    // s returns true.
    return r.status == 0;
}

}  // namespace zt::test
