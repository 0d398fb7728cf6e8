// SPDX-License-Identifier: MIT
// What both entry points do alike: the InfoCache, the 8-byte record through
// which fltInfo leaves its drawn vector handle with the host; the vector
// handles the module creates; the clamping of the wanted page.
#pragma once

#include <cstdint>

#include <cmxfilter/cmxfilter.h>
#include "module/container/owners.h"

namespace cmx {

// A null cache is ignored. When the module created the cached handle, the
// handle is freed too (vectorFree, then kernelFree), then the cache.
void releaseInfoCache(uint8_t* cache);

// A vector handle of the module's own in `handle`: 973 zeroed bytes from the
// kernel with the drawing flags at 0x2002, made ready with vectorInit.
// Answers 1; -1 when the bytes are refused; vectorInit's answer when it is
// not 1, and the bytes are released again.
[[nodiscard]] int32_t createVectorHandle(KernelBlock<>& handle);

// Clamps the wanted page to 1..pageCount, writing each change back to the
// request at `pagePosition`; answers the page.
[[nodiscard]] int32_t clampPage(void* request, int pagePosition, int32_t pageCount);

// fltInfo for the request; with an index from fltScanPages, the pages are
// taken from it instead of a scan pass and the page is drawn from its chunk.
[[nodiscard]] int32_t info(uint8_t* request, const CmxPageIndex* index);

}  // namespace cmx
