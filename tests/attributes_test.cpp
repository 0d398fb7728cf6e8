// SPDX-License-Identifier: MIT
// Rendering attributes: the mask, the fill and the outline, what they
// count in the size variable and what they resolve.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "module/container/result.h"
#include "module/container/session.h"
#include <cmxfilter/ombkernel.h>
#include "support/cmx_writer.h"
#include "support/shapes_session.h"
#include "support/tables_session.h"
#include "module/tables/attributes.h"

using namespace cmxtest;

namespace {

// Feeds hand-built attribute bytes to cmx::parseAttributes and checks what it takes off the size
// variable, which flags it changes and which colours reach the graphic state. The bytes name table
// entries by number, so referencedFile builds a file whose colours can be told apart and a
// TableSession opens it. runCases works through the case tables of both layouts, with a fresh
// session for each case because flags and colours outlive a call. Separate tests cover calls in
// sequence, refused allocations, absent tables and empty input.
struct Rgb {
    int32_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// googletest finds this through the argument's namespace, so a failed comparison prints (50, 51,
// 52) instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb fillOf(const cmx::GraphicState& s) { return {s.fillRed, s.fillGreen, s.fillBlue}; }
Rgb lineOf(const cmx::GraphicState& s) { return {s.lineRed, s.lineGreen, s.lineBlue}; }

// Colour n of the file is (10n, 10n + 1, 10n + 2).
Rgb colour(int n) { return {10 * n, 10 * n + 1, 10 * n + 2}; }
// What fill and line hold before the attributes, to see whether either was set.
constexpr Rgb kMarker{1, 2, 3};

// Colours 1..6; line style 1 dashed; pen 1 of width 40; outline 1 drawn with
// line style 1, colour 6 and pen 1.
std::vector<uint8_t> referencedFile(Layout layout, ByteOrder order) {
    CmxWriter w(layout, order);
    std::vector<ColourRecord> colours;
    for (int n = 1; n <= 6; ++n) {
        Rgb c = colour(n);
        colours.push_back({5, {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)}});
    }
    // The first argument is the table type of tables/reference.h: 21 colours, 16 line styles, 19
    // pens, 15 outlines. Resolving outline 1 leads on through the other three tables, and its
    // colour arrives as (60, 61, 62).
    w.addTable(21, "rclr", colourTable(w, colours));
    w.addTable(16, "rdot", lineStyleTable(w, {4}));
    w.addTable(19, "rpen", penTable(w, {{40, 100}}));
    w.addTable(15, "rott", outlineTable(w, {{1, 6, 1}, {1, 6, 1}}));
    return w.build();
}

// The state every case starts from: a previous object's attributes.
void presetStyle(cmx::GraphicState& s) {
    // The flags start at 1, so one that ends at 0 was cleared by the call, while one that ends at
    // 1 was set or left alone. Mask 0 shows the latter: hasOutline keeps the previous object's 1
    // while hasFill drops to 0.
    s.resolvingFill = 1;
    s.hasFill = 1;
    s.hasOutline = 1;
    s.fillRed = s.lineRed = kMarker.r;
    s.fillGreen = s.lineGreen = kMarker.g;
    s.fillBlue = s.lineBlue = kMarker.b;
}

// Calls parseAttributes with a copy of the bytes in a block of exactly their
// size; answers the result and leaves the size variable in `size`.
int32_t callAttributes(cmx::CmxSession& session, const Bytes& bytes, int16_t& size) {
    // The exact size puts a read past the last attribute byte outside the block, where a memory
    // checker can report it. On entry size holds the number of bytes given; the call lowers it by
    // what it takes.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() > 0 ? bytes.size() : 1]);
    if (bytes.size() > 0) std::memcpy(exact.get(), bytes.data().data(), bytes.size());
    return cmx::parseAttributes(session, exact.get(), size);
}

// Bytes of the handler's own fields after the attributes.
constexpr size_t kHandlerBytes = 4;
// The extra bytes tell a parser that stops in the right place from one that takes the rest: a
// uniform fill of 7 bytes is given 11 and must leave size at 4.
Bytes withHandlerBytes(Bytes b) { return b.zeros(kHandlerBytes); }

// One input and the state expected after it. The bytes come from a function because their encoding
// depends on the writer's layout and byte order, so one table of cases serves both orders.
struct Case {
    const char* name;
    std::function<Bytes(const CmxWriter&)> bytes;  // the attributes and anything after them
    int16_t counted;                               // taken from the size variable
    int32_t hasFill, hasOutline, resolvingFill;
    std::optional<int> fillColour;  // the colour number resolved as the fill, none: unchanged
    std::optional<int> lineColour;  // the same for the line
    int32_t dashed = 0;
};

void runCases(Layout layout, ByteOrder order, const std::vector<Case>& cases) {
    const std::vector<uint8_t> file = referencedFile(layout, order);
    const CmxWriter w(layout, order);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableSession t(file);
        presetStyle(t.style());
        const Bytes bytes = c.bytes(w);
        int16_t size = int16_t(bytes.size());
        int32_t live = kernelLiveBlocks();
        EXPECT_EQ(callAttributes(t.session(), bytes, size), cmx::kDone);
        EXPECT_EQ(int16_t(bytes.size()) - size, c.counted);
        EXPECT_EQ(t.style().hasFill, c.hasFill);
        EXPECT_EQ(t.style().hasOutline, c.hasOutline);
        EXPECT_EQ(t.style().resolvingFill, c.resolvingFill);
        EXPECT_EQ(fillOf(t.style()), c.fillColour ? colour(*c.fillColour) : kMarker);
        EXPECT_EQ(lineOf(t.style()), c.lineColour ? colour(*c.lineColour) : kMarker);
        EXPECT_EQ(t.style().dashed, c.dashed);
        // Outline 1 brings colour 6 and pen 1 together, so a resolved line colour implies width
        // 40. presetStyle does not touch penWidth; 0 is its value in a new session.
        EXPECT_EQ(t.style().penWidth, c.lineColour ? 40 : 0);
        // Reading a table moves the file position, and it has to be put back so that the
        // interrupted reading can go on from there.
        EXPECT_EQ(t.position(), TableSession::kWalkPosition);
        t.releaseTables();
        EXPECT_EQ(kernelLiveBlocks(), live);
    }
}

