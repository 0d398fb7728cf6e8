// SPDX-License-Identifier: MIT
// Pen and brush records: the outline and fill of every drawn object.
#pragma once

#include <cstdint>

#include "module/container/session.h"
#include "toolkit/records/fields.h"

namespace cmx {

constexpr int kPenRecordSize = omb::layout::kPenBytes;
constexpr int kBrushRecordSize = omb::layout::kBrushBytes;

// Fills all 64 bytes: size, style, the integer widths and the colour, and
// beside them the unrounded widths in points (positions in cmxfilter.h).
void buildPen(uint8_t* pen, double coordScale, const GraphicState& state);
// Without a state the brush is hollow.
void buildBrush(uint8_t* brush, const GraphicState* state);

}  // namespace cmx
