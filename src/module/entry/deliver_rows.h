// SPDX-License-Identifier: MIT
// Handing a painted bitmap to the host's row callback, one row at a time.
#pragma once

#include <cstdint>

#include <cmxfilter/cmxfilter.h>

namespace cmx {

// Calls the callback once per row, the bitmap's last row first, so that a
// host receives the top row of the picture first. Answers 1, or the
// callback's first answer other than 1.
[[nodiscard]] int32_t deliverRows(int32_t callbackFirst, void* callerBitmap, void* bitmap, CmxRowCallback callback,
                                  int32_t callbackData);

}  // namespace cmx