std::string orderName(const testing::TestParamInfo<ByteOrder>& info) {
    return info.param == ByteOrder::Little ? "Little" : "Big";
}

// ---- fixed layout --------------------------------------------------------------

class FixedAttributes : public testing::TestWithParam<ByteOrder> {};

TEST_P(FixedAttributes, CountAndResolveByMaskAndFillType) {
    // Fill type 2 with N entries: type, 18 unused bytes, N, then N entries
    // whose first u16 of the first one is the colour.
    auto fountain = [](const CmxWriter& w, uint16_t entries, uint16_t firstColour) {
        Bytes b = w.bytes();
        b.u8(1).u16(2).zeros(18).u16(entries);
        // Each entry is 4 bytes. The later ones name colour 6, so resolving one of them instead of
        // the first shows up as a wrong colour.
        for (uint16_t i = 0; i < entries; ++i) b.u16(i == 0 ? firstColour : 6).u16(0);
        return b;
    };
    // Counts add up from the fields: a uniform fill is 1 mask byte, 2 of type, 2 of colour and 2
    // more, so 7; an outline adds 2, so mask 3 takes 9; three fountain entries give 1 + 2 + 18 + 2
    // + 12 = 35. Where the fields do not fit or the type is unknown, the whole block is counted
    // and the result is still kDone. A fill clears hasOutline and an outline sets it, hence 0 for
    // mask 1 and 1 for mask 3.
    const std::vector<Case> cases = {
        {"mask 0 counts its byte alone",
         [](const CmxWriter& w) { return withHandlerBytes(w.bytes().u8(0)); },
         1,
         0,
         1,
         1,
         {},
         {}},
        {"mask 1, uniform fill of colour 5",
         [](const CmxWriter& w) { return withHandlerBytes(w.bytes().u8(1).u16(1).u16(5).u16(0)); },
         7,
         1,
         0,
         1,
         5,
         {}},
        {"mask 3, uniform fill and outline",
         [](const CmxWriter& w) { return withHandlerBytes(w.bytes().u8(3).u16(1).u16(2).u16(0).u16(1)); }, 9, 1, 1, 0,
         2, 6, 1},
        {"mask 1, fountain fill of three entries",
         [&](const CmxWriter& w) { return withHandlerBytes(fountain(w, 3, 3)); },
         35,
         1,
         0,
         1,
         3,
         {}},
        {"mask 1, fill type 0",
         [](const CmxWriter& w) { return withHandlerBytes(w.bytes().u8(1).u16(0)); },
         3,
         1,
         0,
         1,
         {},
         {}},
        {"mask 1, unknown fill type takes every byte",
         [](const CmxWriter& w) { return withHandlerBytes(w.bytes().u8(1).u16(9).u16(4)); },
         9,
         1,
         0,
         1,
         {},
         {}},
        {"mask 4 reads and counts nothing more",
         [](const CmxWriter& w) { return withHandlerBytes(w.bytes().u8(4).u16(1).u16(5)); },
         1,
         0,
         1,
         1,
         {},
         {}},
        {"mask 2, outline only",
         [](const CmxWriter& w) { return withHandlerBytes(w.bytes().u8(2).u16(1)); },
         3,
         0,
         1,
         0,
         {},
         6,
         1},
        {"mask 1 with no room for the fill type",
         [](const CmxWriter& w) { return w.bytes().u8(1).u8(1); },
         2,
         1,
         0,
         1,
         {},
         {}},
        {"mask 1, uniform fill that ends the bytes",
         [](const CmxWriter& w) { return w.bytes().u8(1).u16(1).u16(5).u16(0); },
         7,
         1,
         0,
         1,
         5,
         {}},
        {"mask 2, outline that ends the bytes",
         [](const CmxWriter& w) { return w.bytes().u8(2).u16(1); },
         3,
         0,
         1,
         0,
         {},
         6,
         1},
        {"mask 1, fountain fill cut inside its unused bytes",
         [](const CmxWriter& w) { return w.bytes().u8(1).u16(2).zeros(10); },
         13,
         1,
         0,
         1,
         {},
         {}},
        {"mask 1, fountain fill whose entries run past the bytes",
         [](const CmxWriter& w) { return w.bytes().u8(1).u16(2).zeros(18).u16(10).u16(4).zeros(10); },
         35,
         1,
         0,
         1,
         4,
         {}},
        {"mask 1, fountain fill whose entry length is negative in 16 bits",
         [&](const CmxWriter& w) { return withHandlerBytes(w.bytes().u8(1).u16(2).zeros(18).u16(0x2000).u16(4)); },
         29,
         1,
         0,
         1,
         4,
         {}},
        {"mask 1, fountain fill whose entry length wraps to 4 in 16 bits",
         [&](const CmxWriter& w) { return withHandlerBytes(w.bytes().u8(1).u16(2).zeros(18).u16(0x4001).u16(4)); },
         27,
         1,
         0,
         1,
         4,
         {}},
    };
    // The last two cases pin the entry length to a signed 16-bit product. 0x2000 entries of 4
    // bytes make 0x8000, which is negative, and the whole block of 29 is taken. 0x4001 entries
    // make 0x10004, which wraps to 4, so 1 + 2 + 18 + 2 + 4 = 27 are taken and 2 bytes remain.
    runCases(Layout::Fixed, GetParam(), cases);
}

