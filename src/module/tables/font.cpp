// SPDX-License-Identifier: MIT
// The font table (type 7): face names and style words of the fonts that
// character styles refer to. The referenced record's face name, weight and
// style flags go into the graphic state's font record; its height is set
// later, per character.
#include "module/tables/font.h"

#include <cstring>

#include "module/container/fields.h"
#include "module/container/owners.h"
#include "module/container/result.h"
#include <cmxfilter/ombkernel.h>
#include "module/tables/held_tables.h"

namespace cmx {

namespace {

constexpr uint32_t kStrikeOutBits = 0xE0;
constexpr uint32_t kWeightBits = 0xFFFFC000;  // bits 14 to 31
constexpr int kFirstWeightBit = 14;
constexpr int kMaxFaceBytes = FontRecord::kFaceSize - 1;  // the last byte is the terminator

// Weight and italic from the style word. With no weight bit set the font is
// regular-by-default (weight 0) and upright; with exactly one, bit 14 + k
// gives weight 100 x (k / 2 + 1) and italic when k is odd; with two or more
// the font keeps what it had.
void applyWeight(CmxSession& session, uint32_t style) {
    uint32_t bits = style & kWeightBits;
    if (bits == 0) {
        storeWeight(session, 0, 0);
        return;
    }
    if ((bits & (bits - 1)) != 0) return;  // two or more bits
    int k = 0;
    while ((bits >> (kFirstWeightBit + k)) != 1) ++k;
    storeWeight(session, 100 * (k / 2 + 1), uint8_t(k & 1));
}

// Applies one record: the name bytes the record holds (`available` of the
// `length` it announces) through a block of `length` bytes into the face name,
// at most 31 of them and a zero byte, then the style word at `stylePos` of
// `table`. A style word that the table does not hold whole reads as 0.
int32_t applyRecord(CmxSession& session, const FieldReader& table, int64_t namePos, int32_t length, int64_t available,
                    int64_t stylePos) {
    // A negative length would ask for a block of nearly 4 GiB: the allocator
    // would refuse it, so answer the refusal without asking.
    if (length < 0) return kErrMemory;
    KernelBlock<> block{uint32_t(length)};
    if (!block) return kErrMemory;
    int64_t copied = available < length ? available : length;
    if (copied < 0) copied = 0;
    if (copied > 0 && table.holds(namePos, copied)) {
        std::memcpy(block.get(), table.at(namePos, copied), size_t(copied));
    } else {
        copied = 0;
    }

    char faceName[FontRecord::kFaceSize] = {};
    std::memcpy(faceName, block.get(), size_t(copied < kMaxFaceBytes ? copied : kMaxFaceBytes));
    block.release();

    uint32_t style = table.u32(stylePos);
    storeFace(session, faceName, (style & kStrikeOutBits) != 0 ? 1 : 0, 0);
    applyWeight(session, style);
    return kDone;
}

// Fixed layout: records of u16 name length n, n name bytes, u32 style word
// and 10 unused bytes follow each other from the start. Every record up to
// the referenced one is applied; R counts the bytes not yet walked, so the
// walk can never pass the table's end.
int32_t walkFixed(CmxSession& session, const FieldReader& table, int32_t reference) {
    int64_t pos = 0;
    int64_t remaining = table.size();
    int32_t counter = 0;
    // Go on from where an earlier walk of the pass passed the record before
    // the referenced one, if one did.
    WalkPoint from;
    if (resumeWalk(session, reference, from)) {
        pos = from.pos;
        remaining = from.remaining;
        counter = from.record;
    }
    for (;;) {
        spendWork(session, 1);
        int16_t length = table.i16(pos);
        if (remaining <= 2) return kDone;
        remaining -= 2;
        pos += 2;

        // Each name byte copied spends one byte of R; the copy ends early
        // with the table's last byte.
        int64_t namePos = pos;
        int64_t copied = length > 0 ? (length < remaining ? length : remaining) : 0;
        remaining -= copied;
        pos += copied;

        int32_t r = applyRecord(session, table, namePos, length, copied, pos);
        if (r < 1) return r;

        if (remaining <= 14) return kShort;
        remaining -= 14;
        pos += 14;

        ++counter;
        if (counter == reference) return kDone;
        if (remaining <= 0) return kDone;
        passRecord(session, WalkPoint{counter, pos, remaining, {}, {}});
    }
}

// Tagged layout: tag 1 per record (name length at 3, the name from 5,
// then the style word), tag 2 blocks between them, anything else a single
// byte. Only the referenced record is applied.
int32_t walkTagged(CmxSession& session, const FieldReader& table, int32_t reference) {
    int64_t pos = 0;
    int16_t remaining = int16_t(table.size());
    int32_t counter = 0;
    do {
        spendWork(session, 1);
        if (!table.holds(pos, 1)) break;
        uint8_t id = table.u8(pos);
        if (id == 1 || id == 2) {
            Tag tag;
            if (!readTag(table, pos, tag)) break;
            if (id == 1) {
                // A record tag shorter than its own header would not move on.
                if (tag.size < 3) break;
                ++counter;
                remaining = int16_t(remaining - tag.size);
                if (counter == reference && tag.size > 5) {
                    int32_t length = table.i16(pos + 3);
                    // The copy stops at the tag's end (and the table's).
                    int64_t available = tag.data.size() - 2;
                    if (available < 0) available = 0;
                    int64_t copied = length < 0 ? 0 : (available < length ? available : length);
                    int32_t r = applyRecord(session, table, pos + 5, length, copied, pos + 5 + copied);
                    if (r < 1) return r;
                }
                pos += tag.size;
            } else {
                int32_t step = tag.size == 0 ? 1 : tag.size;
                remaining = int16_t(remaining - step);
                pos += step;
            }
        } else {
            pos += 1;
            remaining = int16_t(remaining - 1);
        }
    } while (remaining > 0);
    return kDone;
}

}  // namespace

int32_t parseFontTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference) {
    FieldReader table(session, data, size);
    return isTagged(session) ? walkTagged(session, table, reference) : walkFixed(session, table, reference);
}

}  // namespace cmx
