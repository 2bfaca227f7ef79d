#include "platform/api/gpus.h"

#include <windows.h>
#include <dxgi.h>

#include "platform/win32/win32_text.h"

namespace zt::platform {

// The index is the adapter's place in DXGI's enumeration, which is also the device
// index the GPU back end is given.
std::vector<GpuAdapter> list_gpus() {
    std::vector<GpuAdapter> out;
    IDXGIFactory1* factory = nullptr;
    if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))) || !factory) return out;
    for (UINT i = 0;; ++i) {
        IDXGIAdapter1* adapter = nullptr;
        if (FAILED(factory->EnumAdapters1(i, &adapter)) || !adapter) break;
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(adapter->GetDesc1(&desc))) {
            GpuAdapter a;
            a.name = win32::to_utf8(desc.Description);
            a.dedicated_memory_bytes = desc.DedicatedVideoMemory;
            a.index = static_cast<int>(i);
            a.is_software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
            out.push_back(std::move(a));
        }
        adapter->Release();
    }
    factory->Release();
    return out;
}

}  // namespace zt::platform
