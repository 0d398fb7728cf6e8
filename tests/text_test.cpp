// SPDX-License-Identifier: MIT
// Text: the font table, the text state instructions (text scale, text matrix,
// character style) and characters, each checked through the graphic state
// or the drawing the vector handle stores, and a rendered line of text
// checked on its pixels.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module/container/result.h"
#include "module/container/session.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "support/host.h"
#include "support/shapes_session.h"
#include "support/tables_session.h"
#include "support/text_support.h"
#include "module/tables/font.h"
#include "module/text/characters.h"
#include "module/text/text_state.h"
#include "toolkit/vector/paint_text.h"

namespace {

using namespace cmxtest;
using cmx::CmxSession;
using cmx::GraphicState;

std::string faceOf(const GraphicState& s) {
    return std::string(s.font.faceName, strnlen(s.font.faceName, sizeof s.font.faceName));
}

void setFace(GraphicState& s, const char* face) {
    std::memset(s.font.faceName, 0, sizeof s.font.faceName);
    std::strncpy(s.font.faceName, face, sizeof s.font.faceName - 1);
}

// Calls a handler or parser with a copy of the bytes in a block of exactly
// their size, so that a read past the end shows under the sanitizers.
template <class F>
int32_t withExactCopy(const Bytes& data, int32_t size, F call) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() + 1]);
    if (data.size() > 0) std::memcpy(exact.get(), data.data().data(), data.size());
    return call(exact.get(), size);
}

class LayoutsAndOrders : public testing::TestWithParam<LayoutOrder> {
protected:
    Layout layout() const { return std::get<0>(GetParam()); }
    ByteOrder order() const { return std::get<1>(GetParam()); }
    bool tagged() const { return layout() == Layout::Tagged; }
    Bytes bytes() const { return Bytes(order()); }
};

std::string paramName(const testing::TestParamInfo<LayoutOrder>& info) { return layoutOrderName(info.param); }

// ---- font table ---------------------------------------------------------------

class FontTable : public LayoutsAndOrders {
protected:
    void SetUp() override {
        cmx::resetSession(session_);
        session_.header.majorVersion = tagged() ? '2' : '1';
        session_.header.byteOrder = order() == ByteOrder::Little ? '2' : '4';
        // A font left by an earlier reference.
        GraphicState& s = session_.style;
        setFace(s, "Previous");
        s.font.weight = 555;
        s.font.italic = 1;
        s.font.underline = 1;
        s.font.strikeOut = 1;
        s.font.height = 17;
    }

    int32_t parse(const Bytes& table, int32_t reference) { return parse(table, int32_t(table.size()), reference); }
    int32_t parse(const Bytes& table, int32_t size, int32_t reference) {
        return withExactCopy(
            table, size, [&](const uint8_t* d, int32_t n) { return cmx::parseFontTable(session_, d, n, reference); });
    }
    Bytes table(const std::vector<FontEntry>& fonts) const { return fontTable(layout(), order(), fonts); }
    const cmx::FontRecord& font() const { return session_.style.font; }

    CmxSession session_;
};

TEST_P(FontTable, StyleWordGivesWeightItalicAndStrikeOut) {
    struct Case {
        uint32_t style;
        int32_t weight;
        uint8_t italic, strikeOut;
    };
    std::vector<Case> cases = {
        {0x00004000, 100, 0, 0},
        {0x00008020, 100, 1, 1},
        {0x80000000, 900, 1, 0},
        {0x00000000, 0, 0, 0},
        {0x004000E0, 500, 0, 1},
        {0x00003F1F, 0, 0, 0},
        {0x00000040, 0, 0, 1},
        {0x00000080, 0, 0, 1},
        {0x00003FFF, 0, 0, 1},
        // Two or more weight bits: weight and italic as they were.
        {0x0000C000, 555, 1, 0},
        {0x40000020, 900, 0, 1},
        {0xC0000000, 555, 1, 0},
    };
    for (int k = 0; k < 18; ++k) cases.push_back({1u << (14 + k), 100 * (k / 2 + 1), uint8_t(k & 1), 0});
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(parse(table({{"Arial", c.style}}), 1), tagged() ? cmx::kDone : cmx::kShort);
        EXPECT_EQ(font().weight, c.weight) << std::hex << c.style;
        EXPECT_EQ(font().italic, c.italic) << std::hex << c.style;
        EXPECT_EQ(font().strikeOut, c.strikeOut) << std::hex << c.style;
        EXPECT_EQ(font().underline, 0) << std::hex << c.style;
        EXPECT_EQ(faceOf(session_.style), "Arial");
        EXPECT_EQ(font().height, 17) << "the height is not the table's";
    }
}

TEST_P(FontTable, FaceNameKeepsAtMost31BytesAndNothingOfAnEarlierName) {
    EXPECT_GE(parse(table({{"LongerName1", 0}, {"Short", 0}}), 2), 1);
    EXPECT_EQ(faceOf(session_.style), "Short");
    for (size_t i = 5; i < sizeof font().faceName; ++i) EXPECT_EQ(font().faceName[i], 0) << i;

    std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    EXPECT_GE(parse(table({{forty, 0x4000}}), 1), 1);
    EXPECT_EQ(faceOf(session_.style), forty.substr(0, 31));
    EXPECT_EQ(font().faceName[31], 0);
    EXPECT_EQ(font().weight, 100) << "the style word follows the whole name";

    // A name length of 0: an empty face name; the style word still applies.
    EXPECT_GE(parse(table({{"", 0x4000000}}), 1), 1);
    EXPECT_EQ(faceOf(session_.style), "");
    EXPECT_EQ(font().weight, 700);
}

