// SPDX-License-Identifier: MIT
#include "module/tables/outline.h"

#include <cstdint>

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

// Fixed outline record: three references, each followed by an unused u16.
constexpr int32_t kOutlineRecordSize = 12;
constexpr int32_t kOutlineLineStyle = 0;
constexpr int32_t kOutlineColour = 4;
constexpr int32_t kOutlinePen = 8;

// Tagged outline record, positions from the tag byte.
constexpr int32_t kTaggedLineStyle = 3;
constexpr int32_t kTaggedColour = 7;
constexpr int32_t kTaggedPen = 11;

// Fixed line-style record: code, one unused byte.
constexpr int32_t kLineStyleRecordSize = 2;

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
        passRecord(session, WalkPoint{record, pos, remaining, {}});
    }
};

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
            if (tagSize <= field.position || !table.holds(pos + field.position, 2)) break;
            int32_t result = resolveReference(session, field.type, table.u16(pos + field.position));
            if (result < 1) return result;
        }
        return kDone;
    });
}

int32_t parseLineStyleTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference) {
    const FieldReader table(session, data, size);
    if (!isTagged(session)) return lineStyleFixed(session, table, reference);
    return walkTagged(session, table, reference, [&](int64_t pos, int32_t tagSize) -> int32_t {
        if (tagSize > 3) applyLineStyle(session, table.u8(pos + 3));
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