TEST_P(FixedAttributes, TheHandlerFindsItsFieldsAfterWhatWasCounted) {
    // Mask 4 announces a part that is not counted: the handler's own fields
    // are read from the byte after the mask.
    const std::vector<uint8_t> file = referencedFile(Layout::Fixed, GetParam());
    TableSession t(file);
    const CmxWriter w(Layout::Fixed, GetParam());
    // None of these masks contains 1 (fill) or 2 (outline), so one byte of the three is taken and
    // 2 stay for the handler.
    for (uint8_t mask : std::initializer_list<uint8_t>{0, 4, 8, 16, 32, 64, 128, 4 | 8 | 16}) {
        SCOPED_TRACE(int(mask));
        Bytes bytes = w.bytes().u8(mask).u16(0x1234);
        int16_t size = int16_t(bytes.size());
        EXPECT_EQ(callAttributes(t.session(), bytes, size), cmx::kDone);
        EXPECT_EQ(size, 2);
    }
}

// Both calls share one session, so the second finds what the first left. The outline call drops
// hasFill to 0 while colour 5 stays in the fill fields: the flag, not the stored colour, tells
// whether the latest attributes had a fill.
TEST_P(FixedAttributes, AnOutlineAfterAFillClearsNothingButTheFillFlag) {
    const std::vector<uint8_t> file = referencedFile(Layout::Fixed, GetParam());
    TableSession t(file);
    const CmxWriter w(Layout::Fixed, GetParam());
    Bytes fill = w.bytes().u8(1).u16(1).u16(5).u16(0);
    Bytes outline = w.bytes().u8(2).u16(1);
    int16_t size = int16_t(fill.size());
    ASSERT_EQ(callAttributes(t.session(), fill, size), cmx::kDone);
    EXPECT_EQ(t.style().hasFill, 1);
    EXPECT_EQ(t.style().hasOutline, 0);
    size = int16_t(outline.size());
    ASSERT_EQ(callAttributes(t.session(), outline, size), cmx::kDone);
    EXPECT_EQ(t.style().hasFill, 0);
    EXPECT_EQ(t.style().hasOutline, 1);
    EXPECT_EQ(fillOf(t.style()), colour(5));
    EXPECT_EQ(lineOf(t.style()), colour(6));
}