TEST_P(FontTable, WalksToTheReferencedRecord) {
    // Record 1 sets weight 100 and strike-out; record 2 has two weight bits.
    Bytes t = table({{"First", 0x4000 | 0x20}, {"Second", 0xC000}});
    EXPECT_GE(parse(t, 2), 1);
    EXPECT_EQ(faceOf(session_.style), "Second");
    EXPECT_EQ(font().strikeOut, 0);
    // The fixed walk applies every record on the way; the tagged walk only
    // the referenced one.
    EXPECT_EQ(font().weight, tagged() ? 555 : 100);
    EXPECT_EQ(font().italic, tagged() ? 1 : 0);

    SetUp();
    EXPECT_GE(parse(t, 1), 1);
    EXPECT_EQ(faceOf(session_.style), "First");
    EXPECT_EQ(font().weight, 100);
}

class TaggedFontTable : public FontTable {};
class FixedFontTable : public FontTable {};

TEST_P(TaggedFontTable, StepsOverOtherTagsAndBytes) {
    // A tag 2 of size 0 counts one byte; a tag 2 with data is stepped over by
    // its size, even when its data holds a byte 1; stray bytes go singly.
    Bytes t = bytes();
    t.append(fontRecord(layout(), order(), {"One", 0}));
    t.tagWithSize(2, 0, bytes());
    t.tag(2, bytes().u8(1).u16(9).zeros(4));
    t.u8(0).u8(7);
    t.append(fontRecord(layout(), order(), {"Two", 0x4000}));
    t.end();
    EXPECT_EQ(parse(t, 2), cmx::kDone);
    EXPECT_EQ(faceOf(session_.style), "Two");
    EXPECT_EQ(font().weight, 100);

    // A reference past the last record: 1, nothing applied.
    SetUp();
    EXPECT_EQ(parse(t, 3), cmx::kDone);
    EXPECT_EQ(faceOf(session_.style), "Previous");
    EXPECT_EQ(font().weight, 555);
}

TEST_P(FixedFontTable, WalkAnswersForRecordsThatEndTheTable) {
    Bytes two = table({{"One", 0x4000}, {"Two", 0x10000}});
    EXPECT_EQ(parse(table({{"Only", 0}}), 1), cmx::kShort) << "the record ends the table";
    EXPECT_EQ(faceOf(session_.style), "Only");
    EXPECT_EQ(parse(two, 1), cmx::kDone);
    EXPECT_EQ(faceOf(session_.style), "One");
    // Past the last record: the last one read remains.
    EXPECT_EQ(parse(two, 7), cmx::kShort);
    EXPECT_EQ(faceOf(session_.style), "Two");
    EXPECT_EQ(font().weight, 200);
    // With two bytes or fewer at a record's start: 1.
    Bytes padded = two;
    padded.zeros(2);
    EXPECT_EQ(parse(padded, 7), cmx::kDone);
}

TEST_P(FontTable, DamagedTablesReadNothingOutsideAndLeaveNoBlock) {
    const int32_t live = kernelLiveBlocks();

    // Empty and tiny tables: nothing applied.
    for (int32_t size : {0, 1, 2}) {
        SetUp();
        Bytes t = bytes().u16(0).u8(0);
        EXPECT_EQ(parse(t, size, 1), cmx::kDone) << size;
        EXPECT_EQ(faceOf(session_.style), "Previous") << size;
    }

    // A name announced longer than the record holds: the copy ends with the
    // table (fixed) or the tag (tagged); the style word is not there (0).
    SetUp();
    Bytes cut = tagged() ? bytes().tag(1, bytes().u16(20).text("Abcd")).end() : bytes().u16(50).text("Abcdefghij");
    EXPECT_GE(parse(cut, 1), 1);
    EXPECT_EQ(faceOf(session_.style), tagged() ? "Abcd" : "Abcdefghij");
    EXPECT_EQ(font().weight, 0);
    EXPECT_EQ(font().strikeOut, 0);

    // A tag whose size runs past the table: the name is cut at the table's end.
    if (tagged()) {
        SetUp();
        Bytes past = bytes().tagWithSize(1, 200, bytes().u16(10).text("Abcdef"));
        EXPECT_EQ(parse(past, 1), cmx::kDone);
        EXPECT_EQ(faceOf(session_.style), "Abcdef");
        // A record tag smaller than its header ends the walk.
        SetUp();
        Bytes tiny = bytes().tagWithSize(1, 2, bytes()).append(fontRecord(layout(), order(), {"X", 0}));
        EXPECT_EQ(parse(tiny, 1), cmx::kDone);
        EXPECT_EQ(faceOf(session_.style), "Previous");
    }

    // A negative name length: refused as a block of that size would be.
    for (uint16_t length : {uint16_t(0x8000), uint16_t(0xFFFF)}) {
        SetUp();
        Bytes neg = table({{"Name", 0x4000, length}});
        EXPECT_EQ(parse(neg, 1), cmx::kErrMemory) << length;
        EXPECT_EQ(faceOf(session_.style), "Previous");
    }

    // The name's block refused: -1, the font unchanged.
    SetUp();
    kernelFailAllocation(1);
    EXPECT_EQ(parse(table({{"Arial", 0x4000}}), 1), cmx::kErrMemory);
    kernelFailAllocation(0);
    EXPECT_EQ(faceOf(session_.style), "Previous");
    EXPECT_EQ(font().weight, 555);

    EXPECT_EQ(kernelLiveBlocks(), live);
}

