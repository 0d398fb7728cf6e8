// SPDX-License-Identifier: MIT
// Rectangles (instruction 68) and ellipses (instruction 66).
#pragma once

#include <cstdint>

#include "module/container/session.h"
#include "toolkit/records/fields.h"

namespace cmx {

constexpr int kRectangleDescriptionSize = omb::layout::kRectangleSize;
constexpr int kEllipseDescriptionSize = omb::layout::kEllipseSize;

// A tagged record draws one object per geometry tag long enough to reach the rotation, in the
// style parsed so far.
[[nodiscard]] int32_t handleRectangle(CmxSession& session, const uint8_t* data, int32_t size);
[[nodiscard]] int32_t handleEllipse(CmxSession& session, const uint8_t* data, int32_t size);
// Opposite corners in file units; a nonzero angle turns the object after it is added.
[[nodiscard]] int32_t emitRectangle(void* vector, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t angle,
                                    const GraphicState& state, double coordScale);
// dx and dy are full diameters, halved toward zero before scaling: 7 gives radius 3.
[[nodiscard]] int32_t emitEllipse(void* vector, int32_t cx, int32_t cy, int32_t dx, int32_t dy, int32_t angle,
                                  const GraphicState& state, double coordScale);

}  // namespace cmx
