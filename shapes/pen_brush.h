// Pen and brush records: the outline and fill of every drawn object.
#pragma once

#include <cstdint>

#include "cmx/session.h"

namespace cmx {

constexpr int kPenRecordSize = 64;
constexpr int kBrushRecordSize = 172;

void buildPen(uint8_t* pen, double coordScale, const GraphicState& state);
// Without a state the brush is hollow.
void buildBrush(uint8_t* brush, const GraphicState* state);

}  // namespace cmx