INSTANTIATE_TEST_SUITE_P(All, FontTable, testing::ValuesIn(allLayoutsAndOrders()), paramName);
INSTANTIATE_TEST_SUITE_P(Fixed, FixedFontTable,
                         testing::Values(LayoutOrder{Layout::Fixed, ByteOrder::Little},
                                         LayoutOrder{Layout::Fixed, ByteOrder::Big}),
                         paramName);
INSTANTIATE_TEST_SUITE_P(Tagged, TaggedFontTable,
                         testing::Values(LayoutOrder{Layout::Tagged, ByteOrder::Little},
                                         LayoutOrder{Layout::Tagged, ByteOrder::Big}),
                         paramName);

// ---- text scale -----------------------------------------------------------------

class TextState : public LayoutsAndOrders {
protected:
    void SetUp() override { shapes_ = std::make_unique<ShapeSession>(layout(), order()); }
    GraphicState& style() { return shapes_->session().style; }
    int32_t call(cmxtest::ShapeHandler h, const Bytes& d) { return shapes_->call(h, d); }
    int32_t call(cmxtest::ShapeHandler h, const Bytes& d, int32_t n) { return shapes_->call(h, d, n); }
    std::unique_ptr<ShapeSession> shapes_;
};

TEST_P(TextState, TextScaleIsReadWhereTheRecordPutsIt) {
    if (!tagged()) {
        // k = 2: the scale stands at 40; the record is complete from 57 bytes.
        Bytes d = bytes().u16(2).zeros(8).zeros(30).f64(2.5).zeros(9);
        ASSERT_EQ(d.size(), 57u);
        EXPECT_EQ(call(cmx::handleTextScale, d, 57), cmx::kDone);
        EXPECT_EQ(style().textScale, 2.5);
        style().textScale = 0.0;
        EXPECT_EQ(call(cmx::handleTextScale, d, 56), cmx::kShort);
        EXPECT_EQ(style().textScale, 2.5) << "stored although short";
        style().textScale = 0.0;
        EXPECT_EQ(call(cmx::handleTextScale, d, 47), cmx::kShort);
        EXPECT_EQ(style().textScale, 0.0) << "the double is not whole";
        EXPECT_EQ(call(cmx::handleTextScale, d, 2), cmx::kShort);
        // A count that puts the scale far beyond the data.
        Bytes huge = bytes().u16(0xFFFF).zeros(60);
        EXPECT_EQ(call(cmx::handleTextScale, huge), cmx::kShort);
        EXPECT_EQ(style().textScale, 0.0);
        return;
    }
    // Tags 1, 3, 4 and 5 are stepped over by their size (the byte 2 inside
    // the tag 3 is not a tag); stray bytes singly; tag 2 holds the scale at 34.
    Bytes d = bytes();
    d.u8(9);
    d.tag(3, bytes().u8(2).u16(45).zeros(34).f64(9.0));
    d.tag(2, bytes().zeros(34).f64(1.75));
    d.end();
    EXPECT_EQ(call(cmx::handleTextScale, d), cmx::kDone);
    EXPECT_EQ(style().textScale, 1.75);
    // A tag 2 of size 44 does not hold the double.
    Bytes shortTag = bytes().tag(2, bytes().zeros(41)).end();
    EXPECT_EQ(call(cmx::handleTextScale, shortTag), cmx::kDone);
    EXPECT_EQ(style().textScale, 1.75);
}

