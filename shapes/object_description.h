// Records handed to the vector library: the object descriptions' common
// head and the 28-byte VectorPoint. All little-endian, 32-bit addresses.
#pragma once

#include <cstdint>

#include "cmx/byte_order.h"

namespace cmx {

constexpr int32_t kObjectRectangle = 3;
constexpr int32_t kObjectEllipse = 7;
constexpr int32_t kObjectPolyCurve = 13;
constexpr int32_t kObjectText = 14;
constexpr int32_t kObjectRaster = 15;

constexpr int kDescriptionSize = 0;  // u32
constexpr int kDescriptionType = 4;  // u32

constexpr int kVectorPointSize = 28;

// Writes a VectorPoint: x, y, a third double, then a u32 0.
inline void writeVectorPoint(uint8_t* out, double x, double y, double third = 0.0) {
    storeLeF64(out + 0, x);
    storeLeF64(out + 8, y);
    storeLeF64(out + 16, third);
    storeLe32(out + 24, 0);
}

}  // namespace cmx
