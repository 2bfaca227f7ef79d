#pragma once

#include <imgui.h>

namespace zt::ui::test {

// A headless ImGui context for the scope of a test: no window, no renderer.
class ScopedImGui {
public:
    ScopedImGui() : ctx_(ImGui::CreateContext()) {}
    ~ScopedImGui() { ImGui::DestroyContext(ctx_); }
    ScopedImGui(const ScopedImGui&) = delete;
    ScopedImGui& operator=(const ScopedImGui&) = delete;

private:
    ImGuiContext* ctx_;
};

}  // namespace zt::ui::test
