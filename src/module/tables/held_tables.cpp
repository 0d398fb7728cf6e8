// SPDX-License-Identifier: MIT
#include "module/tables/held_tables.h"

#include <cstring>

#include "module/container/result.h"
#include "module/tables/reference.h"

namespace cmx {

namespace {

// Slots for references 1 .. n - 1. A record takes at least 2 bytes of table
// data, so a table of `size` bytes has at most size / 2 records; references
// beyond that are resolved afresh each time.
constexpr int32_t kMaxEffectSlots = 65536;
// The slots are reached by casting a pointer into a byte block, so their offset has to be a
// multiple of this.
constexpr uint32_t kSlotAlignment = alignof(ReferenceEffect);

// Rounds the data size up to the next multiple of the alignment: with an alignment of 4, 10 data
// bytes put the slots at offset 12, and 12 bytes leave them there too.
uint32_t slotsOffset(int32_t size) { return (uint32_t(size) + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment; }

// The array is indexed by the reference itself, so slot 0 belongs to no record. The address is
// worked out from `held.size` on each call; changing that field after the block is laid out would
// move the slots.
ReferenceEffect* slots(HeldTable& held) {
    return reinterpret_cast<ReferenceEffect*>(held.block + slotsOffset(held.size));
}

// The furthest point the fixed-layout walks of a table reached, and what they
// had done by then; no point while `point.record` is 0.
struct Furthest {
    WalkPoint point;
    ReferenceEffect effect;
};

// `effectSlots` has to be the count that heldBlockSize gave for the same size, or the walk point
// would land inside the slots or past the block's end.
uint32_t furthestOffset(int32_t size, int32_t effectSlots) {
    const uint32_t end = slotsOffset(size) + uint32_t(effectSlots) * uint32_t(sizeof(ReferenceEffect));
    return (end + alignof(Furthest) - 1) / alignof(Furthest) * alignof(Furthest);
}

Furthest& furthest(HeldTable& held) {
    return *reinterpret_cast<Furthest*>(held.block + furthestOffset(held.size, held.effectSlots));
}

// Null while no parser runs through resolveHeld; the store functions then write the graphic state
// and nothing else.
ReferenceEffect* recording(CmxSession& session) { return session.tables.recording; }

// Folds an inner effect into the one that contains it: what the inner one
// set, it set last.
void merge(ReferenceEffect& into, const ReferenceEffect& inner) {
    if (inner.sets & kSetsColour) {
        into.red = inner.red;
        into.green = inner.green;
        into.blue = inner.blue;
        into.colour = inner.colour;
    }
    if (inner.sets & kSetsDashed) into.dashed = inner.dashed;
    if (inner.sets & kSetsLineEnds) into.lineEnds = inner.lineEnds;
    if (inner.sets & kSetsDash) into.dash = inner.dash;
    if (inner.sets & kSetsPenWidth) into.penWidth = inner.penWidth;
    if (inner.sets & kSetsPenAspect) into.penAspect = inner.penAspect;
    if (inner.sets & kSetsFace) {
        std::memcpy(into.faceName, inner.faceName, sizeof into.faceName);
        into.strikeOut = inner.strikeOut;
        into.underline = inner.underline;
    }
    if (inner.sets & kSetsWeight) {
        into.weight = inner.weight;
        into.italic = inner.italic;
    }
    into.sets |= inner.sets;
}

// Goes through the store functions rather than writing the state directly, so that a replayed
// effect is also noted in whichever effect is being recorded at the time.
void apply(CmxSession& session, const ReferenceEffect& e) {
    if (e.sets & kSetsColour) storeColour(session, e.red, e.green, e.blue, e.colour);
    if (e.sets & kSetsDashed) storeDashed(session, e.dashed);
    if (e.sets & kSetsLineEnds) storeLineEnds(session, e.lineEnds);
    if (e.sets & kSetsDash) storeDash(session, e.dash);
    if (e.sets & kSetsPenWidth) storePenWidth(session, e.penWidth);
    if (e.sets & kSetsPenAspect) storePenAspect(session, e.penAspect);
    if (e.sets & kSetsFace) storeFace(session, e.faceName, e.strikeOut, e.underline);
    if (e.sets & kSetsWeight) storeWeight(session, e.weight, e.italic);
}

bool overBudget(const CmxSession& session) { return session.tables.work > kWorkBudget; }

}  // namespace

// The effect keeps the colour without noting whether it went to the fill or the line, so one
// remembered effect serves both.
void storeColour(CmxSession& session, int32_t red, int32_t green, int32_t blue, const ColourValues& values) {
    GraphicState& style = session.style;
    if (style.resolvingFill == 1) {
        style.fillRed = red;
        style.fillGreen = green;
        style.fillBlue = blue;
        style.fillValues = values;
    } else {
        style.lineRed = red;
        style.lineGreen = green;
        style.lineBlue = blue;
        style.lineValues = values;
    }
    if (ReferenceEffect* e = recording(session)) {
        e->sets |= kSetsColour;
        e->red = red;
        e->green = green;
        e->blue = blue;
        e->colour = values;
    }
}

void storeLineEnds(CmxSession& session, int32_t lineEnds) {
    session.style.lineEnds = lineEnds;
    if (ReferenceEffect* e = recording(session)) {
        e->sets |= kSetsLineEnds;
        e->lineEnds = lineEnds;
    }
}

void storeDash(CmxSession& session, const DashPattern& dash) {
    session.style.dash = dash;
    if (ReferenceEffect* e = recording(session)) {
        e->sets |= kSetsDash;
        e->dash = dash;
    }
}

void storeDashed(CmxSession& session, int32_t dashed) {
    session.style.dashed = dashed;
    if (ReferenceEffect* e = recording(session)) {
        e->sets |= kSetsDashed;
        e->dashed = uint8_t(dashed);
    }
}

void storePenWidth(CmxSession& session, int32_t width) {
    session.style.penWidth = width;
    if (ReferenceEffect* e = recording(session)) {
        e->sets |= kSetsPenWidth;
        e->penWidth = width;
    }
}

void storePenAspect(CmxSession& session, int16_t aspect) {
    session.style.penAspect = aspect;
    if (ReferenceEffect* e = recording(session)) {
        e->sets |= kSetsPenAspect;
        e->penAspect = aspect;
    }
}

// Copies the whole face array whatever the length of the name, so `faceName` has to point at
// kFaceSize readable bytes; a shorter string literal would be read past its end.
void storeFace(CmxSession& session, const char* faceName, uint8_t strikeOut, uint8_t underline) {
    FontRecord& font = session.style.font;
    std::memcpy(font.faceName, faceName, sizeof font.faceName);
    font.strikeOut = strikeOut;
    font.underline = underline;
    if (ReferenceEffect* e = recording(session)) {
        e->sets |= kSetsFace;
        std::memcpy(e->faceName, faceName, sizeof e->faceName);
        e->strikeOut = strikeOut;
        e->underline = underline;
    }
}

void storeWeight(CmxSession& session, int32_t weight, uint8_t italic) {
    FontRecord& font = session.style.font;
    font.weight = weight;
    font.italic = italic;
    if (ReferenceEffect* e = recording(session)) {
        e->sets |= kSetsWeight;
        e->weight = weight;
        e->italic = italic;
    }
}

// Each type owns a fixed place in the array, so a new table type needs both a case here and an
// entry there.
HeldTable* heldTableOf(CmxSession& session, TableType type) {
    HeldTable* held = session.tables.held;
    switch (type) {
        case TableType::fonts:
            return &held[0];
        case TableType::outlines:
            return &held[1];
        case TableType::lineStyles:
            return &held[2];
        case TableType::pens:
            return &held[3];
        case TableType::colours:
            return &held[4];
        case TableType::dashes:
            return &held[5];
    }
    return nullptr;  // a value outside the enumeration
}

// For 10 data bytes this gives 7 slots, references 0 to 6, though at most 5 records fit; for
// 200000 bytes the 100002 wanted are cut to 65536.
uint32_t heldBlockSize(int32_t size, int32_t& effectSlots) {
    const int32_t wanted = size / 2 + 2;
    effectSlots = wanted < kMaxEffectSlots ? wanted : kMaxEffectSlots;
    return furthestOffset(size, effectSlots) + uint32_t(sizeof(Furthest));
}

// Zero is what marks a slot as empty and the walk point as unset. `size` and `effectSlots` must
// already be in place, since both addresses depend on them.
void clearEffects(HeldTable& held) {
    std::memset(slots(held), 0, size_t(held.effectSlots) * sizeof(ReferenceEffect));
    std::memset(&furthest(held), 0, sizeof(Furthest));
}

void passRecord(CmxSession& session, const WalkPoint& point, const ReferenceEffect* extra) {
    HeldTable* held = session.tables.walking;
    ReferenceEffect* done = session.tables.recording;
    if (!held || !done || point.record <= 0) return;
    if (point.record < held->effectSlots) {
        ReferenceEffect& slot = slots(*held)[point.record];
        // A slot already filled is kept. A record too high for a slot is skipped here but can
        // still become the furthest point below.
        if (slot.result == 0) {
            slot = *done;
            if (extra) merge(slot, *extra);
            slot.result = int8_t(kDone);
        }
    }
    // `extra` is left out of this copy: a resumed walk has not stored it yet and gets it back
    // through the point's carried values.
    Furthest& f = furthest(*held);
    if (point.record > f.point.record) {
        f.point = point;
        f.effect = *done;
    }
}

bool resumeWalk(CmxSession& session, int32_t reference, WalkPoint& point) {
    HeldTable* held = session.tables.walking;
    if (!held || !session.tables.recording) return false;
    const Furthest& f = furthest(*held);
    // A point at or beyond the referenced record is of no use, since that record is already behind
    // it. With the point at record 4, reference 9 resumes there, while reference 4 has to walk
    // from the start if no slot answers it.
    if (f.point.record <= 0 || f.point.record >= reference) return false;
    // This also notes the earlier records' writes in the current effect, so what is remembered
    // later covers the walk from its first record, not just from the resumed point.
    apply(session, f.effect);
    point = f.point;
    return true;
}

int32_t resolveHeld(CmxSession& session, HeldTable& held, TableParser parser, uint16_t reference) {
    // Remembered references are charged too, so repeating one reference still uses up the budget.
    spendWork(session, kWorkPerReference);
    if (overBudget(session)) return kErrWorkLimit;

    ReferenceEffect* slot = reference < held.effectSlots ? &slots(held)[reference] : nullptr;
    if (slot && slot->result != 0) {
        apply(session, *slot);
        return slot->result;
    }

    ReferenceEffect effect{};
    // A parser may resolve references into other tables while it runs, as the outline parser does.
    // The outer recording and table are put back afterwards, so the outer parser's next passRecord
    // reports to its own table.
    ReferenceEffect* outer = session.tables.recording;
    HeldTable* outerTable = session.tables.walking;
    session.tables.recording = &effect;
    session.tables.walking = &held;
    int32_t result = parser(session, held.block, held.size, reference);
    session.tables.recording = outer;
    session.tables.walking = outerTable;
    // Done whatever the result, because the parser's writes have already reached the graphic state
    // and the outer effect has to match it.
    if (outer) merge(*outer, effect);

    // The parser may have crossed the limit during its walk; its answer is then replaced by the
    // error and not remembered.
    if (overBudget(session)) return kErrWorkLimit;
    // Failures leave the slot empty, so the same reference runs the parser again next time. A
    // remembered kShort is answered as kShort on every later hit.
    if (slot && (result == kDone || result == kShort)) {
        effect.result = int8_t(result);
        *slot = effect;
    }
    return result;
}

}  // namespace cmx
