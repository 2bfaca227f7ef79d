#pragma once
// Which Vulkan devices whisper's GPU back end (ggml-vulkan) uses, and in which order:
// its device N, the number whisper's gpu_device picks, is the Nth entry here. The
// GPU list must number devices the same way or a chosen index selects another card.
#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zt::platform {

// What the back end reads of one physical device.
struct VulkanDeviceFacts {
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    bool storage_buffer_16bit = false;  // its only test of support
    std::array<std::uint8_t, VK_UUID_SIZE> uuid{};
    std::array<std::uint8_t, VK_LUID_SIZE> luid{};
    bool luid_valid = false;
    VkDriverId driver = VkDriverId{};
    std::uint32_t vendor_id = 0;
};

// Positions in `devices` (vkEnumeratePhysicalDevices order), in the back end's order.
// `visible_devices` is GGML_VK_VISIBLE_DEVICES when set; an index there past the end
// makes the back end give up, so the result is then empty.
std::vector<std::size_t> ggml_vulkan_device_order(std::span<const VulkanDeviceFacts> devices,
                                                  const char* visible_devices);

}  // namespace zt::platform
