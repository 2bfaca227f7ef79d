#pragma once
// Key taps shorter than a frame. The GUI toolkit reads key states once per frame, so a
// key pressed and released between two frames (a busy machine drawing one frame a
// second, a shortcut sent by an input tool) would never be seen. Its release is held
// back until a frame has seen the key down.
//
//     ImGui_ImplGlfw_InitForOpenGL(window, true);
//     hold_short_key_taps(window);      // wraps the back end's key callback
//     ... each loop: build the frame, then release_held_key_taps();
struct GLFWwindow;

namespace zt::platform::glfw {

// Wraps the key callback installed on `window` so far. GUI thread only.
void hold_short_key_taps(GLFWwindow* window);
// Passes on the releases held since the last call; called after each frame is built.
void release_held_key_taps();

}  // namespace zt::platform::glfw
