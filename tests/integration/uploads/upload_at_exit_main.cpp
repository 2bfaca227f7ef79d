// Starts uploads and leaves main at once, as the program does when "Выход" comes
// while an upload runs. Arguments: server URL, API key, video path.
#include <cstdio>

#include "app/upload_flow.h"
#include "common/logging.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    if (!zt::log::install_logging()) return 3;
    zt::AppConfig config;
    config.server_url = argv[1];
    config.api_key = argv[2];
    zt::AppState state(config, zt::make_channel<zt::WorkerMessage>(), std::make_shared<zt::FrameEventQueue>());
    zt::start_video_upload(state, argv[3]);
    // Refused by the server: its worker logs while the process is ending.
    state.config.api_key = "wrong-key";
    zt::start_screenshot_upload(state, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
    std::puts("leaving main");
    std::fflush(stdout);
    return 0;
}
