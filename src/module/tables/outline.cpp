// SPDX-License-Identifier: MIT
#include "module/tables/outline.h"

#include <cstdint>

#include <cmxfilter/ombkernel.h>

#include "module/container/fields.h"
#include "module/container/result.h"
#include "module/tables/held_tables.h"
#include "module/tables/reference.h"

namespace cmx {

namespace {

// The table data starts with a record count that is not used.
constexpr int32_t kFirstRecord = 2;
// The tag that holds one record in the tagged layout.
constexpr uint8_t kTagRecord = 1;

// Fixed outline record: three references, each followed by a u16 that the
// references do not use; the last of them names the outline's dash record.
constexpr int32_t kOutlineRecordSize = 12;
constexpr int32_t kOutlineLineStyle = 0;
constexpr int32_t kOutlineColour = 4;
constexpr int32_t kOutlinePen = 8;
constexpr int32_t kOutlineDash = 10;

// Tagged outline record, positions from the tag byte.
constexpr int32_t kTaggedLineStyle = 3;
constexpr int32_t kTaggedColour = 7;
constexpr int32_t kTaggedPen = 11;
constexpr int32_t kTaggedDash = 13;

// Fixed line-style record: code, then the line ends: the cap in the low four
// bits, the join in the high four. Tagged: the same two bytes at 3 and 4.
constexpr int32_t kLineStyleRecordSize = 2;
constexpr int32_t kLineStyleEnds = 1;
constexpr int32_t kTaggedLineStyleEnds = 4;

// Dash record: u16 count, then count u16 lengths. Tagged: the same from
// position 3 of a tag 1.
constexpr int32_t kTaggedDashCount = 3;

// Fixed pen record: width, aspect, 4 unused bytes, kind; any kind but 1 is
// followed by 48 more unused bytes.
constexpr int32_t kPenAspect = 2;
constexpr int32_t kPenKind = 8;
constexpr uint16_t kPenKindShort = 1;
constexpr int32_t kPenExtraBytes = 48;

// Tagged pen record, positions from the tag byte.
constexpr int32_t kTaggedPenWidth = 3;
constexpr int32_t kTaggedPenAspect = 7;

void applyLineStyle(CmxSession& session, uint8_t code) {
    if (code == 1 || code == 2) storeDashed(session, 0);
    if (code == 4) storeDashed(session, 1);
}

// Walks a tagged table and hands the referenced record's tag position and
// size to `apply`; the walk then goes on to the end of the table. Bytes other
// than a record tag, the end tag included, are stepped over singly. A result
// below 1 from `apply` ends the walk and is answered.
template <typename Apply>
int32_t walkTagged(CmxSession& session, const FieldReader& table, int32_t reference, Apply apply) {
    int64_t pos = kFirstRecord;
    int16_t remaining = int16_t(table.size() - kFirstRecord);  // a 16-bit count, as stored tags are
    int32_t record = 0;
    while (remaining > 0 && table.holds(pos, 1)) {
        spendWork(session, 1);
        if (table.u8(pos) != kTagRecord) {
            ++pos;
            remaining = int16_t(remaining - 1);
            continue;
        }
        Tag tag;
        // A tag that would not advance the walk, or that reaches beyond the
        // block, ends it.
        if (!readTag(table, pos, tag) || tag.size < 3 || !table.holds(pos, tag.size)) break;
        ++record;
        remaining = int16_t(remaining - tag.size);
        if (record == reference) {
            int32_t result = apply(pos, tag.size);
            if (result < 1) return result;
        }
        pos += tag.size;
    }
    return kDone;
}

// Where the walks of the fixed-layout parsers start: at the first record, or
// where an earlier walk of the pass passed the record before the referenced
// one (tables/held_tables.h).
struct FixedWalk {
    int64_t pos = kFirstRecord;
    int64_t remaining;
    int32_t record = 0;

