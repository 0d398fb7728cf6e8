// SPDX-License-Identifier: MIT
#include "module/shapes/pen_brush.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <cmxfilter/cmxfilter.h>
#include "toolkit/records/fields.h"

namespace record = omb::record;

namespace cmx {

namespace {

// Positions in the 64-byte pen record: CMX_PEN_* of cmxfilter.h, where hosts
// find them too, are the vector library's.
static_assert(kPenRecordSize == CMX_PEN_RECORD_SIZE);
static_assert(CMX_PEN_STYLE == omb::layout::kPenStyle && CMX_PEN_ASPECT_WIDTH == omb::layout::kPenAspectWidth &&
              CMX_PEN_WIDTH == omb::layout::kPenWidth && CMX_PEN_COLOUR == omb::layout::kPenColour &&
              CMX_PEN_EXACT == omb::layout::kPenExact && CMX_PEN_WIDTH_POINTS == omb::layout::kPenWidthPoints &&
              CMX_PEN_ASPECT_WIDTH_POINTS == omb::layout::kPenAspectWidthPoints &&
              CMX_PEN_EXACT_MARK == omb::layout::kPenExactMark);
static_assert(CMX_PEN_EXTRAS == omb::layout::kPenExtras && CMX_PEN_ENDS == omb::layout::kPenEnds &&
              CMX_PEN_MODEL == omb::layout::kPenModel && CMX_PEN_DASH_COUNT == omb::layout::kPenDashCount &&
              CMX_PEN_VALUES == omb::layout::kPenValues && CMX_PEN_DASH == omb::layout::kPenDash &&
              CMX_PEN_DASH_MAX == omb::layout::kPenDashMax && CMX_PEN_DASH_MAX == kMaxDashLengths);
static_assert(kBrushRecordSize == CMX_BRUSH_RECORD_SIZE && CMX_BRUSH_EXTRAS == omb::layout::kBrushExtras &&
              CMX_BRUSH_MODEL == omb::layout::kBrushModel && CMX_BRUSH_VALUES == omb::layout::kBrushValues);

// Positions in the 172-byte brush record, and the pen and brush styles.
using namespace omb::layout;

// The double nearest 1/2.54: pen widths go to the library as points divided
// by 2.54, which it multiplies back.
constexpr double kInchesPerCentimetre = 0.39370078740157477;

// 0x00BBGGRR from the low byte of each component.
uint32_t packColour(int32_t red, int32_t green, int32_t blue) {
    return (uint32_t(blue & 0xFF) << 16) | (uint32_t(green & 0xFF) << 8) | uint32_t(red & 0xFF);
}

// Rounds up to the next whole number and stores it as a 32-bit integer. A
// value that has no 32-bit form (out of range, or not a number from a broken
// scale) becomes 0x80000000, the integer a 32-bit machine's conversion gives
// for it.
int32_t ceilToI32(double value) {
    double up = std::ceil(value);
    if (!(up >= -2147483648.0 && up <= 2147483647.0)) return INT32_MIN;
    return int32_t(up);
}

// The caps and joins the records know; any other value is butt, or miter.
uint8_t lineEndsOf(int32_t lineEnds) {
    uint8_t cap = uint8_t(lineEnds & 0x0F);
    uint8_t join = uint8_t((lineEnds >> 4) & 0x0F);
    if (cap > CMX_CAP_SQUARE) cap = CMX_CAP_BUTT;
    if (join > CMX_JOIN_BEVEL) join = CMX_JOIN_MITER;
    return uint8_t(cap | join << 4);
}

// The model and value bytes of a colour, when it has a model.
bool storeValues(uint8_t* model, uint8_t* values, const ColourValues& colour) {
    if (colour.model == CMX_COLOUR_MODEL_NONE) return false;
    *model = colour.model;
    std::memcpy(values, colour.values, sizeof colour.values);
    return true;
}

}  // namespace

void buildPen(uint8_t* pen, double coordScale, const GraphicState& state) {
    std::memset(pen, 0, kPenRecordSize);
    record::setU32(pen, omb::layout::kPenSize, kPenRecordSize);
    record::setU32(pen, CMX_PEN_COLOUR, packColour(state.lineRed, state.lineGreen, state.lineBlue));

    uint32_t style = kPenNone;
    if (state.hasOutline == 1) style = state.dashed == 1 ? kPenDashed : kPenSolid;
    record::setU32(pen, CMX_PEN_STYLE, style);

    // The aspect counts in whole hundreds only: 100..199 percent give 1,
    // 0..99 give 0, truncated toward zero for negative aspects. The product
    // with the width is a 32-bit integer (wrapping as the machine's would).
    int32_t factor = state.penAspect / 100;
    int32_t aspected = int32_t(uint32_t(factor) * uint32_t(state.penWidth));
    record::setI32(pen, CMX_PEN_ASPECT_WIDTH, ceilToI32(double(aspected) * (coordScale * kInchesPerCentimetre)));
    record::setI32(pen, CMX_PEN_WIDTH, ceilToI32((double(state.penWidth) * kInchesPerCentimetre) * coordScale));

    // The integer widths come in steps of 2.54 pt: every outline from a
    // hairline to 2.5 pt is 1. The same widths unrounded, in points, go into
    // the record's otherwise zero bytes for a library that can paint them;
    // widths that are no number (a broken scale) are left out, so that the
    // library falls back to the integers.
    double widthPoints = double(state.penWidth) * coordScale;
    double aspectWidthPoints = double(aspected) * coordScale;
    if (std::isfinite(widthPoints) && std::isfinite(aspectWidthPoints)) {
        record::setU32(pen, CMX_PEN_EXACT, CMX_PEN_EXACT_MARK);
        record::setF64(pen, CMX_PEN_WIDTH_POINTS, widthPoints);
        record::setF64(pen, CMX_PEN_ASPECT_WIDTH_POINTS, aspectWidthPoints);
    }

    // What else the file says of the outline, each part marked present.
    uint8_t extras = 0;
    if (state.lineEnds & kLineEndsRead) {
        extras |= CMX_PEN_HAS_ENDS;
        pen[CMX_PEN_ENDS] = lineEndsOf(state.lineEnds);
    }
    if (storeValues(pen + CMX_PEN_MODEL, pen + CMX_PEN_VALUES, state.lineValues)) extras |= CMX_PEN_HAS_MODEL;
    const int count = state.dash.count < kMaxDashLengths ? state.dash.count : kMaxDashLengths;
    if (count > 0) {
        extras |= CMX_PEN_HAS_DASH;
        pen[CMX_PEN_DASH_COUNT] = uint8_t(count);
        for (int i = 0; i < count; ++i) record::setU16(pen, CMX_PEN_DASH + 2 * i, state.dash.lengths[i]);
    }
    pen[CMX_PEN_EXTRAS] = extras;
}

void buildBrush(uint8_t* brush, const GraphicState* state) {
    std::memset(brush, 0, kBrushRecordSize);
    record::setU32(brush, kBrushSize, kBrushRecordSize);
    record::setU32(brush, kBrushKind, 0);
    if (state && state->hasFill == 1) {
        record::setU32(brush, kBrushStyle, kBrushSolid);
        record::setU32(brush, kBrushColour, packColour(state->fillRed, state->fillGreen, state->fillBlue));
        if (storeValues(brush + CMX_BRUSH_MODEL, brush + CMX_BRUSH_VALUES, state->fillValues)) {
            brush[CMX_BRUSH_EXTRAS] = CMX_BRUSH_HAS_MODEL;
        }
    } else {
        record::setU32(brush, kBrushStyle, kBrushHollow);
    }
    record::setU32(brush, kBrushFlag, 1);
}

}  // namespace cmx