TEST_P(TextState, TextMatrixKeepsTheScalesAndTheOrigin) {
    auto doubles = [&](Bytes b) {
        for (double m : {2.0, 0.1, 0.2, 3.0, 0.4, 0.5}) b.f64(m);
        return b;
    };
    if (!tagged()) {
        // Attributes (a bare mask), 2 unused bytes, six doubles, four i16.
        Bytes d = doubles(bytes().u8(0).zeros(2)).i16(-30).i16(40).i16(5).i16(6);
        style().textOriginY = 77;
        EXPECT_EQ(call(cmx::handleTextMatrix, d, 1 + 49), cmx::kShort);
        EXPECT_EQ(style().textMatrixA, 0.0);
        EXPECT_EQ(style().textOriginY, 77);
        EXPECT_EQ(call(cmx::handleTextMatrix, d, 1 + 52), cmx::kDone);
        EXPECT_EQ(style().textMatrixA, 2.0);
        EXPECT_EQ(style().textMatrixD, 3.0);
        EXPECT_EQ(style().textOriginX, -30);
        EXPECT_EQ(style().textOriginY, 0) << "o1 not in the data";
        EXPECT_EQ(call(cmx::handleTextMatrix, d), cmx::kDone);
        EXPECT_EQ(style().textOriginY, 40);
        EXPECT_EQ(call(cmx::handleTextMatrix, d, 0), cmx::kShort);
        return;
    }
    // Only a tag 3 of 8 bytes: the origin, the scales stay.
    EXPECT_EQ(call(cmx::handleTextMatrix, bytes().tag(3, bytes().i32(-70000).i32(12)).end()), cmx::kDone);
    EXPECT_EQ(style().textOriginX, -70000);
    EXPECT_EQ(style().textOriginY, 12);
    EXPECT_EQ(style().textMatrixA, 0.0);
    // A tag 3 of 4 bytes: o1 is 0.
    EXPECT_EQ(call(cmx::handleTextMatrix, bytes().tag(3, bytes().i32(8)).end()), cmx::kDone);
    EXPECT_EQ(style().textOriginX, 8);
    EXPECT_EQ(style().textOriginY, 0);
    // A tag 3 without data changes nothing.
    EXPECT_EQ(call(cmx::handleTextMatrix, bytes().tag(3, bytes()).end()), cmx::kDone);
    EXPECT_EQ(style().textOriginX, 8);
    // A tag 2 of 49 data bytes changes nothing, of 50 sets A and D.
    Bytes whole = doubles(bytes().zeros(2));
    Bytes cut = bytes().raw(std::vector<uint8_t>(whole.data().begin(), whole.data().end() - 1));
    EXPECT_EQ(call(cmx::handleTextMatrix, bytes().tag(2, cut).end()), cmx::kDone);
    EXPECT_EQ(style().textMatrixA, 0.0);
    EXPECT_EQ(call(cmx::handleTextMatrix, bytes().tag(1, bytes().u8(0)).tag(2, whole).end()), cmx::kDone);
    EXPECT_EQ(style().textMatrixA, 2.0);
    EXPECT_EQ(style().textMatrixD, 3.0);
}

INSTANTIATE_TEST_SUITE_P(All, TextState, testing::ValuesIn(allLayoutsAndOrders()), paramName);

// ---- character style ------------------------------------------------------------

class CharStyle : public LayoutsAndOrders {
protected:
    void SetUp() override {
        CmxWriter w(layout(), order());
        w.addFontTable(fontTable(layout(), order(), {{"Arial", 0x100000}, {"Times New Roman", 0x8000000}}));
        tables_ = std::make_unique<TableSession>(w);
    }
    GraphicState& style() { return tables_->session().style; }
    int32_t call(const Bytes& d) { return call(d, int32_t(d.size())); }
    int32_t call(const Bytes& d, int32_t n) {
        return withExactCopy(
            d, n, [&](const uint8_t* p, int32_t size) { return cmx::handleCharStyle(tables_->session(), p, size); });
    }
    // The record of the layout: attributes (a bare mask byte), reference,
    // size and angle.
    Bytes record(int16_t reference, int32_t size, int32_t angle, uint8_t mask = 0) const {
        if (!tagged()) return bytes().u8(mask).i16(reference).i16(int16_t(size)).i32(angle).u8(0);
        return bytes().tag(1, bytes().u8(mask).u8(0)).tag(2, bytes().i16(reference).i32(size).i32(angle)).end();
    }
    std::unique_ptr<TableSession> tables_;
};

TEST_P(CharStyle, SetsTheFontFromTheTableAndTheSizeAndAngle) {
    EXPECT_EQ(call(record(2, 24, 45000000)), cmx::kDone);
    EXPECT_EQ(faceOf(style()), "Times New Roman");
    EXPECT_EQ(style().font.weight, 700);
    EXPECT_EQ(style().font.italic, 1);
    EXPECT_EQ(style().fontSize, 24);
    EXPECT_EQ(style().textAngle, 45000000);
    EXPECT_EQ(tables_->position(), TableSession::kWalkPosition) << "the walk's position is put back";

    EXPECT_EQ(call(record(1, -12, -5)), cmx::kDone);
    EXPECT_EQ(faceOf(style()), "Arial");
    EXPECT_EQ(style().font.weight, 400);
    EXPECT_EQ(style().fontSize, -12);
    EXPECT_EQ(style().textAngle, -5);

    // Reference 0 is impossible.
    EXPECT_EQ(call(record(0, 1, 1)), cmx::kErrFormat);
}

TEST_P(CharStyle, ABareMaskLeavesTheFillAsItWas) {
    style().hasFill = 1;
    EXPECT_GE(call(record(1, 10, 0, 0)), 1);
    EXPECT_EQ(style().hasFill, 1);
}

TEST_P(CharStyle, ShortRecordsStoreWhatTheyHold) {
    if (tagged()) {
        // A tag 2 of 9 bytes holds the reference and the size, not the angle.
        style().textAngle = 3;
        EXPECT_EQ(call(bytes().tag(2, bytes().i16(1).i32(30)).end()), cmx::kDone);
        EXPECT_EQ(faceOf(style()), "Arial");
        EXPECT_EQ(style().fontSize, 30);
        EXPECT_EQ(style().textAngle, 3);
        return;
    }
    // Mask byte, then r bytes: reference (2), size (2), angle (4), one more.
    Bytes d = record(2, 24, 90, 0);
    struct Case {
        int32_t r;
        int32_t answer;
        bool font;
        int32_t size, angle;
    } cases[] = {{1, 2, false, 5, 6}, {2, 2, true, 5, 6},   {3, 2, true, 5, 6},  {4, 2, true, 24, 6},
                 {7, 2, true, 24, 6}, {8, 2, true, 24, 90}, {9, 1, true, 24, 90}};
    for (const Case& c : cases) {
        setFace(style(), "Previous");
        style().fontSize = 5;
        style().textAngle = 6;
        EXPECT_EQ(call(d, 1 + c.r), c.answer) << "r " << c.r;
        EXPECT_EQ(faceOf(style()), c.font ? "Times New Roman" : "Previous") << "r " << c.r;
        EXPECT_EQ(style().fontSize, c.size) << "r " << c.r;
        EXPECT_EQ(style().textAngle, c.angle) << "r " << c.r;
    }
    // A negative reference: 2 without a lookup, nothing stored.
    int32_t reads = tables_->reads();
    EXPECT_EQ(call(record(-1, 99, 99)), cmx::kShort);
    EXPECT_EQ(tables_->reads(), reads);
    EXPECT_EQ(style().fontSize, 24);
}

