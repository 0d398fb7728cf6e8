// SPDX-License-Identifier: MIT
#include "toolkit/calls/calls.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace omb::calls {

namespace {

struct Names {
    const char* soname;
    const char* version;
};

constexpr Names kNames[] = {
    {OMB_KERNEL_SONAME, "OMBKERNEL_1.0"},
    {OMB_VECTOR_SONAME, "OMBVECTOR_1.0"},
};

// The library's handle: it is loaded already (the libraries that call it
// link it), so dlopen only answers its handle, and it is never closed.
void* handleOf(Library library) {
    static void* const handles[] = {
        dlopen(kNames[kKernel].soname, RTLD_NOW | RTLD_LOCAL),
        dlopen(kNames[kVector].soname, RTLD_NOW | RTLD_LOCAL),
    };
    return handles[library];
}

}  // namespace

void* find(Library library, const char* name) {
    const Names& names = kNames[library];
    void* handle = handleOf(library);
    void* symbol = handle ? dlvsym(handle, name, names.version) : nullptr;
    if (!symbol) {
        const char* why = dlerror();
        std::fprintf(stderr, "%s has no %s@%s%s%s\n", names.soname, name, names.version, why ? ": " : "",
                     why ? why : "");
        std::abort();
    }
    return symbol;
}

}  // namespace omb::calls
