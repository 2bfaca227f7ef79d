#include "platform/api/gpus.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "platform/linux/vulkan_device_order.h"

namespace zt::platform {
namespace {

// Same GPU behind two drivers (RADV and AMDVLK, say): the back end keeps one.
bool same_gpu(const VulkanDeviceFacts& a, const VulkanDeviceFacts& b) {
    const bool same_id = a.uuid == b.uuid || (a.luid_valid && b.luid_valid && a.luid == b.luid);
    // MoltenVK can report one UUID for distinct GPUs of a multi-GPU card.
    const bool both_molten = a.driver == VK_DRIVER_ID_MOLTENVK && b.driver == VK_DRIVER_ID_MOLTENVK;
    return same_id && !both_molten;
}

// Smaller is preferred; the table is chosen by the vendor of the device kept so far.
int driver_priority(std::uint32_t vendor_of_kept, VkDriverId driver) {
    constexpr std::uint32_t kAmd = 0x1002, kIntel = 0x8086, kNvidia = 0x10de, kQualcomm = 0x5143;
    std::map<VkDriverId, int> table;
    switch (vendor_of_kept) {
        case kAmd:
            table = {{VK_DRIVER_ID_MESA_RADV, 1}, {VK_DRIVER_ID_AMD_OPEN_SOURCE, 2}, {VK_DRIVER_ID_AMD_PROPRIETARY, 3}};
            break;
        case kIntel:
            table = {{VK_DRIVER_ID_INTEL_OPEN_SOURCE_MESA, 1}, {VK_DRIVER_ID_INTEL_PROPRIETARY_WINDOWS, 2}};
            break;
        case kNvidia: table = {{VK_DRIVER_ID_NVIDIA_PROPRIETARY, 1}, {VK_DRIVER_ID_MESA_NVK, 2}}; break;
        case kQualcomm: table = {{VK_DRIVER_ID_QUALCOMM_PROPRIETARY, 1}, {VK_DRIVER_ID_MESA_TURNIP, 2}}; break;
        default: break;
    }
    table[VK_DRIVER_ID_MESA_DOZEN] = 100;
    const auto it = table.find(driver);
    return it == table.end() ? std::numeric_limits<int>::max() : it->second;
}

}  // namespace

std::vector<std::size_t> ggml_vulkan_device_order(std::span<const VulkanDeviceFacts> devices,
                                                  const char* visible_devices) {
    std::vector<std::size_t> order;
    if (visible_devices != nullptr) {
        // Parsed as the back end parses it: separators become spaces, reading stops at
        // the first thing that is not a number.
        std::string list(visible_devices);
        std::replace(list.begin(), list.end(), ',', ' ');
        std::stringstream ss(list);
        std::size_t index = 0;
        while (ss >> index) {
            if (index >= devices.size()) return {};
            order.push_back(index);
        }
        return order;
    }

    for (std::size_t i = 0; i < devices.size(); ++i) {
        const VulkanDeviceFacts& d = devices[i];
        const bool gpu =
            d.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU || d.type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
        if (!gpu || !d.storage_buffer_16bit) continue;
        const auto kept = std::ranges::find_if(order, [&](std::size_t k) { return same_gpu(devices[k], d); });
        if (kept == order.end()) {
            order.push_back(i);
            continue;
        }
        const std::uint32_t vendor = devices[*kept].vendor_id;
        if (driver_priority(vendor, d.driver) < driver_priority(vendor, devices[*kept].driver)) {
            // The preferred driver's device moves to the end, as in the back end.
            order.erase(kept);
            order.push_back(i);
        }
    }
    if (order.empty()) {
        // No supported GPU: the back end falls back to the first device that is not a CPU.
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].type != VK_PHYSICAL_DEVICE_TYPE_CPU) {
                order.push_back(i);
                break;
            }
    }
    return order;
}

namespace {

// Instance owner: destroyed on every path.
struct Instance {
    VkInstance handle = VK_NULL_HANDLE;
    ~Instance() {
        if (handle != VK_NULL_HANDLE) vkDestroyInstance(handle, nullptr);
    }
};

std::uint64_t largest_device_local_heap(VkPhysicalDevice device) {
    VkPhysicalDeviceMemoryProperties mem{};
    vkGetPhysicalDeviceMemoryProperties(device, &mem);
    std::uint64_t best = 0;
    for (std::uint32_t i = 0; i < mem.memoryHeapCount; ++i) {
        const VkMemoryHeap& heap = mem.memoryHeaps[i];
        if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) && heap.size > best) best = heap.size;
    }
    return best;
}

VulkanDeviceFacts read_facts(VkPhysicalDevice device) {
    VkPhysicalDeviceIDProperties id{};
    id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
    VkPhysicalDeviceDriverProperties driver{};
    driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    driver.pNext = &id;
    VkPhysicalDeviceProperties2 props{};
    props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    props.pNext = &driver;
    vkGetPhysicalDeviceProperties2(device, &props);

    VkPhysicalDeviceVulkan11Features vk11{};
    vk11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &vk11;
    vkGetPhysicalDeviceFeatures2(device, &features);

    VulkanDeviceFacts f;
    f.type = props.properties.deviceType;
    f.storage_buffer_16bit = vk11.storageBuffer16BitAccess == VK_TRUE;
    std::copy(std::begin(id.deviceUUID), std::end(id.deviceUUID), f.uuid.begin());
    std::copy(std::begin(id.deviceLUID), std::end(id.deviceLUID), f.luid.begin());
    f.luid_valid = id.deviceLUIDValid == VK_TRUE;
    f.driver = driver.driverID;
    f.vendor_id = props.properties.vendorID;
    return f;
}

}  // namespace

std::vector<GpuAdapter> list_gpus() {
    // The back end needs a 1.2 loader and finds no device without one.
    std::uint32_t loader_version = VK_API_VERSION_1_0;
    if (vkEnumerateInstanceVersion(&loader_version) != VK_SUCCESS || loader_version < VK_API_VERSION_1_2) return {};

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Zorvik Tavolin";
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;

    Instance instance;
    if (vkCreateInstance(&info, nullptr, &instance.handle) != VK_SUCCESS) return {};

    std::uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance.handle, &count, nullptr) != VK_SUCCESS || count == 0) return {};
    std::vector<VkPhysicalDevice> devices(count);
    if (vkEnumeratePhysicalDevices(instance.handle, &count, devices.data()) < 0) return {};
    devices.resize(count);

    std::vector<VulkanDeviceFacts> facts;
    for (VkPhysicalDevice device : devices) facts.push_back(read_facts(device));

    std::vector<GpuAdapter> out;
    for (std::size_t i : ggml_vulkan_device_order(facts, std::getenv("GGML_VK_VISIBLE_DEVICES"))) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(devices[i], &props);
        GpuAdapter a;
        a.name = props.deviceName;
        a.is_software = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;  // only when forced by the variable
        // Only a discrete card has memory of its own; an integrated GPU's device-local
        // heap is shared system memory.
        if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
            a.dedicated_memory_bytes = largest_device_local_heap(devices[i]);
        }
        a.index = static_cast<int>(out.size());
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace zt::platform