TEST_P(CharStyle, WithoutAFontTableTheFontStays) {
    CmxWriter w(layout(), order());
    TableSession none(w);
    setFace(none.session().style, "Previous");
    Bytes d = record(1, 11, 0);
    int32_t r = withExactCopy(d, int32_t(d.size()),
                              [&](const uint8_t* p, int32_t n) { return cmx::handleCharStyle(none.session(), p, n); });
    EXPECT_EQ(r, cmx::kDone);
    EXPECT_EQ(faceOf(none.session().style), "Previous");
    EXPECT_EQ(none.session().style.fontSize, 11);
}

INSTANTIATE_TEST_SUITE_P(All, CharStyle, testing::ValuesIn(allLayoutsAndOrders()), paramName);

// ---- characters -------------------------------------------------------------------

// The metrics a screen engine gives DejaVu Sans at a record height, from the
// font file's own tables.
ScreenMetrics dejaVuMetrics(int32_t height) {
    static FontFileMetrics file;
    static bool read = readFontFileMetrics(fontFileOf("DejaVu Sans"), file);
    EXPECT_TRUE(read);
    return screenMetrics(file, height);
}

struct Glyph {
    uint16_t code;
    int32_t x, y;
};

class Characters : public LayoutsAndOrders {
protected:
    void SetUp() override { reset(1.0); }
    void reset(double coordScale) {
        shapes_ = std::make_unique<ShapeSession>(layout(), order(), coordScale);
        GraphicState& s = style();
        setFace(s, "DejaVu Sans");
        s.fontSize = 24;
        s.textScale = 1.0;
    }
    GraphicState& style() { return shapes_->session().style; }
    const omb::ItemList& items() const { return shapes_->drawing().items; }

    // The run in the layout: count, codes, then the positions (i16 pairs in
    // the fixed layout, i32 pairs in a tagged tag 1).
    Bytes run(const std::vector<Glyph>& glyphs, std::optional<int16_t> count = std::nullopt) const {
        Bytes b = bytes();
        b.i16(count.value_or(int16_t(glyphs.size())));
        for (const Glyph& g : glyphs) b.u16(g.code);
        for (const Glyph& g : glyphs) {
            if (tagged()) {
                b.i32(g.x).i32(g.y);
            } else {
                b.i16(int16_t(g.x)).i16(int16_t(g.y));
            }
        }
        return tagged() ? bytes().tag(1, b).end() : b;
    }
    int32_t draw(const Bytes& data) { return shapes_->call(cmx::handleCharacters, data); }
    int32_t runAnswer() const { return tagged() ? cmx::kDone : cmx::kShort; }

    std::unique_ptr<ShapeSession> shapes_;
};

TEST_P(Characters, EachCharacterIsPlacedByTheFontMetrics) {
    // The high byte of each code is not drawn; descenders move further down.
    // g, j, p, q and y are the descenders; J and Q are not.
    std::vector<Glyph> glyphs = {{0x0154, 10, 100},  {0x3079, 25, 100},  {0xFF70, 40, 101},
                                 {0x0065, 55, -3},   {0x0171, 70, 100},  {0x006A, 85, 100},
                                 {0x0067, 100, 100}, {0x004A, 115, 100}, {0x0051, 130, 100}};
    const char* letters[] = {"T", "y", "p", "e", "q", "j", "g", "J", "Q"};
    style().hasFill = 1;
    style().fillRed = 0x12;
    style().fillBlue = 0x34;
    ASSERT_EQ(draw(run(glyphs)), runAnswer());
    ASSERT_EQ(items().size(), glyphs.size());

    ScreenMetrics m = dejaVuMetrics(12);
    for (size_t j = 0; j < glyphs.size(); ++j) {
        const omb::Item& item = items()[j];
        EXPECT_EQ(item.kind, omb::ItemKind::Text);
        EXPECT_EQ(item.type, 14u);
        EXPECT_EQ(item.text, letters[j]);
        EXPECT_EQ(item.textHeight, 24.0);
        EXPECT_EQ(item.font.height, 12);
        EXPECT_EQ(item.font.face, "DejaVu Sans");
        EXPECT_EQ(item.metrics.height, m.height);
        EXPECT_EQ(item.metrics.descent, m.descent);
        bool descender = std::string("gjpqy").find(letters[j][0]) != std::string::npos;
        double y = glyphs[j].y - (descender ? m.descent * 0.62 : 0.0) - m.height;
        ASSERT_EQ(item.points.size(), 1u);
        EXPECT_DOUBLE_EQ(item.points[0].x, glyphs[j].x) << letters[j];
        EXPECT_DOUBLE_EQ(item.points[0].y, y) << letters[j];
        EXPECT_EQ(item.brush.style, 0u);
        EXPECT_EQ(item.brush.color, 0x340012u);
        EXPECT_FALSE(item.rotated);
    }
}

