/*
 * Checks ggml_vulkan_device_order, which turns facts about each enumerated Vulkan device into the
 * list of enumeration indices that the back end would number as its devices, in that order.
 * Without an override string it drops CPU devices and GPUs lacking 16-bit storage, falls back to
 * the first non-CPU device when no GPU qualifies, and merges devices that are one card behind two
 * drivers. A non-null override string replaces all of this with the indices it lists.
 */
#include "platform/linux/vulkan_device_order.h"

#include <string>

#include <gtest/gtest.h>

namespace zt::platform {
namespace {

using Order = std::vector<std::size_t>;

constexpr std::uint32_t kAmd = 0x1002, kNvidia = 0x10de, kIntel = 0x8086;

// The UUID is filled with one byte, so devices built with the same uuid argument count as one
// card; the defaults give vendor 0, the llvmpipe driver and 16-bit storage.
VulkanDeviceFacts device(VkPhysicalDeviceType type, std::uint8_t uuid, std::uint32_t vendor = 0,
                         VkDriverId driver = VK_DRIVER_ID_MESA_LLVMPIPE, bool fp16_storage = true) {
    VulkanDeviceFacts f;
    f.type = type;
    f.storage_buffer_16bit = fp16_storage;
    f.uuid.fill(uuid);
    f.vendor_id = vendor;
    f.driver = driver;
    return f;
}
constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr auto kVirtual = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;

// The LUID is filled the same way; it marks a shared card only when it is valid on both devices.
VulkanDeviceFacts with_luid(VulkanDeviceFacts f, std::uint8_t luid, bool valid = true) {
    f.luid.fill(luid);
    f.luid_valid = valid;
    return f;
}

struct Case {
    const char* what;
    std::vector<VulkanDeviceFacts> devices;
    Order order;
};

TEST(GgmlVulkanDeviceOrder, MatchesTheBackEndsFilterAndDeduplication) {
    const auto radv = device(kDiscrete, 7, kAmd, VK_DRIVER_ID_MESA_RADV);
    const auto amdvlk = device(kDiscrete, 7, kAmd, VK_DRIVER_ID_AMD_OPEN_SOURCE);
    const auto nvidia = device(kDiscrete, 9, kNvidia, VK_DRIVER_ID_NVIDIA_PROPRIETARY);
    const auto intel = device(kIntegrated, 3, kIntel, VK_DRIVER_ID_INTEL_OPEN_SOURCE_MESA);
    // A CPU device, so it only ever gets a number through the override string.
    const auto llvmpipe = device(kCpu, 1);
    // When the preferred driver of a shared card comes second, it replaces the first and moves to
    // the end of the list, so {amdvlk, nvidia, radv} numbers NVIDIA first; MoltenVK devices
    // sharing a UUID are never merged.
    const Case cases[] = {
        {"no devices", {}, {}},
        {"only a software rasteriser", {llvmpipe}, {}},
        {"a CPU device before the card takes no number", {llvmpipe, nvidia}, {1}},
        {"integrated and discrete keep enumeration order", {intel, nvidia}, {0, 1}},
        {"a GPU without 16-bit storage is skipped",
         {device(kDiscrete, 5, kNvidia, VK_DRIVER_ID_NVIDIA_PROPRIETARY, false), intel},
         {1}},
        {"with no supported GPU, the first non-CPU device",
         {llvmpipe, device(kIntegrated, 4, kIntel, VK_DRIVER_ID_INTEL_OPEN_SOURCE_MESA, false)},
         {1}},
        {"a virtual GPU only by the fallback", {device(kVirtual, 6), intel}, {1}},
        {"a virtual GPU as the fallback", {llvmpipe, device(kVirtual, 6)}, {1}},
        {"one card behind two drivers: RADV kept", {radv, amdvlk}, {0}},
        {"one card behind two drivers: RADV replaces AMDVLK", {amdvlk, radv}, {1}},
        // The replacing device goes to the end: the NVIDIA card becomes device 0.
        {"replacement reorders", {amdvlk, nvidia, radv}, {1, 2}},
        {"Dozen yields to the native driver", {device(kDiscrete, 9, kNvidia, VK_DRIVER_ID_MESA_DOZEN), nvidia}, {1}},
        {"unknown drivers on both: the first kept",
         {device(kDiscrete, 2, 0x1234, VK_DRIVER_ID_MESA_VENUS), device(kDiscrete, 2, 0x1234, VK_DRIVER_ID_MESA_V3DV)},
         {0}},
        {"the kept device's vendor picks the table",
         {device(kDiscrete, 8, 0x1234, VK_DRIVER_ID_MESA_RADV),
          device(kDiscrete, 8, kAmd, VK_DRIVER_ID_AMD_PROPRIETARY)},
         {0}},
        {"two MoltenVK GPUs sharing a UUID are both kept",
         {device(kDiscrete, 4, kAmd, VK_DRIVER_ID_MOLTENVK), device(kDiscrete, 4, kAmd, VK_DRIVER_ID_MOLTENVK)},
         {0, 1}},
        {"equal valid LUIDs mark the same card",
         {with_luid(device(kDiscrete, 1, kNvidia, VK_DRIVER_ID_MESA_NVK), 5), with_luid(nvidia, 5)},
         {1}},
        {"a LUID valid on one side only does not",
         {with_luid(device(kDiscrete, 1, kNvidia, VK_DRIVER_ID_MESA_NVK), 5), with_luid(nvidia, 5, false)},
         {0, 1}},
    };
    // nullptr stands for an unset override.
    for (const Case& c : cases) EXPECT_EQ(ggml_vulkan_device_order(c.devices, nullptr), c.order) << c.what;
}

TEST(GgmlVulkanDeviceOrder, VisibleDevicesVariableOverridesEverything) {
    const std::vector<VulkanDeviceFacts> devices = {device(kCpu, 1), device(kDiscrete, 2, kNvidia)};
    struct Env {
        const char* value;
        Order order;
    };
    // The override lists indices separated by commas or spaces, with repeats kept; parsing stops
    // at the first non-number ("0,x,1" gives {0}), any out-of-range or negative index empties the
    // result, and a CPU device listed by index is kept.
    for (const Env& e : {Env{"0", {0}}, Env{"1,0", {1, 0}}, Env{"1 1", {1, 1}}, Env{"", {}}, Env{"0,x,1", {0}},
                         Env{"2", {}}, Env{"0,2", {}}, Env{"-1", {}}}) {
        EXPECT_EQ(ggml_vulkan_device_order(devices, e.value), e.order) << '"' << e.value << '"';
    }
}

}  // namespace
}  // namespace zt::platform
