// Pen and brush records: the outline and fill of every drawn object.
#pragma once

#include <cstdint>

#include "cmx/session.h"

namespace cmx {

constexpr int kPenRecordSize = 64;
constexpr int kBrushRecordSize = 172;

// Fills all 64 bytes: size, style, the integer widths and the colour, and
// beside them the unrounded widths in points (positions in cmxfilter.h).
void buildPen(uint8_t* pen, double coordScale, const GraphicState& state);
// Without a state the brush is hollow.
void buildBrush(uint8_t* brush, const GraphicState* state);

}  // namespace cmx