TEST_P(FixedAttributes, TooFewBytesForTheFillOrOutlineAnswerTwo) {
    const std::vector<uint8_t> file = referencedFile(Layout::Fixed, GetParam());
    TableSession t(file);
    const CmxWriter w(Layout::Fixed, GetParam());
    // These calls bypass parseAttributes, so the bytes carry no mask. A uniform fill needs 6 bytes
    // and has only its type. The outline's 2 bytes do hold its reference, yet using up the count
    // exactly is answered with kShort too; behind a mask the same outline gives kDone.
    int16_t size = 2;
    Bytes fill = w.bytes().u16(1);
    EXPECT_EQ(cmx::parseFill(t.session(), fill.data().data(), size), cmx::kShort);
    EXPECT_EQ(size, 0);
    size = 2;
    Bytes outline = w.bytes().u16(1);
    EXPECT_EQ(cmx::parseOutline(t.session(), outline.data().data(), size), cmx::kShort);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(lineOf(t.style()), colour(6));  // the outline was resolved before the count ran out
}

INSTANTIATE_TEST_SUITE_P(Orders, FixedAttributes, testing::Values(ByteOrder::Little, ByteOrder::Big), orderName);

// ---- tagged layout --------------------------------------------------------------

class TaggedAttributes : public testing::TestWithParam<ByteOrder> {};

// A tag 1 of a fill: type at 3, unused 5..7, and the colour at 8 (type 1) or
// 39 (type 2).
Bytes uniformFillTag(const CmxWriter& w, uint16_t colourReference) {
    // A tag's size includes its own 3 header bytes: with 7 bytes of content this one has size 10.
    return w.bytes().tag(1, w.bytes().u16(1).zeros(3).u16(colourReference));
}
// The colour lands at 3 + 2 + 34 = 39, and the whole tag is 43 bytes.
Bytes fountainFillTag(const CmxWriter& w, uint16_t colourReference) {
    return w.bytes().tag(1, w.bytes().u16(2).zeros(34).u16(colourReference).zeros(2));
}
Bytes outlineTag(const CmxWriter& w, uint16_t outlineReference) {
    return w.bytes().tag(1, w.bytes().u16(outlineReference).zeros(2));
}

