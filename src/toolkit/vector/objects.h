// SPDX-License-Identifier: MIT
// Reading object descriptions into the drawing model. Internal to the library.
#pragma once

#include <cstdint>

#include <cmxfilter/ombkernel.h>
#include "toolkit/vector/drawing.h"

namespace omb {

// Copies the description of the given object type into `item`. False, with
// `item` to be dropped, when the description's size or type does not match or
// an address in it does not resolve. For a raster, `storage` names the kernel
// block that held its rows (0 when none); the caller releases it once the item
// is in the drawing.
bool decodeObject(uint32_t type, const uint8_t* description, Item& item, HostAddress& storage);

// The bits per pixel of rows `bytesPerRow` long holding `width` pixels: the
// first of 24, 32, 8, 4, 1 whose rows padded to 4 bytes are that long, else
// the first whose unpadded rows are, else 0 (unknown).
int32_t bitsFromRowSize(int32_t width, int32_t bytesPerRow);

}  // namespace omb