    FixedWalk(CmxSession& session, const FieldReader& table, int32_t reference)
        : remaining(table.size() - kFirstRecord) {
        WalkPoint from;
        if (resumeWalk(session, reference, from)) {
            pos = from.pos;
            remaining = from.remaining;
            record = from.record;
        }
    }
    // The walk goes on to the next record at `next`.
    void pass(CmxSession& session, int64_t next) {
        pos = next;
        passRecord(session, WalkPoint{record, pos, remaining, {}, {}});
    }
};

// The outline's dash record, once its line style, colour and pen are
// resolved: the pattern is the record's, or none (reference 0, no table, no
// such record). The dash table is read like the others, but a table that
// cannot be read never stops the page: it counts as missing for the rest of
// the pass, and the file position goes back to where the walk stands. Only
// running out of memory or of the work budget is answered.
int32_t resolveDash(CmxSession& session, uint16_t reference) {
    storeDash(session, DashPattern{});
    if (reference == 0) return kDone;
    const int32_t handle = session.chunk.fileHandle;
    const int32_t noted = kernelSeek(handle, 0, KERNEL_SEEK_CUR);
    const int32_t result = resolveReference(session, TableType::dashes, reference);
    if (result >= 1) return kDone;
    kernelSeek(handle, noted, KERNEL_SEEK_SET);
    if (result == kErrMemory || result == kErrWorkLimit) return result;
    if (HeldTable* held = heldTableOf(session, TableType::dashes)) held->state = TableState::missing;
    return kDone;
}

// The pattern of a dash record of `count` lengths from `pos`, all of them in
// the block: the first kMaxDashLengths, none when every one is 0.
DashPattern dashAt(const FieldReader& table, int64_t pos, uint16_t count) {
    DashPattern dash{};
    bool drawn = false;
    for (int32_t i = 0; i < count && i < kMaxDashLengths; ++i) {
        dash.lengths[i] = table.u16(pos + 2 * int64_t(i));
        drawn = drawn || dash.lengths[i] != 0;
    }
    if (drawn) dash.count = uint8_t(count < kMaxDashLengths ? count : kMaxDashLengths);
    return dash;
}

int32_t dashFixed(CmxSession& session, const FieldReader& table, int32_t reference) {
    FixedWalk walk(session, table, reference);
    int64_t& pos = walk.pos;
    int32_t& record = walk.record;
    for (;;) {
        spendWork(session, 1);
        if (!table.holds(pos, 2)) return kDone;
        const uint16_t count = table.u16(pos);
        const int64_t next = pos + 2 + 2 * int64_t(count);
        // A record cut short by the end of the table holds no pattern.
        if (!table.holds(pos, next - pos)) return kDone;
        const DashPattern dash = dashAt(table, pos + 2, count);
        ++record;
        if (record == reference) {
            storeDash(session, dash);
            return kDone;
        }
        // A reference to this record would have stored its pattern.
        ReferenceEffect stored{};
        stored.sets = kSetsDash;
        stored.dash = dash;
        walk.remaining -= next - pos;
        pos = next;
        passRecord(session, WalkPoint{record, pos, walk.remaining, {}, {}}, &stored);
    }
}

int32_t outlineFixed(CmxSession& session, const FieldReader& table, int32_t reference) {
    FixedWalk walk(session, table, reference);
    int64_t& pos = walk.pos;
    int64_t& r = walk.remaining;  // bytes remaining at the record's start
    int32_t& record = walk.record;
    for (;;) {
        spendWork(session, 1);
        // A reference field that is not in the block is never read: the table
        // ended inside the record.
        if (!table.holds(pos + kOutlineLineStyle, 2)) return kShort;
        int32_t result = resolveReference(session, TableType::lineStyles, table.u16(pos + kOutlineLineStyle));
        if (result < 1) return result;
        if (r <= 4 || !table.holds(pos + kOutlineColour, 2)) return kShort;
        result = resolveReference(session, TableType::colours, table.u16(pos + kOutlineColour));
        if (result < 1) return result;
        if (r <= 8 || !table.holds(pos + kOutlinePen, 2)) return kShort;
        result = resolveReference(session, TableType::pens, table.u16(pos + kOutlinePen));
        if (result < 1) return result;
        const bool holdsDash = r >= kOutlineRecordSize && table.holds(pos + kOutlineDash, 2);
        result = resolveDash(session, holdsDash ? table.u16(pos + kOutlineDash) : 0);
        if (result < 1) return result;
        if (r <= 12) return kShort;
        r -= kOutlineRecordSize;
        ++record;
        if (record == reference || r <= 0) return kDone;
        walk.pass(session, pos + kOutlineRecordSize);
    }
}

int32_t lineStyleFixed(CmxSession& session, const FieldReader& table, int32_t reference) {
    FixedWalk walk(session, table, reference);
    int64_t& pos = walk.pos;
    int64_t& r = walk.remaining;
    int32_t& record = walk.record;
    while (table.holds(pos, 1)) {
        spendWork(session, 1);
        applyLineStyle(session, table.u8(pos));
        // A record cut short after its code leaves the line ends as they were.
        if (r >= kLineStyleRecordSize && table.holds(pos + kLineStyleEnds, 1)) {
            storeLineEnds(session, kLineEndsRead | table.u8(pos + kLineStyleEnds));
        }
        if (r <= 2) return kDone;
        r -= kLineStyleRecordSize;
        ++record;
        if (record == reference || r <= 0) return kDone;
        walk.pass(session, pos + kLineStyleRecordSize);
    }
    return kDone;
}

int32_t penFixed(CmxSession& session, const FieldReader& table, int32_t reference) {
    FixedWalk walk(session, table, reference);
    int64_t& pos = walk.pos;
    int64_t& r = walk.remaining;
    int32_t& record = walk.record;
    for (;;) {
        spendWork(session, 1);
        if (!table.holds(pos, 2)) return kDone;
        storePenWidth(session, table.u16(pos));  // unsigned, zero-extended
        if (r <= 2) return kDone;
        r -= 2;
        if (!table.holds(pos + kPenAspect, 2)) return kDone;
        storePenAspect(session, table.i16(pos + kPenAspect));
        if (r <= 2) return kDone;
        r -= 2;
        if (r <= 4) return kDone;
        r -= 4;
        if (!table.holds(pos + kPenKind, 2)) return kDone;
        const uint16_t kind = table.u16(pos + kPenKind);
        if (r <= 2) return kDone;
        r -= 2;
        int64_t recordSize = kPenKind + 2;
        if (kind != kPenKindShort) {
            if (r <= kPenExtraBytes) return kDone;
            r -= kPenExtraBytes;
            recordSize += kPenExtraBytes;
        }
        ++record;
        if (record == reference || r <= 0) return kDone;
        walk.pass(session, pos + recordSize);
    }
}

}  // namespace

int32_t parseOutlineTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference) {
    const FieldReader table(session, data, size);
    if (!isTagged(session)) return outlineFixed(session, table, reference);
    return walkTagged(session, table, reference, [&](int64_t pos, int32_t tagSize) -> int32_t {
        // Line style, colour, pen, in that order, each when the tag is long
        // enough to reach its field. A field that would straddle the block's
        // end is not read, nor is anything after it.
        struct Field {
            int32_t position;
            TableType type;
        };
        const Field fields[] = {{kTaggedLineStyle, TableType::lineStyles},
                                {kTaggedColour, TableType::colours},
                                {kTaggedPen, TableType::pens}};
        for (const Field& field : fields) {
            if (tagSize <= field.position || !table.holds(pos + field.position, 2)) return kDone;
            int32_t result = resolveReference(session, field.type, table.u16(pos + field.position));
            if (result < 1) return result;
        }
        const bool holdsDash = tagSize >= kTaggedDash + 2 && table.holds(pos + kTaggedDash, 2);
        return resolveDash(session, holdsDash ? table.u16(pos + kTaggedDash) : 0);
    });
}

