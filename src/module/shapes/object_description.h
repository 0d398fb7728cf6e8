// SPDX-License-Identifier: MIT
// Records handed to the vector library: the object descriptions' common
// head and the 28-byte VectorPoint. All little-endian, 32-bit addresses.
#pragma once

#include <cstdint>

#include "toolkit/records/fields.h"

namespace cmx {

constexpr int32_t kObjectRectangle = omb::layout::kTypeRectangle;
constexpr int32_t kObjectEllipse = omb::layout::kTypeEllipse;
constexpr int32_t kObjectPolyCurve = omb::layout::kTypePolyCurve;
constexpr int32_t kObjectText = omb::layout::kTypeText;
constexpr int32_t kObjectRaster = omb::layout::kTypeRaster;

constexpr int kDescriptionSize = omb::layout::kObjectSize;  // u32
constexpr int kDescriptionType = omb::layout::kObjectType;  // u32

constexpr int kVectorPointSize = omb::layout::kPointBytes;

// Writes a VectorPoint: x, y, a third double, then a u32 0.
inline void writeVectorPoint(uint8_t* out, double x, double y, double third = 0.0) {
    omb::record::setF64(out, omb::layout::kPointX, x);
    omb::record::setF64(out, omb::layout::kPointY, y);
    omb::record::setF64(out, omb::layout::kPointThird, third);
    omb::record::setU32(out, omb::layout::kPointLast, 0);
}

}  // namespace cmx