TEST_P(TaggedAttributes, CountAndResolveTagByTag) {
    // The count follows the tags: mask 1, fill tag 10 and end tag 1 give 12; the fountain tag
    // gives 1 + 43 + 1 = 45. hasFill becomes 1 because the mask announces a fill, even where no
    // colour is resolved, as with the tag of size 8, which ends just before the colour's offset.
    const std::vector<Case> cases = {
        {"mask 0", [](const CmxWriter& w) { return w.bytes().u8(0).end(); }, 1, 0, 1, 1, {}, {}},
        {"uniform fill tag of size 10 and the end tag",
         [](const CmxWriter& w) { return w.bytes().u8(1).append(uniformFillTag(w, 5)).end(); },
         12,
         1,
         0,
         1,
         5,
         {}},
        {"fill that begins with another byte",
         [](const CmxWriter& w) { return w.bytes().u8(1).u8(0).append(uniformFillTag(w, 5)).end(); },
         1,
         1,
         0,
         1,
         {},
         {}},
        {"tags 2 and 3 are stepped over",
         [](const CmxWriter& w) {
             // The skipped tags still count: 1 + 5 + 3 + 10 + 1 = 20. Tag 2 holds a 5, so
             // mistaking it for the colour reference would give colour 5 instead of 4.
             return w.bytes().u8(1).tag(2, w.bytes().u16(5)).tag(3, w.bytes()).append(uniformFillTag(w, 4)).end();
         },
         20,
         1,
         0,
         1,
         4,
         {}},
        {"fountain fill resolves the colour at 39",
         [](const CmxWriter& w) { return w.bytes().u8(1).append(fountainFillTag(w, 3)).end(); },
         45,
         1,
         0,
         1,
         3,
         {}},
        {"fill tag of size 8 resolves nothing",
         [](const CmxWriter& w) { return w.bytes().u8(1).tag(1, w.bytes().u16(1).zeros(3)).end(); },
         10,
         1,
         0,
         1,
         {},
         {}},
        {"fill without an end tag runs out of bytes",
         [](const CmxWriter& w) { return w.bytes().u8(1).append(uniformFillTag(w, 5)); },
         11,
         1,
         0,
         1,
         5,
         {}},
        {"outline tag and the end tag",
         [](const CmxWriter& w) { return w.bytes().u8(2).append(outlineTag(w, 1)).end(); },
         9,
         0,
         1,
         0,
         {},
         6,
         1},
        {"fill then outline",
         [](const CmxWriter& w) {
             return w.bytes().u8(3).append(uniformFillTag(w, 2)).end().append(outlineTag(w, 1)).end();
         },
         20, 1, 1, 0, 2, 6, 1},
        {"outline that begins with another byte",
         [](const CmxWriter& w) { return w.bytes().u8(2).u8(7).append(outlineTag(w, 1)).end(); },
         1,
         0,
         1,
         0,
         {},
         {}},
        {"fill tag of size 2 ends the fill",
         [](const CmxWriter& w) { return w.bytes().u8(1).tagWithSize(1, 2, w.bytes()).append(uniformFillTag(w, 5)); },
         1,
         1,
         0,
         1,
         {},
         {}},
        {"fill tag reaching beyond the bytes ends the fill",
         [](const CmxWriter& w) { return w.bytes().u8(1).tagWithSize(1, 60, w.bytes().u16(1).zeros(3).u16(5)); },
         1,
         1,
         0,
         1,
         {},
         {}},
    };
    // A part that begins with a foreign byte, or whose tag has size 2 (less than its header) or 60
    // (more than the bytes left), takes nothing, so the mask byte alone is counted. A missing end
    // tag is different: the tag before it has been resolved, and the whole block of 11 is counted.
    runCases(Layout::Tagged, GetParam(), cases);
}

INSTANTIATE_TEST_SUITE_P(Orders, TaggedAttributes, testing::Values(ByteOrder::Little, ByteOrder::Big), orderName);

// ---- failures, both layouts ----------------------------------------------------

class AttributeFailures : public testing::TestWithParam<LayoutOrder> {};

