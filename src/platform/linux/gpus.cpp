#include "platform/api/gpus.h"

#include <vulkan/vulkan.h>

namespace zt::platform {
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

}  // namespace

std::vector<GpuAdapter> list_gpus() {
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

    // whisper's gpu_device counts the non-CPU devices in this order, so CPU-type
    // devices get no index; they are listed only so callers can see them skipped.
    std::vector<GpuAdapter> out;
    int gpu_index = 0;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(device, &props);
        GpuAdapter a;
        a.name = props.deviceName;
        a.is_software = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
        // Only a discrete card has memory of its own; an integrated GPU's device-local
        // heap is shared system memory.
        if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
            a.dedicated_memory_bytes = largest_device_local_heap(device);
        }
        a.index = a.is_software ? -1 : gpu_index++;
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace zt::platform
