// SPDX-License-Identifier: MIT
// What the targets that go through cmxdraw share: loading the module once,
// the statuses a call may answer, and the check that a closed handle left no
// kernel block behind.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include <cmxfilter/cmxdraw.h>
#include "fuzz/fuzz_host.h"
#include <cmxfilter/ombkernel.h>

namespace cmxfuzz {

// The module beside the cmxdraw library, loaded before the first input so
// that its coverage counters are known to the fuzzer from the start.
inline void loadModule() {
    char why[512] = "";
    if (cmxdraw_load_module(nullptr, why, sizeof why) != CMXDRAW_OK) {
        std::fprintf(stderr, "cmxfuzz: %s\n", why);
        std::abort();
    }
}

// A status cmxdraw may answer: 0, a module result passed on (-1 to -99), or
// one of the library's own (-100 to -105).
inline bool knownStatus(int status) { return status == CMXDRAW_OK || (status <= -1 && status >= CMXDRAW_EVERSION); }

inline int expectStatus(const char* call, int status) {
    if (!knownStatus(status)) fail(call, status, 0);
    return status;
}

// A handle from the bytes; on failure the out parameter is null (the open
// clears it before anything can fail).
inline cmxdraw_handle* openMemory(const uint8_t* data, size_t size) {
    auto* const untouched = reinterpret_cast<cmxdraw_handle*>(uintptr_t(0x5a5a5a5a));
    cmxdraw_handle* handle = untouched;
    int status = expectStatus("cmxdraw_open_memory", cmxdraw_open_memory(data, size, &handle, nullptr));
    if (status != CMXDRAW_OK) {
        if (handle != nullptr) fail("cmxdraw_open_memory left a handle on failure", status, 0);
        return nullptr;
    }
    if (!handle || handle == untouched) fail("cmxdraw_open_memory gave no handle", status, 0);
    return handle;
}

// Opens the bytes and, when they open, calls each(handle, page) for the
// first page and for a page past the last; then closes the handle, which must
// leave the kernel's live blocks where they were.
template <typename Each>
void forFirstAndPastLastPage(const uint8_t* data, size_t size, Each each) {
    int32_t before = kernelLiveBlocks();
    cmxdraw_handle* handle = openMemory(data, size);
    if (handle) {
        int pages = -1;
        if (expectStatus("page count", cmxdraw_get_page_count(handle, &pages)) != CMXDRAW_OK || pages < 0)
            fail("page count of an open drawing", pages, 0);
        for (int page : {1, pages + 1}) each(handle, page);
        if (cmxdraw_get_error_message(handle) == nullptr) fail("no error message", 0, 0);
        cmxdraw_close(handle);
    }
    expectLiveBlocks("cmxdraw, once the handle is closed", before);
}

// Options for a small picture of `page`: the fuzzer explores drawings, not
// picture sizes, which cost time in proportion to their pixels.
inline cmxdraw_options smallPicture(int page, int width, int height) {
    cmxdraw_options options;
    cmxdraw_options_init(&options);
    options.page = page;
    options.width = width;
    options.height = height;
    return options;
}

}  // namespace cmxfuzz
