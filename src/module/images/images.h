// SPDX-License-Identifier: MIT
// Embedded images: placement (69), the image list after a jump, raster objects.
#pragma once

#include <cstdint>

#include "module/container/session.h"
#include <cmxfilter/ombkernel.h>
#include "toolkit/records/fields.h"

namespace cmx {

constexpr int kRasterDescriptionSize = omb::layout::kRasterSize;
constexpr int kBitmapRecordSize = KERNEL_BITMAP_RECORD_SIZE;

// The host's bitmap record, passed by value.
struct BitmapBytes {
    uint8_t bytes[kBitmapRecordSize];
};

[[nodiscard]] int32_t handleImagePlacement(CmxSession& session, const uint8_t* data, int32_t size);
// `bytes` and `count`: from right after the jump instruction to the end of
// the page chunk's data.
[[nodiscard]] int32_t readEmbeddedImage(CmxSession& session, const uint8_t* bytes, int32_t count, int32_t& distance);
// Adds a raster object spanning the image matrix's corners. The rows the
// record holds go to the vector library with the object; when the object is
// not added they are released here.
[[nodiscard]] int32_t emitRaster(void* vector, const GraphicState& state, BitmapBytes bitmap, double coordScale);

}  // namespace cmx
