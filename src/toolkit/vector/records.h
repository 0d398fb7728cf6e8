// SPDX-License-Identifier: MIT
// The records the vector library reads, for its own sources: the positions
// of toolkit/records/vector.h and the kernel's bitmap record, and readers
// at a byte pointer over the one set of little-endian field accessors.
// Internal to the library.
#pragma once

#include <cstdint>

#include <cmxfilter/ombkernel.h>
#include "toolkit/records/fields.h"
#include "toolkit/records/vector.h"

namespace omb::rec {

using namespace omb::layout;

inline uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t u32(const uint8_t* p) { return record::u32(p, 0); }
inline int32_t i32(const uint8_t* p) { return record::i32(p, 0); }
inline double f64(const uint8_t* p) { return record::f64(p, 0); }
inline void putU32(uint8_t* p, uint32_t v) { record::setU32(p, 0, v); }

// The kernel's bitmap record (ombkernel.h), as a raster object carries it.
constexpr int kBitmapBytes = KERNEL_BITMAP_RECORD_SIZE;
constexpr int kBmWidth = KERNEL_BITMAP_WIDTH;
constexpr int kBmHeight = KERNEL_BITMAP_HEIGHT;
constexpr int kBmBits = KERNEL_BITMAP_BITS;
constexpr int kBmBytesPerRow = KERNEL_BITMAP_BYTES_PER_ROW;
constexpr int kBmImageBytes = KERNEL_BITMAP_IMAGE_BYTES;
constexpr int kBmPixels = KERNEL_BITMAP_PIXELS;
constexpr int kBmRowsStored = KERNEL_BITMAP_ROWS_STORED;

}  // namespace omb::rec
