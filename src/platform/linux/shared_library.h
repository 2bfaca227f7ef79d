#pragma once
// System libraries opened when first needed instead of with the program. GTK and
// PulseAudio bring dozens of libraries of their own; loading them (with libcurl) before
// main cost more than all the program's other libraries together, and neither is
// needed before the first frame.
//
// Each such library gets a table of the functions the program calls, filled once
// when the library is first needed; its header maps the names onto the table, so
// calling code reads as ordinary calls. A name missing from the table fails to link,
// because the library itself is not linked.
#include <dlfcn.h>

#include <string>

#include "common/error.h"

namespace zt::platform {

// Opens `soname` for the rest of the process.
inline Result<void*> open_shared_library(const char* soname) {
    // Global, as linking would have made it: the library's own plug-ins expect that.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) return fail(std::string("cannot load ") + soname + ": " + dlerror());
    return handle;
}

template <typename Function>
Result<> find_function(void* library, const char* name, Function*& slot) {
    slot = reinterpret_cast<Function*>(dlsym(library, name));
    if (slot == nullptr) return fail(std::string("function missing from its library: ") + name);
    return {};
}

}  // namespace zt::platform
