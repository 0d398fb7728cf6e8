// SPDX-License-Identifier: MIT
// Text state: the instructions that set what the following characters are
// drawn with. Text scale (98) sets the scale, text matrix (72) the scales
// and origin of the text matrix, character style (85) the font, its size and
// the rotation. None of them draws anything.
#include "module/text/text_state.h"

#include <algorithm>

#include "module/container/fields.h"
#include "module/container/result.h"
#include "module/tables/attributes.h"
#include "module/tables/reference.h"

namespace cmx {

namespace {

// The tagged walk of these instructions: m counts the bytes still to walk as
// a signed 16-bit value. A tag the handler knows spends its stored size and
// moves the position to its end, at least past its 3 header bytes; any
// other byte spends one. The walk also ends where the data ends, so a size
// that spends nothing cannot keep it going.
template <class IsKnown, class OnTag>
int32_t walkTags(const FieldReader& view, IsKnown isKnown, OnTag onTag) {
    int64_t p = 0;
    int16_t m = int16_t(view.size());
    while (m > 0 && view.holds(p, 1)) {
        uint8_t id = view.u8(p);
        if (!isKnown(id)) {
            p += 1;
            m = int16_t(m - 1);
            continue;
        }
        Tag tag;
        if (!readTag(view, p, tag)) break;  // the header itself is cut off
        m = int16_t(m - tag.size);
        int32_t r = onTag(tag);
        if (r < 1) return r;
        p += std::max<int32_t>(tag.size, 3);
    }
    return kDone;
}

// The size variable of the attribute parser is 16 bits wide.
int16_t attributeCount(int64_t bytes) { return int16_t(std::clamp<int64_t>(bytes, 0, 32767)); }

}  // namespace

int32_t handleTextScale(CmxSession& session, const uint8_t* data, int32_t size) {
    FieldReader view(session, data, size);
    GraphicState& state = session.style;

    if (isTagged(session)) {
        return walkTags(
            view, [](uint8_t id) { return id >= 1 && id <= 5; },
            [&](const Tag& tag) {
                // Only tag 2 carries the scale, 34 bytes into its data.
                if (tag.id == 2 && tag.data.holds(34, 8)) state.textScale = tag.data.f64(34);
                return kDone;
            });
    }

    // Fixed: u16 count k, 4k bytes, 30 bytes, the scale, then at least 9
    // more bytes for a complete record.
    int64_t k = view.u16(0);
    if (size <= 2) return kShort;
    int64_t scalePos = 32 + 4 * k;
    if (!view.holds(scalePos, 8)) return kShort;
    state.textScale = view.f64(scalePos);
    return view.size() > scalePos + 16 ? kDone : kShort;
}

int32_t handleTextMatrix(CmxSession& session, const uint8_t* data, int32_t size) {
    FieldReader view(session, data, size);
    GraphicState& state = session.style;
    // What this instruction has read so far; a value that none of its tags
    // held stays 0.
    double m[6] = {};
    int32_t o[4] = {};

    if (isTagged(session)) {
        return walkTags(
            view, [](uint8_t id) { return id >= 1 && id <= 3; },
            [&](const Tag& tag) -> int32_t {
                const FieldReader& d = tag.data;
                if (tag.id == 1) {
                    if (tag.size <= 3 || d.size() < 1) return kDone;
                    int16_t count = attributeCount(d.size());
                    int32_t r = parseAttributes(session, d.data(), count);
                    return r < 1 ? r : kDone;
                }
                if (tag.id == 2) {
                    // 2 unused bytes, then six doubles.
                    if (!d.holds(0, 50)) return kDone;
                    for (int i = 0; i < 6; ++i) m[i] = d.f64(2 + 8 * i);
                    state.textMatrixA = m[0];
                    state.textMatrixD = m[3];
                    return kDone;
                }
                if (tag.size <= 3) return kDone;
                for (int i = 0; i < 4 && d.holds(4 * i, 4); ++i) o[i] = d.i32(4 * i);
                state.textOriginX = o[0];
                state.textOriginY = o[1];
                return kDone;
            });
    }

    // Fixed: attributes, 2 unused bytes, six doubles, four i16 origin values.
    if (size < 1) return kShort;
    int16_t before = attributeCount(view.size());
    int16_t remaining = before;
    int32_t r = parseAttributes(session, data, remaining);
    if (r < 1) return r;
    if (remaining < 50) return kShort;
    int64_t c = before - remaining;  // the first byte after the attributes
    for (int i = 0; i < 6; ++i) m[i] = view.f64(c + 2 + 8 * i);
    state.textMatrixA = m[0];
    state.textMatrixD = m[3];
    for (int i = 0; i < 4 && view.holds(c + 50 + 2 * i, 2); ++i) o[i] = view.i16(c + 50 + 2 * i);
    state.textOriginX = o[0];
    state.textOriginY = o[1];
    return kDone;
}

int32_t handleCharStyle(CmxSession& session, const uint8_t* data, int32_t size) {
    FieldReader view(session, data, size);
    GraphicState& state = session.style;

    if (isTagged(session)) {
        return walkTags(
            view, [](uint8_t id) { return id == 1 || id == 2; },
            [&](const Tag& tag) -> int32_t {
                const FieldReader& d = tag.data;
                if (tag.id == 1) {
                    // A mask of 0 leaves the fill and outline as they were.
                    if (d.size() < 2 || d.u8(0) == 0) return kDone;
                    int16_t count = attributeCount(d.size());
                    int32_t r = parseAttributes(session, d.data(), count);
                    return r < 1 ? r : kDone;
                }
                if (!d.holds(0, 2)) return kDone;
                int32_t r = resolveReference(session, TableType::fonts, d.u16(0));
                if (r < 1) return r;
                if (d.holds(2, 4)) state.fontSize = d.i32(2);
                if (d.holds(6, 4)) state.textAngle = d.i32(6);
                return kDone;
            });
    }

    // Fixed: attributes, i16 font reference, i16 font size, i32 angle, and at
    // least one more byte for a complete record.
    if (size < 1) return kShort;
    int32_t hadFill = state.hasFill;
    int16_t before = attributeCount(view.size());
    int16_t remaining = before;
    int32_t r = parseAttributes(session, data, remaining);
    if (r < 1) return r;
    // A bare mask byte does not change whether the characters are filled.
    if (before - remaining == 1) state.hasFill = hadFill;
    int64_t c = before - remaining;  // the font reference
    if (remaining < 2) return kShort;
    int16_t reference = view.i16(c);
    if (reference < 0) return kShort;
    r = resolveReference(session, TableType::fonts, uint16_t(reference));
    if (r < 1) return r;
    if (remaining < 4) return kShort;
    state.fontSize = view.i16(c + 2);
    if (remaining < 8) return kShort;
    state.textAngle = view.i32(c + 4);
    return remaining > 8 ? kDone : kShort;
}

}  // namespace cmx
