// SPDX-License-Identifier: MIT
// The tables one pass holds, and what each reference resolved through them
// did to the graphic state.
//
// A table parser's effect on the graphic state depends on the table and the
// reference alone (and, for colours, on whether a fill is being resolved,
// which is looked at when the effect is applied). So the first resolution of
// a reference records which fields its parser set and to what, and every
// later resolution of the same reference applies that record instead of
// walking the table again. Parsers write the graphic state only through the
// store functions below, which keep that record.
#pragma once

#include <cstdint>

#include "module/container/session.h"
#include "module/tables/table_type.h"

namespace cmx {

// The most work one request may do on its tables: every reference resolved
// and every record, tag or stepped-over byte a table walk passes costs 1.
// A pass remembers every reference's effect and fixed-layout walks go on from
// where an earlier walk stopped, so honest drawings stay far below it (a
// million filled and outlined objects with a colour table of a thousand
// entries spend about 3 million). What remains is a tagged walk, which goes
// on to the table's end for every new reference: files built to make tens of
// thousands of different references walk big tables reach the budget within
// a fraction of a second and are refused with kErrWorkLimit.
constexpr int64_t kWorkBudget = int64_t(1) << 27;
constexpr int64_t kWorkPerReference = 1;

// Which fields an effect sets.
constexpr uint8_t kSetsColour = 1;  // the fill or the line colour, by resolvingFill
constexpr uint8_t kSetsDashed = 2;
constexpr uint8_t kSetsPenWidth = 4;
constexpr uint8_t kSetsPenAspect = 8;
constexpr uint8_t kSetsFace = 16;    // face name, strike-out and underline
constexpr uint8_t kSetsWeight = 32;  // weight and italic
constexpr uint8_t kSetsLineEnds = 64;  // cap and join
constexpr uint8_t kSetsDash = 128;     // the dash pattern

struct ReferenceEffect {
    uint8_t sets;
    int8_t result;  // the parser's answer, 1 or 2; 0 while nothing is remembered
    int16_t penAspect;
    uint8_t dashed;
    uint8_t italic;
    uint8_t strikeOut;
    uint8_t underline;
    int32_t penWidth;
    int32_t red, green, blue;
    int32_t weight;
    char faceName[FontRecord::kFaceSize];
    ColourValues colour;  // with red, green, blue
    int32_t lineEnds;
    DashPattern dash;
};

// The writes of the table parsers: each sets the graphic state and notes the
// write in the effect being worked out, if any.
void storeColour(CmxSession& session, int32_t red, int32_t green, int32_t blue, const ColourValues& values);
void storeLineEnds(CmxSession& session, int32_t lineEnds);
void storeDash(CmxSession& session, const DashPattern& dash);
void storeDashed(CmxSession& session, int32_t dashed);
void storePenWidth(CmxSession& session, int32_t width);
void storePenAspect(CmxSession& session, int16_t aspect);
void storeFace(CmxSession& session, const char* faceName, uint8_t strikeOut, uint8_t underline);
void storeWeight(CmxSession& session, int32_t weight, uint8_t italic);

// Where a fixed-layout walk stands between two records: the records walked,
// the position and count of the next one, and what the parser carries from
// record to record (the colour parser's working colour).
struct WalkPoint {
    int32_t record;
    int64_t pos;
    int64_t remaining;
    int32_t carry[4];
    ColourValues carryValues;
};

// Every record up to the referenced one is applied in a fixed-layout walk,
// so the walk to record n passes the end of every record before it, and the
// effect of referencing one of those is what the walk has done by then. A
// parser reports each such point with passRecord, with `extra` holding what
// it would still store if the walk ended there (the colour parser stores its
// working colour only at the end); the effect of that record's reference is
// then remembered, and the furthest point is kept. A later walk for a record
// beyond it asks resumeWalk, which applies what the walk had done up to that
// point and answers it, so the parser goes on from there. Both do nothing
// when the parser runs outside a held table.
void passRecord(CmxSession& session, const WalkPoint& point, const ReferenceEffect* extra = nullptr);
[[nodiscard]] bool resumeWalk(CmxSession& session, int32_t reference, WalkPoint& point);

// The held table of a type, or null for a type without a parser.
HeldTable* heldTableOf(CmxSession& session, TableType type);

// Block size for a table of `size` data bytes, its effect slots and its
// furthest walk point; sets `effectSlots`. The data comes first; the slots
// follow it, aligned.
uint32_t heldBlockSize(int32_t size, int32_t& effectSlots);
// Clears the effect slots and the walk point of a freshly read block.
void clearEffects(HeldTable& held);

// Resolves `reference` through a held table: applies the remembered effect
// when there is one, else runs `parser` over the table data, remembering its
// effect when it answers 1 or 2. Answers the parser's result, or
// kErrWorkLimit once the request has spent its work budget. Parsers take
// (session, table data, table size, reference counted from 1).
using TableParser = int32_t (*)(CmxSession&, const uint8_t*, int32_t, int32_t);
[[nodiscard]] int32_t resolveHeld(CmxSession& session, HeldTable& held, TableParser parser, uint16_t reference);

}  // namespace cmx