TEST_P(Characters, HeightAndPositionFollowTheTextState) {
    struct Case {
        int32_t fontSize;
        double textScale, coordScale;
        double height;
        int32_t fontHeight;
    } cases[] = {{12, 0.0, 0.5, 6.0, 3},   {7, 1.0, 1.0, 7.0, 3}, {-7, 1.0, 1.0, -7.0, -3},
                 {10, 2.5, 1.0, 25.0, 12}, {1, 1.0, 1.0, 1.0, 0}, {0, 1.0, 1.0, 0.0, 0}};
    for (const Case& c : cases) {
        reset(c.coordScale);
        style().fontSize = c.fontSize;
        style().textScale = c.textScale;
        ASSERT_EQ(draw(run({{'A', 0, 0}})), runAnswer());
        ASSERT_EQ(items().size(), 1u);
        EXPECT_EQ(items()[0].textHeight, c.height) << c.fontSize;
        EXPECT_EQ(items()[0].font.height, c.fontHeight) << c.fontSize;
        EXPECT_EQ(style().font.height, c.fontHeight) << "the height stays in the state";
        EXPECT_GT(style().textScale, 0.0) << "a non-positive scale becomes 1.0";
    }

    // x = (100 x 2.0 + 10) x 0.5; y = (50 x 3.0 - 4) x 0.5, less the height.
    reset(0.5);
    style().textMatrixA = 2.0;
    style().textMatrixD = 3.0;
    style().textOriginX = 10;
    style().textOriginY = -4;
    ASSERT_EQ(draw(run({{'A', 100, 50}})), runAnswer());
    ScreenMetrics m = dejaVuMetrics(6);
    EXPECT_DOUBLE_EQ(items()[0].points[0].x, 105.0);
    EXPECT_DOUBLE_EQ(items()[0].points[0].y, 73.0 - m.height);

    // Non-positive matrix scales become 1.0 and stay so.
    reset(1.0);
    style().textMatrixA = 0.0;
    style().textMatrixD = -2.0;
    ASSERT_EQ(draw(run({{'A', 7, 9}})), runAnswer());
    EXPECT_DOUBLE_EQ(items()[0].points[0].x, 7.0);
    EXPECT_EQ(style().textMatrixA, 1.0);
    EXPECT_EQ(style().textMatrixD, 1.0);
}

TEST_P(Characters, ScalesOutOfRangeGiveADefinedFontHeight) {
    style().textScale = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(draw(run({{'A', 0, 0}})), runAnswer());
    EXPECT_EQ(style().textScale, 1.0) << "a scale that is not a number is taken as 1.0";
    EXPECT_EQ(items().back().font.height, 12);

    style().textScale = 1e300;
    ASSERT_EQ(draw(run({{'A', 0, 0}})), runAnswer());
    EXPECT_EQ(items().back().font.height, std::numeric_limits<int32_t>::max());
    style().textScale = -1e300;
    style().fontSize = -24;
    // -1e300 is non-positive: 1.0.
    ASSERT_EQ(draw(run({{'A', 0, 0}})), runAnswer());
    EXPECT_EQ(items().back().font.height, -12);
    style().textScale = 1e300;
    ASSERT_EQ(draw(run({{'A', 0, 0}})), runAnswer());
    EXPECT_EQ(items().back().font.height, std::numeric_limits<int32_t>::min());
}

TEST_P(Characters, RotatedCharactersTurnAfterTheyAreAdded) {
    style().textAngle = 45000000;
    ASSERT_EQ(draw(run({{'A', 0, 0}, {'B', 10, 0}})), runAnswer());
    ASSERT_EQ(items().size(), 2u);
    for (const omb::Item& item : items()) {
        EXPECT_TRUE(item.rotated);
        EXPECT_EQ(item.rotation, 45000000.0);
        EXPECT_TRUE(item.hasCentre);
        EXPECT_EQ(item.centre.x, 0.0);
        EXPECT_EQ(item.centre.y, 0.0);
    }
    style().textAngle = 0;
    ASSERT_EQ(draw(run({{'C', 0, 0}})), runAnswer());
    EXPECT_FALSE(items().back().rotated);
}

TEST_P(Characters, RunsThatEndEarlyDrawWhatTheyHold) {
    const int32_t live = kernelLiveBlocks();
    std::vector<Glyph> three = {{'a', 0, 0}, {'b', 10, 0}, {'c', 20, 0}};
    Bytes full = run(three);
    // Cut the last position (and, tagged, the end tag): the tag's stored size
    // still names the whole run, so the data ends inside it.
    size_t cut = tagged() ? 9 : 4;
    int32_t n = int32_t(full.size() - cut);
    EXPECT_EQ(shapes_->call(cmx::handleCharacters, full, n), runAnswer());
    EXPECT_EQ(items().size(), 2u);

    // A count beyond the data: positions are looked for past the codes.
    size_t before = items().size();
    EXPECT_EQ(draw(run({{'x', 0, 0}}, 300)), runAnswer());
    EXPECT_EQ(items().size(), before);

    // Zero and negative counts, and records too short for a count.
    kernelFailAllocation(1);  // no block may be asked for
    EXPECT_EQ(draw(run({}, 0)), runAnswer());
    EXPECT_EQ(draw(run({{'x', 0, 0}}, -2)), runAnswer());
    kernelFailAllocation(0);
    EXPECT_EQ(shapes_->call(cmx::handleCharacters, run({{'x', 0, 0}}), 2), runAnswer());
    EXPECT_EQ(shapes_->call(cmx::handleCharacters, run({{'x', 0, 0}}), 0), runAnswer());
    EXPECT_EQ(items().size(), before);

    EXPECT_EQ(kernelLiveBlocks(), live);
}

