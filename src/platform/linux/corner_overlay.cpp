#include "platform/api/corner_overlay.h"

namespace zt::platform {
namespace {

// The window arrives in the next change; until then a session runs without it.
class NoOverlay final : public CornerOverlay {
public:
    std::uintptr_t native_window() const override { return 0; }
    std::uintptr_t wait_shown(std::chrono::milliseconds) const override { return 0; }
    bool ended() const override { return true; }
};

}  // namespace

std::unique_ptr<CornerOverlay> CornerOverlay::open(CornerOverlayParams) { return std::make_unique<NoOverlay>(); }

std::vector<std::uint32_t> paint_corner_overlay(const CornerOverlayFrame&) {
    return std::vector<std::uint32_t>(std::size_t{kCornerOverlayWidth} * kCornerOverlayHeight, 0x0e0e10);
}

}  // namespace zt::platform