int32_t parseLineStyleTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference) {
    const FieldReader table(session, data, size);
    if (!isTagged(session)) return lineStyleFixed(session, table, reference);
    return walkTagged(session, table, reference, [&](int64_t pos, int32_t tagSize) -> int32_t {
        if (tagSize > 3) applyLineStyle(session, table.u8(pos + 3));
        if (tagSize > kTaggedLineStyleEnds && table.holds(pos + kTaggedLineStyleEnds, 1)) {
            storeLineEnds(session, kLineEndsRead | table.u8(pos + kTaggedLineStyleEnds));
        }
        return kDone;
    });
}

int32_t parseDashTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference) {
    const FieldReader table(session, data, size);
    if (!isTagged(session)) return dashFixed(session, table, reference);
    return walkTagged(session, table, reference, [&](int64_t pos, int32_t tagSize) -> int32_t {
        if (tagSize < kTaggedDashCount + 2) return kDone;
        const uint16_t count = table.u16(pos + kTaggedDashCount);
        if (kTaggedDashCount + 2 + 2 * int64_t(count) > tagSize) return kDone;
        storeDash(session, dashAt(table, pos + kTaggedDashCount + 2, count));
        return kDone;
    });
}

int32_t parsePenTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference) {
    const FieldReader table(session, data, size);
    if (!isTagged(session)) return penFixed(session, table, reference);
    return walkTagged(session, table, reference, [&](int64_t pos, int32_t tagSize) -> int32_t {
        if (tagSize > 3 && table.holds(pos + kTaggedPenWidth, 4)) {
            storePenWidth(session, table.i32(pos + kTaggedPenWidth));
            if (tagSize > 7 && table.holds(pos + kTaggedPenAspect, 2)) {
                storePenAspect(session, table.i16(pos + kTaggedPenAspect));
            }
        }
        return kDone;
    });
}

}  // namespace cmx