TEST_P(AttributeFailures, AFailedReferenceStopsAndStillWritesTheCount) {
    const Layout layout = std::get<0>(GetParam());
    const ByteOrder order = std::get<1>(GetParam());
    const std::vector<uint8_t> file = referencedFile(layout, order);
    const CmxWriter w(layout, order);
    const bool fixed = layout == Layout::Fixed;
    // Fill of colour 2, then outline 1, then the handler's bytes.
    const Bytes bytes = fixed ? withHandlerBytes(w.bytes().u8(3).u16(1).u16(2).u16(0).u16(1))
                              : w.bytes().u8(3).append(uniformFillTag(w, 2)).end().append(outlineTag(w, 1)).end();
    struct Refusal {
        const char* name;
        int32_t refused;  // the allocation refused: 1 the colour table, 2 the outline table
        int16_t counted;  // what the size variable lost by then
        bool outlineParsed;
    };
    // In the fixed layout a reference is counted only once it has resolved: 1 + 2 = 3 stops behind
    // the fill type, 1 + 6 = 7 behind the whole fill. In the tagged layout the tag is already
    // counted when its reference is looked up: 1 + 10 = 11, and 1 + 11 + 7 = 19 of 20, with the
    // last end tag left over.
    const Refusal cases[] = {
        {"the fill colour", 1, int16_t(fixed ? 1 + 2 : 1 + 10), false},
        {"the outline", 2, int16_t(fixed ? 1 + 6 : 1 + 11 + 7), true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TableSession t(file);
        presetStyle(t.style());
        int16_t size = int16_t(bytes.size());
        int32_t live = kernelLiveBlocks();
        // The numbers rely on the colour table costing one allocation: a second one there would
        // move refusal 2 from the outline table back into the fill.
        kernelFailAllocation(c.refused);
        EXPECT_EQ(callAttributes(t.session(), bytes, size), cmx::kErrMemory);
        kernelFailAllocation(0);
        EXPECT_EQ(int16_t(bytes.size()) - size, c.counted);
        // The outline's flags change before its table is read, so they differ even though the line
        // colour does not. When the fill fails, hasOutline is 0 because the fill has already
        // cleared the preset 1.
        EXPECT_EQ(t.style().hasOutline, c.outlineParsed ? 1 : 0);
        EXPECT_EQ(t.style().resolvingFill, c.outlineParsed ? 0 : 1);
        EXPECT_EQ(lineOf(t.style()), kMarker);
        t.releaseTables();
        EXPECT_EQ(kernelLiveBlocks(), live);
    }
}

TEST_P(AttributeFailures, MissingTablesCountAsResolved) {
    const Layout layout = std::get<0>(GetParam());
    const ByteOrder order = std::get<1>(GetParam());
    CmxWriter empty(layout, order);
    TableSession t(empty);
    presetStyle(t.style());
    const bool fixed = layout == Layout::Fixed;
    const CmxWriter w(layout, order);
    // The file has none of the tables these references point to. Unlike a refused allocation, that
    // is no error: the bytes are counted to the end, both flags are set and the fill colour keeps
    // what it held.
    const Bytes bytes = fixed ? w.bytes().u8(3).u16(1).u16(2).u16(0).u16(1)
                              : w.bytes().u8(3).append(uniformFillTag(w, 2)).end().append(outlineTag(w, 1)).end();
    int16_t size = int16_t(bytes.size());
    EXPECT_EQ(callAttributes(t.session(), bytes, size), cmx::kDone);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(t.style().hasFill, 1);
    EXPECT_EQ(t.style().hasOutline, 1);
    EXPECT_EQ(fillOf(t.style()), kMarker);
}

TEST_P(AttributeFailures, NoBytesAtAllAnnounceNothing) {
    const std::vector<uint8_t> file = referencedFile(std::get<0>(GetParam()), std::get<1>(GetParam()));
    TableSession t(file);
    presetStyle(t.style());
    for (int16_t given : {int16_t(0), int16_t(-5), int16_t(INT16_MIN)}) {
        SCOPED_TRACE(given);
        int16_t size = given;
        const uint8_t mask = 3;  // never read: there is no byte to read
        EXPECT_EQ(cmx::parseAttributes(t.session(), &mask, size), cmx::kDone);
        // The count may fall but not rise. For INT16_MIN only that value itself passes, so a
        // subtraction that wraps to 32767 would be caught.
        EXPECT_LE(size, given);
        EXPECT_EQ(t.style().hasFill, 0);
        EXPECT_EQ(fillOf(t.style()), kMarker);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AttributeFailures, testing::ValuesIn(allLayoutsAndOrders()),
                         [](const testing::TestParamInfo<LayoutOrder>& p) { return layoutOrderName(p.param); });

}  // namespace