TEST_P(Characters, EveryRefusedBlockStopsTheRunAndLeavesNothingBehind) {
    std::vector<Glyph> two = {{'a', 0, 0}, {'b', 10, 0}};
    for (int32_t n = 1;; ++n) {
        SetUp();
        const int32_t live = kernelLiveBlocks();
        kernelFailAllocation(n);
        int32_t r = draw(run(two));
        kernelFailAllocation(0);
        EXPECT_EQ(kernelLiveBlocks() - live, 0) << "refusing allocation " << n;
        if (r >= 1) {
            EXPECT_EQ(items().size(), 2u);
            break;
        }
        EXPECT_EQ(r, cmx::kErrMemory) << "refusing allocation " << n;
        EXPECT_LT(items().size(), 2u);
        ASSERT_LT(n, 50) << "a run of two characters takes a handful of blocks";
    }
}

INSTANTIATE_TEST_SUITE_P(All, Characters, testing::ValuesIn(allLayoutsAndOrders()), paramName);

TEST(CharactersTagged, StepOverOtherBytesAndShortTags) {
    ShapeSession shapes(Layout::Tagged, ByteOrder::Little);
    setFace(shapes.session().style, "Arial");
    shapes.session().style.fontSize = 10;
    Bytes b(ByteOrder::Little);
    b.u8(2);                       // one byte, not a tag
    b.tag(1, Bytes().i16(1));      // a count and nothing more
    b.tagWithSize(1, 0, Bytes());  // a size of 0 still moves on
    b.tag(1, Bytes().i16(1).u16('Q').i32(3).i32(4));
    b.end();
    EXPECT_EQ(shapes.call(cmx::handleCharacters, b), cmx::kDone);
    ASSERT_EQ(shapes.drawing().items.size(), 1u);
    EXPECT_EQ(shapes.drawing().items[0].text, "Q");
    EXPECT_DOUBLE_EQ(shapes.drawing().items[0].points[0].x, 3.0);
}

// ---- a rendered line --------------------------------------------------------------

// A page with a font reference to Arial at `size` points and the characters
// of `text` along one baseline, in the writer's layout.
std::vector<uint8_t> textFile(Layout layout, ByteOrder order, const std::string& text, int32_t x0, int32_t y0,
                              int32_t step, int32_t size, int32_t angle = 0) {
    TextRun run;
    run.size = size;
    run.angle = angle;
    run.text = text;
    run.x = x0;
    run.y = y0;
    run.stepX = step;
    return textDrawing(layout, order, {{"Arial", 0}}, {run});
}

// Paints items onto a white surface with a known mapping: `scale` pixels per
// point, y up, the drawing point (0, top) at the surface's top-left corner.
struct Canvas {
    static constexpr double kScale = 4.0;
    static constexpr double kTop = 150.0;
    static constexpr int kWidth = 800, kHeight = 700;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);

    Canvas() {
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    ~Canvas() { cairo_surface_destroy(surface); }
    void save(const std::string& name) const {
        cairo_surface_write_to_png(surface, (std::string(CMX_TEST_OUTPUT_DIR) + "/" + name + ".png").c_str());
    }
    void paint(const omb::Item& item) {
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, kScale, -kScale);
        cairo_translate(cr, 0.0, -kTop);
        const omb::Drawing plain;
        omb::paintText(cr, item, omb::ColourShader(plain));
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    static double column(double x) { return x * kScale; }
    static double row(double y) { return (kTop - y) * kScale; }
    bool ink(int x, int y) const {
        const uint8_t* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        uint32_t px;
        std::memcpy(&px, data + y * stride + x * 4, 4);
        // Far enough from white in some channel to be the glyph.
        return (px & 0xFF) < 128 || ((px >> 8) & 0xFF) < 128 || ((px >> 16) & 0xFF) < 128;
    }
    // The ink's box in pixels; empty when there is none.
    struct Box {
        int minX = kWidth, minY = kHeight, maxX = -1, maxY = -1;
        bool empty() const { return maxX < 0; }
    };
    Box inkBox(int fromX = 0, int toX = kWidth) const {
        Box b;
        for (int y = 0; y < kHeight; ++y)
            for (int x = fromX; x < toX; ++x)
                if (ink(x, y)) {
                    b.minX = std::min(b.minX, x);
                    b.maxX = std::max(b.maxX, x);
                    b.minY = std::min(b.minY, y);
                    b.maxY = std::max(b.maxY, y);
                }
        return b;
    }
};

class RenderedText : public LayoutsAndOrders {};

