// The InfoCache: the 8-byte record through which fltInfo leaves its drawn
// vector handle with the host.
#pragma once

#include <cstdint>

namespace cmx {

// A null cache is ignored. When the module created the cached handle, the
// handle is freed too.
void releaseInfoCache(uint8_t* cache);

// Clamps the wanted page to 1..pageCount, writing each change back to the
// request at `pagePosition`; answers the page.
int32_t clampPage(void* request, int pagePosition, int32_t pageCount);

}  // namespace cmx
