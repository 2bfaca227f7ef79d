#pragma once
// The program's start: single instance, logging, main window, state, frame loop.

namespace zt {

// The process's exit status.
int run_app();

}  // namespace zt