TEST_P(RenderedText, ALineSitsOnItsBaselineInOrder) {
    const std::string text = "Typing";
    const int32_t x0 = 10, y0 = 100, step = 24, size = 30;
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(textFile(layout(), order(), text, x0, y0, step, size), handle), 1);
    const omb::ItemList& items = handle.drawing().items;
    ASSERT_EQ(items.size(), text.size());

    Canvas line;
    for (const omb::Item& item : items) line.paint(item);
    const double baseline = Canvas::row(y0);
    for (size_t j = 0; j < text.size(); ++j) {
        // Each glyph alone, to know its own box.
        Canvas alone;
        alone.paint(items[j]);
        Canvas::Box own = alone.inkBox();
        ASSERT_FALSE(own.empty()) << text[j];
        // It starts at its position and stays within its step.
        EXPECT_GE(own.minX, Canvas::column(x0 + double(j) * step) - 2) << text[j];
        EXPECT_LT(own.maxX, Canvas::column(x0 + double(j + 1) * step) - 2) << text[j];
        // Letters without a descender stand on the baseline; the others reach below it.
        bool descender = text[j] == 'y' || text[j] == 'p' || text[j] == 'g';
        if (descender) {
            EXPECT_GT(own.maxY, baseline + 0.1 * size * Canvas::kScale) << text[j];
        } else {
            EXPECT_NEAR(own.maxY, baseline, 1.5) << text[j];
        }
        // Upright, not mirrored: the cap or x-height lies above the baseline.
        EXPECT_LT(own.minY, baseline - 0.4 * size * Canvas::kScale) << text[j];

        // In the whole line, the same glyph stands in the same place.
        int from = int(Canvas::column(x0 + double(j) * step)) - 2;
        int to = int(Canvas::column(x0 + double(j + 1) * step)) - 2;
        Canvas::Box inLine = line.inkBox(std::max(from, 0), to);
        EXPECT_EQ(inLine.minX, own.minX) << text[j];
        EXPECT_EQ(inLine.maxX, own.maxX) << text[j];
        EXPECT_EQ(inLine.minY, own.minY) << text[j];
        EXPECT_EQ(inLine.maxY, own.maxY) << text[j];
    }
    if (HasFailure()) line.save("text-line-" + layoutOrderName(GetParam()));
}

TEST_P(RenderedText, ARotatedGlyphTurnsAboutItsBaselineOrigin) {
    // A quarter turn counter-clockwise: the glyph's up points to -x and its
    // advance to +y, from the point the drawing gave.
    const int32_t x0 = 100, y0 = 60, size = 30;
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(textFile(layout(), order(), "T", x0, y0, 0, size, 90000000), handle), 1);
    ASSERT_EQ(handle.drawing().items.size(), 1u);
    Canvas c;
    c.paint(handle.drawing().items[0]);
    Canvas::Box box = c.inkBox();
    ASSERT_FALSE(box.empty());
    EXPECT_NEAR(box.maxX, Canvas::column(x0), 1.5) << "the baseline is the line x = x0";
    EXPECT_LT(box.minX, Canvas::column(x0) - 0.5 * size * Canvas::kScale);
    EXPECT_LE(box.maxY, Canvas::row(y0) + 1) << "the glyph starts at y0 and runs upwards";
    EXPECT_GT(box.minY, Canvas::row(y0 + size));
    if (HasFailure()) c.save("text-rotated-" + layoutOrderName(GetParam()));
}

TEST(PaintedText, TakesTheBrushColourThenThePenColourThenBlack) {
    struct Case {
        uint32_t brushStyle, brushColour, penStyle, penColour;
        uint8_t red, green, blue;
    } cases[] = {{0, 0x0000FF, 5, 0xFF0000, 255, 0, 0},  // solid brush: its colour (0x00BBGGRR)
                 {0, 0x00FF00, 0, 0xFF0000, 0, 255, 0},  // the brush wins over a pen
                 {1, 0, 0, 0xFF0000, 0, 0, 255},         // hollow brush: the pen's colour
                 {1, 0, 5, 0xFF0000, 0, 0, 0}};          // neither: black
    for (const Case& c : cases) {
        omb::Item item;
        item.kind = omb::ItemKind::Text;
        item.text = "H";
        item.points = {{20.0, 50.0}};
        item.textHeight = 40.0;
        item.font.face = "Arial";
        item.brush.style = c.brushStyle;
        item.brush.color = c.brushColour;
        item.pen.style = c.penStyle;
        item.pen.color = c.penColour;
        Canvas canvas;
        canvas.paint(item);
        // The middle of the H's left stem, well inside the glyph.
        const uint8_t* data = cairo_image_surface_get_data(canvas.surface);
        int stride = cairo_image_surface_get_stride(canvas.surface);
        Canvas::Box box = canvas.inkBox();
        ASSERT_FALSE(box.empty());
        int x = box.minX + 4, y = (box.minY + box.maxY) / 2;
        uint32_t px;
        std::memcpy(&px, data + y * stride + x * 4, 4);
        EXPECT_EQ((px >> 16) & 0xFF, c.red) << c.brushStyle << " " << c.penStyle;
        EXPECT_EQ((px >> 8) & 0xFF, c.green) << c.brushStyle << " " << c.penStyle;
        EXPECT_EQ(px & 0xFF, c.blue) << c.brushStyle << " " << c.penStyle;
    }
}

INSTANTIATE_TEST_SUITE_P(All, RenderedText, testing::ValuesIn(allLayoutsAndOrders()), paramName);

}  // namespace
