// SPDX-License-Identifier: MIT
// Characters (instruction 65): a run of characters, each drawn as a text
// object of its own holding a one-character string, placed by the text
// matrix, sized by the font size and text scale, and rotated by the text
// angle.
#include "module/text/characters.h"

#include <cstring>
#include <limits>

#include "module/container/fields.h"
#include "module/container/owners.h"
#include "module/container/result.h"
#include <cmxfilter/ombfonts.h>
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "module/shapes/layers.h"
#include "module/shapes/object_description.h"
#include "module/shapes/pen_brush.h"
#include "toolkit/records/fields.h"

namespace record = omb::record;

namespace cmx {

namespace {

// Positions in the 384-byte text description.
using omb::layout::kTextBrush;
using omb::layout::kTextFont;
using omb::layout::kTextHeight;  // double, points
using omb::layout::kTextPen;
using omb::layout::kTextPosition;   // VectorPoint
using omb::layout::kTextString;     // address of the character string
using omb::layout::kTextUnknown64;  // u32, always 36; purpose unknown (the vector library's)
using omb::layout::kTextUnknown76;  // double, always 0.0; purpose unknown
constexpr uint32_t kTextUnknown64Value = 36;

// Letters that reach below the baseline are moved down by part of the
// font's descent.
bool hasDescender(uint8_t c) { return c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y'; }

// Truncation toward zero that stays defined for any double: a scale read from
// the file may be huge, infinite or not a number.
int32_t truncateToI32(double v) {
    if (!(v == v)) return 0;
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

// The character codes of a run: the low byte of each 16-bit code, in a block
// of k + 1 zeroed bytes (none when it is refused). Codes the data does not
// hold whole stay 0.
KernelBlock<> readCodes(const FieldReader& view, int32_t k) {
    KernelBlock<> codes(uint32_t(k) + 1);
    if (!codes) return codes;
    std::memset(codes.get(), 0, size_t(k) + 1);
    for (int32_t j = 0; j < k && view.holds(2 + 2 * int64_t(j), 2); ++j) {
        codes.get()[j] = uint8_t(view.u16(2 + 2 * int64_t(j)) & 0xFF);
    }
    return codes;
}

// Tag 1 of a tagged run: count, codes, then one pair of i32 per character.
int32_t drawTaggedRun(CmxSession& session, const FieldReader& d) {
    if (!d.holds(0, 3)) return kDone;
    int32_t k = d.i16(0);
    if (k <= 0) return kDone;
    KernelBlock<> codes = readCodes(d, k);
    if (!codes) return kErrMemory;
    int64_t positions = 2 + 2 * int64_t(k);
    for (int32_t j = 0; j < k && d.holds(positions + 8 * int64_t(j), 8); ++j) {
        int64_t at = positions + 8 * int64_t(j);
        int32_t r = emitCharacter(session.vector, d.i32(at), d.i32(at + 4), codes.get()[j], session.style,
                                  session.header.coordScale);
        if (r < 1) return r;
    }
    return kDone;
}

}  // namespace

int32_t handleCharacters(CmxSession& session, const uint8_t* data, int32_t size) {
    FieldReader view(session, data, size);

    if (isTagged(session)) {
        // Only tag 1 is read; every other byte, the end tag included, is one
        // byte. m counts the bytes still to walk as a signed 16-bit value.
        int64_t p = 0;
        int16_t m = int16_t(view.size());
        while (m > 0 && view.holds(p, 1)) {
            if (view.u8(p) != 1) {
                p += 1;
                m = int16_t(m - 1);
                continue;
            }
            Tag tag;
            if (!readTag(view, p, tag)) break;
            m = int16_t(m - tag.size);
            int32_t r = drawTaggedRun(session, tag.data);
            if (r < 1) return r;
            p += tag.size > 3 ? tag.size : 3;
        }
        return kDone;
    }

    // Fixed: i16 count k, k codes, then one pair of i16 per character. The
    // run answers 2 however many of its characters were drawn.
    if (size <= 2) return kShort;
    int32_t k = view.i16(0);
    if (k <= 0) return kShort;
    KernelBlock<> codes = readCodes(view, k);
    if (!codes) return kErrMemory;
    int64_t positions = 2 + 2 * int64_t(k);
    for (int32_t j = 0; j < k && view.holds(positions + 4 * int64_t(j), 4); ++j) {
        int64_t at = positions + 4 * int64_t(j);
        int32_t r = emitCharacter(session.vector, view.i16(at), view.i16(at + 2), codes.get()[j], session.style,
                                  session.header.coordScale);
        if (r < 1) return r;
    }
    return kShort;
}

int32_t emitCharacter(void* vector, int32_t x, int32_t y, uint8_t character, GraphicState& state, double coordScale) {
    uint8_t description[kTextDescriptionSize] = {};
    uint8_t rotation[kVectorPointSize] = {};

    // The string goes to the library by address; it takes its own copy when
    // the object is added.
    KernelBlock<> text(2);
    if (!text) return kErrMemory;
    text.get()[0] = character;
    text.get()[1] = 0;

    (void)vectorInitObject(description);  // its answer is not examined for characters
    buildPen(description + kTextPen, coordScale, state);
    buildBrush(description + kTextBrush, &state);
    record::setU32(description, kDescriptionSize, kTextDescriptionSize);
    record::setU32(description, kDescriptionType, uint32_t(kObjectText));
    record::setU32(description, kTextString, kernelAddressOf(text.get()));
    record::setU32(description, kTextUnknown64, kTextUnknown64Value);

    // The height in points. A non-positive scale is taken as 1.0, and that
    // stays in the state for the characters that follow.
    if (!(state.textScale > 0.0)) state.textScale = 1.0;
    double h = double(state.fontSize) * state.textScale * coordScale;
    record::setF64(description, kTextHeight, h);
    record::setF64(description, kTextUnknown76, 0.0);

    // The font is realised at half the height; this too stays in the state.
    state.font.height = truncateToI32(h * 0.5);
    encodeFontRecord(state.font, description + kTextFont);

    if (!(state.textMatrixA > 0.0)) state.textMatrixA = 1.0;
    if (!(state.textMatrixD > 0.0)) state.textMatrixD = 1.0;
    double px = (double(x) * state.textMatrixA + double(state.textOriginX)) * coordScale;
    double py = (double(y) * state.textMatrixD + double(state.textOriginY)) * coordScale;

    // The position moves down by the font's cell height, and letters with a
    // descender by a further 0.62 of its descent. Height and descent are in
    // the screen's device units and are subtracted as they are. One query
    // serves both steps: the font is the same.
    FontMetrics metrics = queryFontMetrics(description + kTextFont);
    if (hasDescender(character)) py = py - double(metrics.descent) * 0.62;
    py = py - double(metrics.height);
    writeVectorPoint(description + kTextPosition, px, py, 0.0);

    int32_t r = ensureLayer(vector);
    if (r != 1) return r;
    uint32_t object = 0;
    r = vectorAddObject(vector, 0, kObjectText, description, &object);
    text.release();  // the library has taken its own copy of the string
    if (state.textAngle != 0 && r == 1) {
        writeVectorPoint(rotation, 0.0, 0.0, double(state.textAngle));
        return vectorRotateObject(vector, rotation, object, rotation, 1);
    }
    return r;
}

FontMetrics queryFontMetrics(const uint8_t* font) {
    FontMetrics metrics{0, 0};
    int32_t height = 0;
    int32_t descent = 0;
    if (fontQueryMetrics(font, &height, &descent) == 1) {
        metrics.height = height;
        metrics.descent = descent;
    }
    return metrics;
}

}  // namespace cmx
