// SPDX-License-Identifier: MIT
#include "module/tables/attributes.h"

#include <cstdint>

#include "module/container/fields.h"
#include "module/container/result.h"
#include "module/tables/reference.h"

namespace cmx {

namespace {

// Attribute mask bits that are parsed; 4, 8 and 16 announce parts that are
// neither read nor counted.
constexpr uint8_t kMaskFill = 1;
constexpr uint8_t kMaskOutline = 2;

// Fill types.
constexpr uint16_t kFillNone = 0;
constexpr uint16_t kFillUniform = 1;
constexpr uint16_t kFillFountain = 2;

// Fixed-layout fill positions, from the fill's first byte.
constexpr int32_t kFixedUniformColour = 2;
constexpr int32_t kFixedFountainCount = 20;
constexpr int32_t kFixedFountainColour = 22;

// Tagged-layout fill and outline tags and positions, from the tag byte.
constexpr uint8_t kTagMain = 1;
// Tags 2 and 3 of a fill are stepped over by their size; what they hold is not known.
constexpr uint8_t kTagFillUnused2 = 2;
constexpr uint8_t kTagFillUnused3 = 3;
constexpr uint8_t kTagEnd = 255;
constexpr int32_t kTaggedFillType = 3;
constexpr int32_t kTaggedUniformColour = 8;
constexpr int32_t kTaggedFountainColour = 39;
constexpr int32_t kTaggedOutlineReference = 3;

// `count -= n` on the signed 16-bit size variable, for n known to be no more
// than the bytes the walk has seen, so the count only ever goes down.
void spend(int16_t& count, int32_t n) { count = int16_t(count - n); }

// Takes `n` bytes from the size variable, or all of it when no more than `n`
// remain.
void spendOrEmpty(int16_t& count, int32_t n) {
    if (count <= n) {
        count = 0;
    } else {
        spend(count, n);
    }
}

// Resolves the u16 reference at `pos` when it lies inside the given bytes;
// one that does not is never read and resolves nothing.
int32_t resolveAt(CmxSession& session, const FieldReader& bytes, int64_t pos, TableType type) {
    if (!bytes.holds(pos, 2)) return kDone;
    return resolveReference(session, type, bytes.u16(pos));
}

int32_t fillFixed(CmxSession& session, const uint8_t* bytes, int16_t& size) {
    const FieldReader fill(session, bytes, size);
    if (size <= 2) {
        size = 0;
        return kShort;
    }
    spend(size, 2);  // the fill type
    const uint16_t type = fill.u16(0);
    if (type == kFillNone) return kDone;
    if (type == kFillUniform) {
        int32_t result = resolveAt(session, fill, kFixedUniformColour, TableType::colours);
        if (result < 1) return result;
        spendOrEmpty(size, 2);  // the colour reference
        spendOrEmpty(size, 2);  // the unused u16
        return kDone;
    }
    if (type == kFillFountain) {
        if (size <= 18) {
            size = 0;
            return kDone;
        }
        spend(size, 18);
        if (size <= 2) {
            size = 0;
            return kDone;
        }
        spend(size, 2);
        const uint16_t entries = fill.u16(kFixedFountainCount);
        int32_t result = resolveAt(session, fill, kFixedFountainColour, TableType::colours);
        if (result < 1) return result;
        // The entries' length is taken in 16 bits. A length that comes out
        // negative there would make the count grow, so it empties it instead.
        const int16_t entryBytes = int16_t(uint32_t(entries) * 4);
        if (entryBytes < 0 || size <= entryBytes) {
            size = 0;
        } else {
            spend(size, entryBytes);
        }
        return kDone;
    }
    size = 0;  // any other type takes every remaining byte
    return kDone;
}

// Reads the tag at `pos` of a tagged fill or outline. False
// when it would not advance the walk or reaches beyond the given bytes.
bool readAttributeTag(const FieldReader& bytes, int64_t pos, Tag& tag) {
    return readTag(bytes, pos, tag) && tag.size >= 3 && bytes.holds(pos, tag.size);
}

int32_t fillTagged(CmxSession& session, const uint8_t* bytes, int16_t& size) {
    const FieldReader fill(session, bytes, size);
    int64_t pos = 0;
    do {
        if (!fill.holds(pos, 1)) return kDone;
        const uint8_t id = fill.u8(pos);
        if (id == kTagEnd) {
            spend(size, 1);
            return kDone;
        }
        if (id != kTagMain && id != kTagFillUnused2 && id != kTagFillUnused3) return kDone;  // left in place
        Tag tag;
        if (!readAttributeTag(fill, pos, tag)) return kDone;
        spend(size, tag.size);
        if (id == kTagMain && tag.size > 8) {
            const uint16_t type = fill.u16(pos + kTaggedFillType);
            int32_t result = kDone;
            if (type == kFillUniform) {
                result = resolveAt(session, fill, pos + kTaggedUniformColour, TableType::colours);
            } else if (type == kFillFountain && tag.size > kTaggedFountainColour) {
                result = resolveAt(session, fill, pos + kTaggedFountainColour, TableType::colours);
            }
            if (result < 1) return result;
        }
        pos += tag.size;
    } while (size > 0);
    return kDone;
}

int32_t outlineFixed(CmxSession& session, const uint8_t* bytes, int16_t& size) {
    const FieldReader outline(session, bytes, size);
    int32_t result = resolveAt(session, outline, 0, TableType::outlines);
    if (result < 1) return result;
    if (size <= 2) {
        size = 0;
        return kShort;
    }
    spend(size, 2);
    return kDone;
}

int32_t outlineTagged(CmxSession& session, const uint8_t* bytes, int16_t& size) {
    const FieldReader outline(session, bytes, size);
    int64_t pos = 0;
    do {
        if (!outline.holds(pos, 1)) return kDone;
        const uint8_t id = outline.u8(pos);
        if (id == kTagEnd) {
            spend(size, 1);
            return kDone;
        }
        if (id != kTagMain) return kDone;  // left in place
        Tag tag;
        if (!readAttributeTag(outline, pos, tag)) return kDone;
        spend(size, tag.size);
        if (tag.size > 3) {
            int32_t result = resolveAt(session, outline, pos + kTaggedOutlineReference, TableType::outlines);
            if (result < 1) return result;
        }
        pos += tag.size;
    } while (size > 0);
    return kDone;
}

}  // namespace

int32_t parseFill(CmxSession& session, const uint8_t* bytes, int16_t& size) {
    return isTagged(session) ? fillTagged(session, bytes, size) : fillFixed(session, bytes, size);
}

int32_t parseOutline(CmxSession& session, const uint8_t* bytes, int16_t& size) {
    return isTagged(session) ? outlineTagged(session, bytes, size) : outlineFixed(session, bytes, size);
}

int32_t parseAttributes(CmxSession& session, const uint8_t* bytes, int16_t& size) {
    GraphicState& style = session.style;
    // With no byte at all there is no mask to read: nothing is announced.
    const uint8_t mask = size >= 1 && bytes ? bytes[0] : 0;
    style.hasFill = 0;
    // The running count after the mask byte (kept from wrapping at the bottom).
    int16_t left = size > INT16_MIN ? int16_t(size - 1) : size;

    int32_t fillCounted = 0;
    if (mask & kMaskFill) {
        style.hasFill = 1;
        style.resolvingFill = 1;
        style.hasOutline = 0;
        const int16_t before = left;
        int32_t result = parseFill(session, bytes + 1, left);
        if (result < 1) {
            size = left;
            return result;
        }
        fillCounted = before - left;
    }
    if (mask & kMaskOutline) {
        style.resolvingFill = 0;
        style.hasOutline = 1;
        int32_t result = parseOutline(session, bytes + 1 + fillCounted, left);
        if (result < 1) {
            size = left;
            return result;
        }
    }
    size = left;
    return kDone;
}

}  // namespace cmx
