// SPDX-License-Identifier: MIT
#include "module/tables/colour.h"

#include <cstdint>

#include <cmxfilter/cmxfilter.h>

#include "module/container/fields.h"
#include "module/container/result.h"
#include "module/tables/held_tables.h"

namespace cmx {

namespace {

// Colour models.
constexpr uint8_t kModelCmyk = 2;
constexpr uint8_t kModelCmy = 4;
constexpr uint8_t kModelRgb = 5;
constexpr uint8_t kModelGrey8 = 8;
constexpr uint8_t kModelGrey9 = 9;
constexpr uint8_t kLastDecodedModel = 11;  // tagged layout: higher models set nothing

// Tags of the tagged colour table.
constexpr uint8_t kTagRecord = 1;
constexpr uint8_t kTagValues = 2;

// The table data starts with a record count that is not used.
constexpr int32_t kFirstRecord = 2;

// Red, green, blue (or C, M, Y) and K. The fourth component is also the black
// level: the scaled K as the last conversion of this call left it.
struct WorkingColour {
    int32_t v[4] = {0, 0, 0, 0};
    // The model and value bytes of the record that set the colour above;
    // model 0 while no record has, or when raw bytes stand in it.
    ColourValues defined{};
};

// The model a colour record names, as the pen and brush records carry it.
uint8_t carriedModel(uint8_t model) {
    switch (model) {
        case kModelCmyk:
            return CMX_COLOUR_MODEL_CMYK;
        case kModelCmy:
            return CMX_COLOUR_MODEL_CMY;
        case kModelRgb:
            return CMX_COLOUR_MODEL_RGB;
        case kModelGrey8:
        case kModelGrey9:
            return CMX_COLOUR_MODEL_GREY;
        default:
            return 0;
    }
}

// After a complete record of `model` whose value bytes were `bytes`: a model
// that sets a colour defines it; the others leave the colour as it was.
void define(WorkingColour& w, uint8_t model, const uint8_t* bytes, int32_t count) {
    const uint8_t carried = carriedModel(model);
    if (carried == 0) return;
    w.defined = ColourValues{};
    w.defined.model = carried;
    for (int32_t i = 0; i < count && i < 4; ++i) w.defined.values[i] = bytes[i];
}

// Value bytes of a fixed-layout record, by model.
int32_t fixedValueBytes(uint8_t model) {
    switch (model) {
        case kModelCmyk:
            return 4;
        case kModelCmy:
        case kModelRgb:
            return 3;
        case kModelGrey8:
        case kModelGrey9:
            return 1;
        case 0:
        case 1:
        case 3:
        case 6:
        case 10:
        case 11:
            return 4;
        default:
            return 0;  // 7 and 12 and above: none
    }
}

// Models whose value bytes go into the working colour as they are read.
bool storesValues(uint8_t model) { return model == kModelCmyk || model == kModelCmy || model == kModelRgb; }

// Turns the stored value bytes of a complete record into the working colour.
void convert(WorkingColour& w, uint8_t model) {
    switch (model) {
        case kModelCmyk:
            cmykToRgb(w.v[0], w.v[1], w.v[2], w.v[3]);
            break;
        case kModelCmy:
            w.v[3] = 0;
            cmykToRgb(w.v[0], w.v[1], w.v[2], w.v[3]);
            break;
        case kModelGrey8:
        case kModelGrey9:
            // The grey takes the black level; the record's own byte is stepped over.
            w.v[0] = w.v[1] = w.v[2] = w.v[3];
            break;
        default:
            break;  // RGB is stored as read; the other models set nothing
    }
}

// Fixed layout: every record up to the referenced one is decoded, in order,
// into the same working colour. A walk goes on from where an earlier walk of
// the pass passed the record before the referenced one, if one did.
void walkFixed(CmxSession& session, const FieldReader& table, int32_t reference, WorkingColour& w) {
    int64_t pos = kFirstRecord;
    int64_t remaining = table.size() - kFirstRecord;  // the model byte and its partner are not counted
    int32_t record = 0;
    WalkPoint from;
    if (resumeWalk(session, reference, from)) {
        pos = from.pos;
        remaining = from.remaining;
        record = from.record;
        for (int i = 0; i < 4; ++i) w.v[i] = from.carry[i];
        w.defined = from.carryValues;
    }
    while (table.holds(pos, 1)) {
        spendWork(session, 1);
        const uint8_t model = table.u8(pos);
        pos += 2;
        const int32_t count = fixedValueBytes(model);
        uint8_t bytes[4] = {0, 0, 0, 0};
        for (int32_t i = 0; i < count; ++i) {
            // A record cut short, by the count or by the end of the block,
            // leaves the bytes it had in the working colour, unconverted:
            // a colour of no model.
            const bool cut = !table.holds(pos, 1);
            if (cut || (remaining <= 1 && i < count - 1)) {
                if (!cut && storesValues(model)) w.v[i] = table.u8(pos);
                if (storesValues(model) && (i > 0 || !cut)) w.defined = ColourValues{};
                return;
            }
            bytes[i] = table.u8(pos);
            if (storesValues(model)) w.v[i] = bytes[i];
            ++pos;
            --remaining;
        }
        convert(w, model);
        define(w, model, bytes, count);
        ++record;
        if (record == reference || remaining <= 0) return;
        // A reference to this record would have ended the walk here and
        // stored the working colour.
        ReferenceEffect stored{};
        stored.sets = kSetsColour;
        stored.red = w.v[0];
        stored.green = w.v[1];
        stored.blue = w.v[2];
        stored.colour = w.defined;
        passRecord(session, WalkPoint{record, pos, remaining, {w.v[0], w.v[1], w.v[2], w.v[3]}, w.defined}, &stored);
    }
}

// Tagged layout: only the referenced record is decoded; the walk reads to the
// end of the table.
void walkTagged(CmxSession& session, const FieldReader& table, int32_t reference, WorkingColour& w) {
    int64_t pos = kFirstRecord;
    int16_t remaining = int16_t(table.size() - kFirstRecord);  // a 16-bit count, as stored tags are
    int32_t record = 0;
    uint8_t model = 0;
    while (remaining > 0 && table.holds(pos, 1)) {
        spendWork(session, 1);
        const uint8_t id = table.u8(pos);
        if (id != kTagRecord && id != kTagValues) {
            ++pos;
            remaining = int16_t(remaining - 1);
            continue;
        }
        Tag tag;
        // A tag that would not advance the walk, or that reaches beyond the
        // block, ends it.
        if (!readTag(table, pos, tag) || tag.size < 3 || !table.holds(pos, tag.size)) return;
        remaining = int16_t(remaining - tag.size);
        if (id == kTagRecord) {
            ++record;
            if (record == reference && tag.size > 3) model = table.u8(pos + 3);
        } else if (record == reference && tag.size > 3 && model <= kLastDecodedModel) {
            const int32_t held = tag.size - 3;
            uint8_t bytes[4] = {0, 0, 0, 0};
            for (int32_t i = 0; i < 4 && i < held; ++i) bytes[i] = tag.data.u8(i);
            if (storesValues(model)) {
                const int32_t wanted = model == kModelCmyk ? 4 : 3;
                for (int32_t i = 0; i < wanted && i < held; ++i) w.v[i] = bytes[i];
                // A CMYK or CMY value with fewer bytes than its model stays
                // raw, a colour of no model.
                if (held >= wanted) {
                    convert(w, model);
                    define(w, model, bytes, wanted);
                }
            } else {
                convert(w, model);
                define(w, model, bytes, 1);
            }
        }
        pos += tag.size;
    }
}

}  // namespace

void cmykToRgb(int32_t& c, int32_t& m, int32_t& y, int32_t& k) {
    // Percentages to 0..255, the quotient truncated.
    c = c * 255 / 100;
    m = m * 255 / 100;
    y = y * 255 / 100;
    k = k * 255 / 100;
    c = c + k <= 254 ? 255 - c - k : 0;
    m = m + k <= 254 ? 255 - m - k : 0;
    y = y + k <= 254 ? 255 - y - k : 0;
}

int32_t parseColourTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference) {
    const FieldReader table(session, data, size);
    WorkingColour w;
    if (isTagged(session)) {
        walkTagged(session, table, reference, w);
    } else {
        walkFixed(session, table, reference, w);
    }
    // To the fill colour while a fill is resolved, else to the line colour.
    storeColour(session, w.v[0], w.v[1], w.v[2], w.defined);
    return kDone;
}

}  // namespace cmx
