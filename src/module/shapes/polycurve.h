// SPDX-License-Identifier: MIT
// Poly-curves (instruction 67).
#pragma once

#include <cstdint>

#include "module/container/session.h"
#include "toolkit/records/fields.h"

namespace cmx {

constexpr int kPolyCurveDescriptionSize = omb::layout::kPolyCurveSize;

struct CurvePoint {
    int32_t x;  // file units
    int32_t y;
    uint8_t kind;  // node kind byte as read, 0 when the file holds none
};

[[nodiscard]] int32_t handlePolyCurve(CmxSession& session, const uint8_t* data, int32_t size);
[[nodiscard]] int32_t emitPolyCurve(void* vector, int32_t count, const CurvePoint* points, const GraphicState& state,
                                    double coordScale);

}  // namespace cmx
