// SPDX-License-Identifier: MIT
// Reference resolution and the colour, outline, line-style and pen tables,
// resolved from files built with the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "module/container/result.h"
#include "module/container/session.h"
#include <cmxfilter/ombkernel.h>
#include "support/cmx_writer.h"
#include "support/hardening_files.h"
#include "support/host.h"
#include "support/shapes_session.h"
#include "support/tables_session.h"
#include "module/tables/colour.h"
#include "module/tables/outline.h"
#include "module/tables/reference.h"

using namespace cmxtest;

namespace {

struct Rgb {
    int32_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb fillOf(const cmx::GraphicState& s) { return {s.fillRed, s.fillGreen, s.fillBlue}; }
Rgb lineOf(const cmx::GraphicState& s) { return {s.lineRed, s.lineGreen, s.lineBlue}; }
void setFill(cmx::GraphicState& s, Rgb c) {
    s.fillRed = c.r;
    s.fillGreen = c.g;
    s.fillBlue = c.b;
}

// A colour's model and value bytes, as text.
std::string valuesText(const cmx::ColourValues& v) {
    return std::to_string(v.model) + ":" + std::to_string(v.values[0]) + "," + std::to_string(v.values[1]) + "," +
           std::to_string(v.values[2]) + "," + std::to_string(v.values[3]);
}

// A colour that no table of these tests produces, to see whether one was stored.
constexpr Rgb kMarker{1, 2, 3};
constexpr Rgb kBlack{0, 0, 0};

ColourRecord rgb(uint8_t r, uint8_t g, uint8_t b) { return {5, {r, g, b}}; }
ColourRecord cmyk(uint8_t c, uint8_t m, uint8_t y, uint8_t k) { return {2, {c, m, y, k}}; }
ColourRecord cmy(uint8_t c, uint8_t m, uint8_t y) { return {4, {c, m, y}}; }

// Resolves colour `reference` of a one-table file as a fill, the fill colour
// preset to the marker; answers the stored fill colour.
Rgb resolveFill(const CmxWriter& w, uint16_t reference, int32_t* result = nullptr) {
    TableSession t(w);
    t.style().resolvingFill = 1;
    setFill(t.style(), kMarker);
    int32_t r = cmx::resolveReference(t.session(), cmx::TableType::colours, reference);
    if (result) *result = r;
    EXPECT_EQ(lineOf(t.style()), kBlack) << "a fill colour goes to the fill only";
    return fillOf(t.style());
}

class EveryFormat : public testing::TestWithParam<LayoutOrder> {
protected:
    Layout layout() const { return std::get<0>(GetParam()); }
    ByteOrder order() const { return std::get<1>(GetParam()); }
    bool fixed() const { return layout() == Layout::Fixed; }
    CmxWriter writer() const { return CmxWriter(layout(), order()); }
};

std::string formatName(const testing::TestParamInfo<LayoutOrder>& info) { return layoutOrderName(info.param); }
std::string orderName(const testing::TestParamInfo<ByteOrder>& info) {
    return info.param == ByteOrder::Little ? "Little" : "Big";
}

// Patches a u32 of the built file in the writer's byte order.
void patchU32(std::vector<uint8_t>& file, size_t pos, uint32_t v, ByteOrder order) {
    for (size_t i = 0; i < 4; ++i) {
        size_t shift = order == ByteOrder::Little ? 8 * i : 8 * (3 - i);
        file.at(pos + i) = uint8_t(v >> shift);
    }
}

// ---- colours ---------------------------------------------------------------

class Colours : public EveryFormat {};

TEST_P(Colours, ConvertTheReferencedRecordByItsModel) {
    struct Case {
        const char* name;
        ColourRecord record;
        Rgb expected;
    };
    const Case cases[] = {
        {"cmyk white", cmyk(0, 0, 0, 0), {255, 255, 255}},
        {"cmyk cyan", cmyk(100, 0, 0, 0), {0, 255, 255}},
        {"cmyk black", cmyk(0, 0, 0, 100), {0, 0, 0}},
        {"cmyk halves scale to 127", cmyk(50, 50, 50, 50), {1, 1, 1}},
        {"cmyk mixed", cmyk(20, 40, 60, 10), {179, 128, 77}},
        {"cmyk sum of 254 keeps 1", cmyk(99, 0, 0, 1), {1, 253, 253}},
        {"cmyk above 100 percent", cmyk(200, 0, 0, 0), {0, 255, 255}},
        {"cmy magenta", cmy(0, 100, 0), {255, 0, 255}},
        {"cmy above 100 percent", cmy(0, 0, 255), {255, 255, 0}},
        {"rgb as stored", rgb(10, 20, 30), {10, 20, 30}},
        {"rgb extremes", rgb(255, 0, 255), {255, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmxWriter w = writer();
        // The referenced record stands between others, so the walk must find
        // the third one and stop there.
        w.addTable(21, "rclr", colourTable(w, {rgb(7, 7, 7), cmyk(10, 10, 10, 10), c.record, rgb(9, 9, 9)}));
        int32_t result = 0;
        EXPECT_EQ(resolveFill(w, 3, &result), c.expected);
        EXPECT_EQ(result, cmx::kDone);
    }
}

TEST_P(Colours, GoToTheFillWhileAFillIsResolvedElseToTheLine) {
    CmxWriter w = writer();
    w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30), rgb(40, 50, 60)}));
    TableSession t(w);
    t.style().resolvingFill = 1;
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, 2), cmx::kDone);
    t.style().resolvingFill = 0;
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, 2), cmx::kDone);
    EXPECT_EQ(fillOf(t.style()), (Rgb{40, 50, 60}));
    EXPECT_EQ(lineOf(t.style()), (Rgb{40, 50, 60}));
}

TEST_P(Colours, FollowEachLayoutsWalk) {
    // The fixed walk decodes every record up to the referenced one into one
    // working colour; the tagged walk decodes the referenced record alone.
    struct Case {
        const char* name;
        std::vector<ColourRecord> records;
        uint16_t reference;
        Rgb fixedResult;
        Rgb taggedResult;
    };
    const Case cases[] = {
        {"a model without colour keeps the earlier one",
         {rgb(10, 20, 30), {1, {40, 50, 60, 70}}},
         2,
         {10, 20, 30},
         kBlack},
        {"models 0, 3, 6, 10, 11 step over four bytes",
         {rgb(10, 20, 30),
          {0, {1, 1, 1, 1}},
          {3, {1, 1, 1, 1}},
          {6, {1, 1, 1, 1}},
          {10, {1, 1, 1, 1}},
          {11, {1, 1, 1, 1}},
          rgb(40, 50, 60)},
         7,
         {40, 50, 60},
         {40, 50, 60}},
        {"model 7 sets no colour", {rgb(10, 20, 30), {7, {}}}, 2, {10, 20, 30}, kBlack},
        {"grey takes the black level of the last cmyk", {cmyk(0, 0, 0, 40), {8, {200}}}, 2, {102, 102, 102}, kBlack},
        {"grey 9 after cmy takes black level 0", {cmyk(0, 0, 0, 40), cmy(1, 2, 3), {9, {200}}}, 3, kBlack, kBlack},
        {"grey alone is black", {{8, {200}}}, 1, kBlack, kBlack},
        {"a reference beyond the last record", {rgb(10, 20, 30), rgb(40, 50, 60)}, 5, {40, 50, 60}, kBlack},
        {"the first record", {rgb(10, 20, 30), rgb(40, 50, 60)}, 1, {10, 20, 30}, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmxWriter w = writer();
        w.addTable(21, "rclr", colourTable(w, c.records));
        int32_t result = 0;
        EXPECT_EQ(resolveFill(w, c.reference, &result), fixed() ? c.fixedResult : c.taggedResult);
        EXPECT_EQ(result, cmx::kDone);
    }
}

TEST_P(Colours, ARecordCutShortByTheTableKeepsItsBytesRaw) {
    CmxWriter w = writer();
    Bytes table = w.bytes();
    if (fixed()) {
        // RGB (10, 20, 30), then a CMYK record whose K is missing: C, M and
        // Y replace the first three components unscaled.
        table.u16(2).u8(5).u8(0).u8(10).u8(20).u8(30).u8(2).u8(0).u8(40).u8(50).u8(60);
        w.addTable(21, "rclr", table);
        EXPECT_EQ(resolveFill(w, 2), (Rgb{40, 50, 60}));
    } else {
        // A CMYK record whose values tag holds two bytes: stored as they are.
        table.u16(1).tag(1, w.bytes().u8(2).u8(0)).tag(2, w.bytes().u8(40).u8(50)).end();
        w.addTable(21, "rclr", table);
        EXPECT_EQ(resolveFill(w, 1), (Rgb{40, 50, 0}));
    }
}

// Beside the RGB value, the model and value bytes of the record that set it,
// as the pen and brush records carry them; none for a colour of no model.
TEST_P(Colours, KeepTheirModelAndValues) {
    struct Case {
        const char* name;
        std::vector<ColourRecord> records;
        uint16_t reference;
        std::string fixedValues;
        std::string taggedValues;
    };
    const Case cases[] = {
        {"cmyk", {rgb(1, 2, 3), cmyk(0, 60, 100, 0)}, 2, "2:0,60,100,0", "2:0,60,100,0"},
        {"cmy", {cmy(10, 20, 30)}, 1, "3:10,20,30,0", "3:10,20,30,0"},
        {"rgb", {rgb(10, 20, 30)}, 1, "1:10,20,30,0", "1:10,20,30,0"},
        {"grey keeps its own byte", {cmyk(0, 0, 0, 40), {8, {200}}}, 2, "4:200,0,0,0", "4:200,0,0,0"},
        {"a model without colour keeps the earlier one's", {cmy(1, 2, 3), {1, {4, 5, 6, 7}}}, 2, "3:1,2,3,0",
         "0:0,0,0,0"},
        {"a reference beyond the last", {rgb(1, 2, 3), cmyk(5, 6, 7, 8)}, 4, "2:5,6,7,8", "0:0,0,0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmxWriter w = writer();
        w.addTable(21, "rclr", colourTable(w, c.records));
        TableSession t(w);
        t.style().resolvingFill = 1;
        ASSERT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, c.reference), cmx::kDone);
        EXPECT_EQ(valuesText(t.style().fillValues), fixed() ? c.fixedValues : c.taggedValues);
        t.style().resolvingFill = 0;
        ASSERT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, c.reference), cmx::kDone);
        EXPECT_EQ(valuesText(t.style().lineValues), fixed() ? c.fixedValues : c.taggedValues);
    }
    // A record cut short holds raw bytes: its colour has no model.
    CmxWriter w = writer();
    Bytes table = w.bytes();
    if (fixed()) {
        table.u16(2).u8(5).u8(0).u8(10).u8(20).u8(30).u8(2).u8(0).u8(40).u8(50).u8(60);
    } else {
        table.u16(1).tag(1, w.bytes().u8(2).u8(0)).tag(2, w.bytes().u8(40).u8(50)).end();
    }
    w.addTable(21, "rclr", table);
    TableSession t(w);
    t.style().resolvingFill = 1;
    ASSERT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, fixed() ? 2 : 1), cmx::kDone);
    EXPECT_EQ(t.style().fillValues.model, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, Colours, testing::ValuesIn(allLayoutsAndOrders()), formatName);

// ---- reference resolution ----------------------------------------------------

class References : public EveryFormat {};

TEST_P(References, ReferenceZeroIsRejectedWithoutARead) {
    CmxWriter w = writer();
    w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30)}));
    TableSession t(w);
    int32_t reads = t.reads();
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, 0), cmx::kErrFormat);
    EXPECT_EQ(t.reads(), reads);
    EXPECT_EQ(t.position(), TableSession::kWalkPosition);
}

TEST_P(References, AMissingTableLeavesTheStateAsItWas) {
    CmxWriter w = writer();
    w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30)}));
    TableSession t(w);
    t.style().penWidth = 77;
    t.style().penAspect = 50;
    int32_t reads = t.reads();
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::pens, 1), cmx::kShort);
    EXPECT_EQ(t.style().penWidth, 77);
    EXPECT_EQ(t.style().penAspect, 50);
    EXPECT_EQ(t.reads(), reads);
    EXPECT_EQ(t.position(), TableSession::kWalkPosition);
}

TEST_P(References, AnEmptyIndexHoldsNoTable) {
    CmxWriter w = writer();
    TableSession t(w);
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, 1), cmx::kShort);
}

TEST_P(References, TheFirstEntryOfATypeIsUsed) {
    CmxWriter w = writer();
    w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30)}));
    w.addTable(21, "rclr", colourTable(w, {rgb(40, 50, 60)}));
    EXPECT_EQ(resolveFill(w, 1), (Rgb{10, 20, 30}));
}

TEST_P(References, AChunkWithAnUnknownIdIsReadAllTheSame) {
    CmxWriter w = writer();
    w.addTable(21, "zzzz", colourTable(w, {rgb(10, 20, 30)}));
    EXPECT_EQ(resolveFill(w, 1), (Rgb{10, 20, 30}));
}

TEST_P(References, AnOddSizeIsRoundedUpToEven) {
    // Twelve bytes of table data under a stored size of 11: the parser must
    // see the twelfth byte, which completes the last record.
    CmxWriter w = writer();
    Bytes table = w.bytes();
    if (fixed()) {
        table.u16(2).u8(5).u8(0).u8(10).u8(20).u8(30).u8(5).u8(0).u8(40).u8(50).u8(60);
    } else {
        table.u16(1).tag(1, w.bytes().u8(5).u8(0)).tag(2, w.bytes().u8(40).u8(50));
    }
    ASSERT_EQ(table.size(), 12u);
    uint32_t offset = w.addTable(21, "rclr", table);
    std::vector<uint8_t> file = w.build();
    patchU32(file, offset + 4, 11, order());
    TableSession t(file);
    t.style().resolvingFill = 1;
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, fixed() ? 2 : 1), cmx::kDone);
    EXPECT_EQ(fillOf(t.style()), fixed() ? (Rgb{40, 50, 60}) : (Rgb{40, 50, 0}));
    EXPECT_EQ(t.tablesRead(), 1);
}

TEST_P(References, TheFilePositionIsPutBack) {
    CmxWriter w = writer();
    w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30)}));
    w.addTable(16, "rdot", lineStyleTable(w, {4}));
    w.addTable(19, "rpen", penTable(w, {{40, 100}}));
    w.addTable(15, "rott", outlineTable(w, {{1, 1, 1}}));
    TableSession t(w);
    for (int32_t start : {TableSession::kWalkPosition, 321, 0}) {
        kernelSeek(t.handle(), start, KERNEL_SEEK_SET);
        for (cmx::TableType type :
             {cmx::TableType::colours, cmx::TableType::lineStyles, cmx::TableType::pens, cmx::TableType::outlines}) {
            SCOPED_TRACE(int(type));
            EXPECT_GE(cmx::resolveReference(t.session(), type, 1), 1);
            EXPECT_EQ(t.position(), start);
        }
    }
}

TEST_P(References, AFontTableIsFoundThroughItsPointer) {
    // The pointer record holds the table data's offset at +12 in the fixed
    // layout and +14 in the tagged one. The other position holds bytes that
    // name no readable table, so only the right step finds one.
    CmxWriter w = writer();
    uint32_t pointerChunk = w.nextOffset();
    uint32_t fontData = pointerChunk + 8 + 12 + 8;  // past the pointer chunk and the font chunk's header
    Bytes pointer = w.bytes();
    if (fixed()) {
        pointer.zeros(4).u32(fontData).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF);
    } else {
        pointer.u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF).zeros(2).u32(fontData).zeros(2);
    }
    ASSERT_EQ(pointer.size(), 12u);
    w.addChunk("ixef", pointer);
    Bytes font = w.bytes();
    if (fixed()) {
        font.u16(5).text("Arial").u32(0x00100000).zeros(10);
    } else {
        font.tag(1, w.bytes().u16(5).text("Arial").u32(0x00100000)).end();
    }
    w.addChunk("rfnt", font);
    w.addIndexEntry(7, pointerChunk);
    TableSession t(w);
    EXPECT_GE(cmx::resolveReference(t.session(), cmx::TableType::fonts, 1), 1);
    EXPECT_EQ(t.tablesRead(), 1);  // through the pointer, which is no table
    EXPECT_EQ(t.state(cmx::TableType::fonts), cmx::TableState::held);
    EXPECT_EQ(t.position(), TableSession::kWalkPosition);
}

TEST_P(References, ATypeWithoutParserAnswersZero) {
    CmxWriter w = writer();
    w.addTable(3, "rxxx", colourTable(w, {rgb(10, 20, 30)}));
    TableSession t(w);
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType(3), 1), 0);
}

TEST_P(References, ARefusedBlockAnswersMemoryAndLeavesNoBlock) {
    CmxWriter w = writer();
    w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30)}));
    TableSession t(w);
    int32_t live = kernelLiveBlocks();
    kernelFailAllocation(1);
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, 1), cmx::kErrMemory);
    kernelFailAllocation(0);
    EXPECT_EQ(kernelLiveBlocks(), live);
}

TEST_P(References, TableSizesBeyondTheFileAreShortReadsWithoutABlock) {
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0x7FFFFFFFu, 0x10000u}) {
        SCOPED_TRACE(size);
        CmxWriter w = writer();
        uint32_t offset = w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30)}));
        std::vector<uint8_t> file = w.build();
        patchU32(file, offset + 4, size, order());
        TableSession t(file);
        int32_t live = kernelLiveBlocks();
        // The next allocation would be refused: a -7 rather than -1 shows
        // that no block was asked for.
        kernelFailAllocation(1);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, 1), cmx::kErrShortRead);
        kernelFailAllocation(0);
        EXPECT_EQ(kernelLiveBlocks(), live);
    }
}

TEST_P(References, OffsetsOutsideTheFileAreShortReads) {
    CmxWriter probe = writer();
    size_t fileSize = probe.build().size();
    for (uint32_t offset : {uint32_t(fileSize), uint32_t(fileSize + 100), 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(offset);
        CmxWriter w = writer();
        w.addIndexEntry(21, offset);
        TableSession t(w);
        int32_t live = kernelLiveBlocks();
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, 1), cmx::kErrShortRead);
        EXPECT_EQ(kernelLiveBlocks(), live);
    }
}

TEST_P(References, FontPointersOutsideTheFileAreShortReads) {
    // Below 8 the table would stand before the file's start; the others lie
    // beyond its end or beyond what a seek can name.
    for (uint32_t value : {0u, 4u, 7u, 0x00FFFFFFu, 0x7FFFFFFFu, 0x90000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(value);
        CmxWriter w = writer();
        uint32_t pointerChunk = w.nextOffset();
        w.addChunk("ixef", fixed() ? w.bytes().zeros(4).u32(value).zeros(4) : w.bytes().zeros(6).u32(value).zeros(2));
        w.addIndexEntry(7, pointerChunk);
        TableSession t(w);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::fonts, 1), cmx::kErrShortRead);
    }
}

TEST_P(References, AFileEndingInsideTheChunkHeaderIsAShortRead) {
    // An entry pointing at the file's last 6 bytes: the chunk id reads, the
    // size does not.
    const size_t withoutEntry = writer().build().size();
    CmxWriter w = writer();
    w.addIndexEntry(21, uint32_t(withoutEntry));
    std::vector<uint8_t> file = w.build();
    ASSERT_EQ(file.size(), withoutEntry + 6);  // the entry itself
    TableSession t(file);
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, 1), cmx::kErrShortRead);
}

TEST_P(References, TheChunkWalkGoesOnFromWhereItStood) {
    // A drawn page whose poly-curve resolves a fill colour and an outline,
    // followed by another page and then the tables. Had any reference left the
    // file position elsewhere, the walk would miss its chunks and run short.
    CmxWriter w = writer();
    Bytes attributes = w.bytes().u8(1 | 2);
    if (fixed()) {
        attributes.u16(1).u16(2).u16(0).u16(1);
    } else {
        attributes.tag(1, w.bytes().u16(1).zeros(3).u16(2)).end().tag(1, w.bytes().u16(1).zeros(2)).end();
    }
    Bytes points = w.bytes();
    points.i16(3);
    for (int32_t v : {0, 0, 100, 0, 100, 60}) fixed() ? points.i16(int16_t(v)) : points.i32(v);
    points.u8(0x00).u8(0x40).u8(0x48);
    Bytes data = w.bytes();
    if (fixed()) {
        data.append(attributes).append(points);
    } else {
        data.tag(1, attributes).tag(2, points).end();
    }
    w.addPage(w.instruction(67, data).append(w.instruction(67, data)));
    w.addPage(w.instruction(67, data));
    w.addTable(21, "rclr", colourTable(w, {rgb(0x1B, 0x19, 0x18), rgb(0xE3, 0x00, 0x16)}));
    w.addTable(16, "rdot", lineStyleTable(w, {4}));
    w.addTable(19, "rpen", penTable(w, {{40, 100}}));
    w.addTable(15, "rott", outlineTable(w, {{1, 1, 1}, {1, 1, 1}}));
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(w.build(), handle, 1), cmx::kDone);
    const omb::Drawing& d = handle.drawing();
    ASSERT_EQ(d.items.size(), 2u);
    for (const omb::Item& item : d.items) {
        EXPECT_EQ(item.brush.color, 0x001600E3u);
        EXPECT_EQ(item.pen.color, 0x0018191Bu);
        EXPECT_EQ(item.pen.style, 3u);  // dashed
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, References, testing::ValuesIn(allLayoutsAndOrders()), formatName);

// ---- tables held for the pass ---------------------------------------------

// The graphic state fields that table references write, in one line.
std::string tableFields(const cmx::GraphicState& s) {
    char line[256];
    std::snprintf(line, sizeof line, "fill %d %d %d line %d %d %d dashed %d pen %d %d font %d %d %d %d '%.32s'",
                  s.fillRed, s.fillGreen, s.fillBlue, s.lineRed, s.lineGreen, s.lineBlue, s.dashed, s.penWidth,
                  s.penAspect, s.font.weight, s.font.italic, s.font.strikeOut, s.font.underline, s.font.faceName);
    std::string out = line;
    out += " values " + valuesText(s.fillValues) + " " + valuesText(s.lineValues);
    out += " ends " + std::to_string(s.lineEnds) + " dash";
    for (int i = 0; i < s.dash.count; ++i) out += " " + std::to_string(s.dash.lengths[i]);
    return out;
}

// Two states that differ in every field a table writes.
void presetState(cmx::GraphicState& s, int which) {
    const bool first = which == 0;
    s.resolvingFill = first ? 1 : 0;
    setFill(s, first ? Rgb{1, 2, 3} : Rgb{7, 8, 9});
    s.lineRed = first ? 4 : 10;
    s.lineGreen = first ? 5 : 11;
    s.lineBlue = first ? 6 : 12;
    s.dashed = first ? 1 : 0;
    s.penWidth = first ? 77 : -5;
    s.penAspect = first ? 55 : -9;
    s.font.weight = first ? 123 : 0;
    s.font.italic = first ? 1 : 0;
    s.font.strikeOut = first ? 1 : 0;
    s.font.underline = first ? 1 : 0;
    std::memset(s.font.faceName, 0, sizeof s.font.faceName);
    if (first) std::memcpy(s.font.faceName, "Preset", 6);
    s.fillValues = first ? cmx::ColourValues{1, {9, 9, 9, 0}} : cmx::ColourValues{};
    s.lineValues = first ? cmx::ColourValues{2, {1, 2, 3, 4}} : cmx::ColourValues{};
    s.lineEnds = first ? cmx::kLineEndsRead | 0x21 : 0;
    s.dash = first ? cmx::DashPattern{3, {7, 8, 9}} : cmx::DashPattern{};
}

// A reference resolved in a pass that has resolved others of the same table,
// or the same one, leaves the state exactly as working it out afresh would,
// whatever the state before (the fields its walk left alone stay as they
// were), and a reference resolved again reads nothing.
TEST_P(EveryFormat, AReferenceResolvedAgainActsAsWorkingItOutAfresh) {
    CmxWriter w = writer();
    // Colour models that set nothing or take the black level of an earlier
    // record, line-style codes that leave the dash flag alone, a pen table
    // that ends inside its last record, outlines of all of them, and fonts
    // whose style words keep the weight or set it.
    w.addTable(
        21, "rclr",
        colourTable(w, {rgb(10, 20, 30), {1, {1, 2, 3, 4}}, cmyk(20, 40, 60, 10), {8, {50}}, {7, {}}, cmy(0, 100, 0)}));
    w.addTable(16, "rdot", lineStyleTableWithEnds(w, {{4, 0x00}, {0, 0x12}, {1, 0x21}, {3, 0xFF}, {2, 0x11}}));
    w.addTable(19, "rpen", penTable(w, {{10, 11}, {20, 21, 2}, {30, 31}}).u16(99));
    w.addTable(15, "rott", outlineTable(w, {{1, 1, 1, 2}, {2, 3, 2, 0}, {4, 6, 3, 4}, {2, 2, 9, 9}, {5, 5, 4, 1}}));
    w.addTable(20, "rdsh", dashTable(w, {{}, {2, 2}, {0, 0}, {6, 2, 1, 2, 5, 5, 4, 4, 3, 3}, {1}}));
    Bytes fonts = w.bytes();
    const std::pair<const char*, uint32_t> faces[] = {
        {"Alpha", 0x4000}, {"Beta", 0xC000 | 0x20}, {"Gamma", 0x80000000}};
    for (const auto& [name, style] : faces) {
        Bytes record = w.bytes();
        record.u16(uint16_t(std::strlen(name))).text(name).u32(style);
        if (fixed()) {
            fonts.append(record).zeros(10);
        } else {
            fonts.tag(1, record).end();
        }
    }
    w.addFontTable(fonts);
    const std::vector<uint8_t> file = w.build();

    const std::pair<cmx::TableType, uint16_t> references[] = {{cmx::TableType::colours, 7},
                                                              {cmx::TableType::dashes, 6},
                                                              {cmx::TableType::lineStyles, 6},
                                                              {cmx::TableType::pens, 5},
                                                              {cmx::TableType::outlines, 6},
                                                              {cmx::TableType::fonts, 4}};
    for (const auto& [type, last] : references) {
        // In order, backwards and mixed: later walks go on from where earlier
        // ones stopped, or find what an earlier, longer walk passed.
        std::vector<uint16_t> up, down, mixed;
        for (uint16_t reference = 1; reference <= last; ++reference) {
            up.push_back(reference);
            down.insert(down.begin(), reference);
            if (reference % 2 == 1) mixed.push_back(reference);
        }
        for (uint16_t reference = last; reference >= 1; --reference) {
            if (reference % 2 == 0) mixed.push_back(reference);
        }
        for (const std::vector<uint16_t>& order : {up, down, mixed}) {
            TableSession held(file);
            for (uint16_t reference : order) {
                SCOPED_TRACE(std::to_string(int(type)) + " " + std::to_string(reference) + " after " +
                             std::to_string(order.front()));
                for (int which : {0, 1}) {
                    TableSession fresh(file);
                    presetState(fresh.style(), which);
                    const int32_t expected = cmx::resolveReference(fresh.session(), type, reference);
                    presetState(held.style(), which);
                    const int32_t reads = held.reads();
                    EXPECT_EQ(cmx::resolveReference(held.session(), type, reference), expected);
                    EXPECT_EQ(tableFields(held.style()), tableFields(fresh.style())) << "state " << which;
                    EXPECT_EQ(held.position(), TableSession::kWalkPosition);
                    if (which == 1) {
                        EXPECT_EQ(held.reads(), reads) << "read again";
                    }
                }
            }
        }
    }
}

// ---- outlines, line styles, pens -------------------------------------------

class Outlines : public EveryFormat {
protected:
    // Colours 1..4, line styles 1 (code 0) and 2 (code 4), pens 1..3.
    void addReferencedTables(CmxWriter& w) const {
        w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30), rgb(40, 50, 60), rgb(70, 80, 90), rgb(1, 1, 1)}));
        w.addTable(16, "rdot", lineStyleTable(w, {0, 4}));
        w.addTable(19, "rpen", penTable(w, {{10, 11}, {20, 21}, {30, 31}}));
    }
};

TEST_P(Outlines, AnOutlineResolvesLineStyleColourAndPen) {
    CmxWriter w = writer();
    addReferencedTables(w);
    w.addTable(15, "rott", outlineTable(w, {{2, 3, 2}}));
    TableSession t(w);
    int32_t live = kernelLiveBlocks();
    // A fixed table that ends right after the referenced record answers 2.
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::outlines, 1), fixed() ? cmx::kShort : cmx::kDone);
    EXPECT_EQ(t.style().dashed, 1);
    EXPECT_EQ(lineOf(t.style()), (Rgb{70, 80, 90}));
    EXPECT_EQ(fillOf(t.style()), kBlack);
    EXPECT_EQ(t.style().penWidth, 20);
    EXPECT_EQ(t.style().penAspect, 21);
    EXPECT_EQ(t.tablesRead(), 4);
    EXPECT_EQ(t.position(), TableSession::kWalkPosition);
    t.releaseTables();
    EXPECT_EQ(kernelLiveBlocks(), live);
}

TEST_P(Outlines, TheThreeReferencesAreResolvedInOrder) {
    // Allocations: 1 the outline table, 2 the line style, 3 the colour, 4 the
    // pen. Refusing one shows what was resolved before it and that nothing
    // after it was.
    struct Case {
        int32_t refused;
        bool dashed;
        bool coloured;
    };
    for (const Case& c : {Case{1, false, false}, Case{2, false, false}, Case{3, true, false}, Case{4, true, true}}) {
        SCOPED_TRACE(c.refused);
        CmxWriter w = writer();
        addReferencedTables(w);
        w.addTable(15, "rott", outlineTable(w, {{2, 3, 2}, {1, 1, 1}}));
        TableSession t(w);
        t.style().penWidth = 99;
        int32_t live = kernelLiveBlocks();
        kernelFailAllocation(c.refused);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::outlines, 1), cmx::kErrMemory);
        kernelFailAllocation(0);
        EXPECT_EQ(t.style().dashed, c.dashed ? 1 : 0);
        EXPECT_EQ(lineOf(t.style()), c.coloured ? (Rgb{70, 80, 90}) : kBlack);
        EXPECT_EQ(t.style().penWidth, 99);
        t.releaseTables();
        EXPECT_EQ(kernelLiveBlocks(), live);
    }
}

TEST_P(Outlines, TheFixedWalkResolvesEveryEarlierOutlineToo) {
    CmxWriter w = writer();
    addReferencedTables(w);
    // Outline 1 uses the dashed line style 2; outlines 2 and 3 use line
    // style 1, whose code 0 leaves the flag alone.
    w.addTable(15, "rott", outlineTable(w, {{2, 1, 1}, {1, 4, 3}, {1, 2, 2}, {2, 3, 3}}));
    TableSession t(w);
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::outlines, 3), cmx::kDone);
    // Fixed: three references for each of the outlines 1 to 3; tagged:
    // outline 3 alone. Either way each of the four tables is read once.
    EXPECT_EQ(t.tablesRead(), 4);
    EXPECT_EQ(t.style().dashed, fixed() ? 1 : 0);
    EXPECT_EQ(lineOf(t.style()), (Rgb{40, 50, 60}));
    EXPECT_EQ(t.style().penWidth, 20);
    EXPECT_EQ(t.position(), TableSession::kWalkPosition);
}

TEST_P(Outlines, AFailingLineStyleStopsTheOutline) {
    CmxWriter w = writer();
    w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30)}));
    w.addTable(19, "rpen", penTable(w, {{10, 11}}));
    w.addIndexEntry(16, 0x00FFFFFF);  // beyond the file: the chunk id reads short
    w.addTable(15, "rott", outlineTable(w, {{1, 1, 1}, {1, 1, 1}}));
    TableSession t(w);
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::outlines, 1), cmx::kErrShortRead);
    // The outline table was read; the line style's read failed, and the
    // colour and the pen were never looked for.
    EXPECT_EQ(t.tablesRead(), 1);
    EXPECT_EQ(t.state(cmx::TableType::outlines), cmx::TableState::held);
    EXPECT_EQ(t.state(cmx::TableType::lineStyles), cmx::TableState::unknown);
    EXPECT_EQ(t.state(cmx::TableType::colours), cmx::TableState::unknown);
    EXPECT_EQ(t.state(cmx::TableType::pens), cmx::TableState::unknown);
    EXPECT_EQ(lineOf(t.style()), kBlack);
    EXPECT_EQ(t.style().penWidth, 0);
}

TEST_P(Outlines, MissingTablesCountAsResolved) {
    CmxWriter w = writer();
    w.addTable(19, "rpen", penTable(w, {{10, 11}}));
    w.addTable(15, "rott", outlineTable(w, {{1, 1, 1}, {1, 1, 1}}));
    TableSession t(w);
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::outlines, 1), cmx::kDone);
    EXPECT_EQ(t.style().penWidth, 10);
}

TEST_P(Outlines, LineStyleCodesSetTheDashFlag) {
    struct Case {
        uint8_t code;
        int32_t fromZero;
        int32_t fromOne;
    };
    const Case cases[] = {{0, 0, 1}, {1, 0, 0}, {2, 0, 0}, {3, 0, 1}, {4, 1, 1}, {5, 0, 1}, {255, 0, 1}};
    for (const Case& c : cases) {
        for (int32_t before : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " dashed before " << before);
            CmxWriter w = writer();
            w.addTable(16, "rdot", lineStyleTable(w, {c.code}));
            TableSession t(w);
            t.style().dashed = before;
            EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::lineStyles, 1), cmx::kDone);
            EXPECT_EQ(t.style().dashed, before ? c.fromOne : c.fromZero);
        }
    }
}

TEST_P(Outlines, TheFixedLineStyleWalkAppliesEveryEarlierCode) {
    CmxWriter w = writer();
    w.addTable(16, "rdot", lineStyleTable(w, {4, 0}));
    TableSession t(w);
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::lineStyles, 2), cmx::kDone);
    EXPECT_EQ(t.style().dashed, fixed() ? 1 : 0);
}

TEST_P(Outlines, PensStoreWidthAndAspect) {
    struct Case {
        const char* name;
        std::vector<PenEntry> pens;
        uint16_t reference;
        int32_t width;
        int16_t aspect;
    };
    const Case cases[] = {
        {"after a long record", {{10, 50, 2}, {20, 60, 1}}, 2, 20, 60},
        {"after a short record", {{10, 50, 1}, {20, 60, 1}}, 2, 20, 60},
        {"the first of three", {{10, 50, 3}, {20, 60, 1}, {30, 70, 1}}, 1, 10, 50},
        {"negative aspect", {{10, -5, 1}}, 1, 10, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmxWriter w = writer();
        w.addTable(19, "rpen", penTable(w, c.pens));
        TableSession t(w);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::pens, c.reference), cmx::kDone);
        EXPECT_EQ(t.style().penWidth, c.width);
        EXPECT_EQ(t.style().penAspect, c.aspect);
    }
}

TEST_P(Outlines, APenBeyondTheLastIsTheLastInTheFixedLayoutAndNoneInTheTagged) {
    CmxWriter w = writer();
    w.addTable(19, "rpen", penTable(w, {{10, 50, 1}, {20, 60, 2}}));
    TableSession t(w);
    t.style().penWidth = 7;
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::pens, 9), cmx::kDone);
    EXPECT_EQ(t.style().penWidth, fixed() ? 20 : 7);
}

TEST_P(Outlines, PenWidthIsUnsignedInTheFixedLayoutAndSignedInTheTagged) {
    CmxWriter w = writer();
    w.addTable(19, "rpen", penTable(w, {{fixed() ? 0xFFFF : -1, 100}}));
    TableSession t(w);
    EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::pens, 1), cmx::kDone);
    EXPECT_EQ(t.style().penWidth, fixed() ? 65535 : -1);
}

INSTANTIATE_TEST_SUITE_P(Formats, Outlines, testing::ValuesIn(allLayoutsAndOrders()), formatName);

// ---- records of one layout ---------------------------------------------------

class FixedTables : public testing::TestWithParam<ByteOrder> {
protected:
    CmxWriter writer() const { return CmxWriter(Layout::Fixed, GetParam()); }
};

TEST_P(FixedTables, AnOutlineCutShortResolvesWhatFitsAndAnswersTwo) {
    struct Case {
        size_t bytes;  // of the record
        bool lineStyle, colour, pen;
    };
    for (const Case& c : {Case{2, true, false, false}, Case{4, true, false, false}, Case{6, true, true, false},
                          Case{8, true, true, false}, Case{10, true, true, true}, Case{12, true, true, true}}) {
        SCOPED_TRACE(c.bytes);
        CmxWriter w = writer();
        w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30)}));
        w.addTable(16, "rdot", lineStyleTable(w, {4}));
        w.addTable(19, "rpen", penTable(w, {{40, 100}}));
        Bytes record = w.bytes();
        record.u16(1).u16(0).u16(1).u16(0).u16(1).u16(0);
        std::vector<uint8_t> cut(record.data().begin(), record.data().begin() + std::ptrdiff_t(c.bytes));
        w.addTable(15, "rott", w.bytes().u16(1).raw(cut));
        TableSession t(w);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::outlines, 1), cmx::kShort);
        EXPECT_EQ(t.style().dashed, c.lineStyle ? 1 : 0);
        EXPECT_EQ(lineOf(t.style()), c.colour ? (Rgb{10, 20, 30}) : kBlack);
        EXPECT_EQ(t.style().penWidth, c.pen ? 40 : 0);
    }
}

TEST_P(FixedTables, APenCutShortStoresWhatFits) {
    struct Case {
        size_t bytes;
        int32_t width;
        int16_t aspect;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{2, 40, 0}, Case{4, 40, 100}, Case{9, 40, 100}}) {
        SCOPED_TRACE(c.bytes);
        CmxWriter w = writer();
        Bytes pen = w.bytes();
        pen.u16(40).i16(100).zeros(4).u16(1);
        std::vector<uint8_t> cut(pen.data().begin(), pen.data().begin() + std::ptrdiff_t(c.bytes));
        w.addTable(19, "rpen", w.bytes().u16(1).raw(cut));
        TableSession t(w);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::pens, 1), cmx::kDone);
        EXPECT_EQ(t.style().penWidth, c.width);
        EXPECT_EQ(t.style().penAspect, c.aspect);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, FixedTables, testing::Values(ByteOrder::Little, ByteOrder::Big), orderName);

class TaggedTables : public testing::TestWithParam<ByteOrder> {
protected:
    CmxWriter writer() const { return CmxWriter(Layout::Tagged, GetParam()); }
    void addReferencedTables(CmxWriter& w) const {
        w.addTable(21, "rclr", colourTable(w, {rgb(10, 20, 30)}));
        w.addTable(16, "rdot", lineStyleTable(w, {4}));
        w.addTable(19, "rpen", penTable(w, {{40, 100}}));
    }
};

TEST_P(TaggedTables, AShortOutlineTagResolvesTheReferencesItReaches) {
    struct Case {
        size_t dataBytes;  // of the tag
        bool lineStyle, colour, pen;
    };
    // Size 3 + data: above 3, 7 and 11 reach the three references.
    for (const Case& c : {Case{0, false, false, false}, Case{2, true, false, false}, Case{6, true, true, false},
                          Case{8, true, true, false}, Case{10, true, true, true}}) {
        SCOPED_TRACE(c.dataBytes);
        CmxWriter w = writer();
        addReferencedTables(w);
        Bytes fields = w.bytes();
        fields.u16(1).u16(0).u16(1).u16(0).u16(1).u16(0);
        std::vector<uint8_t> cut(fields.data().begin(), fields.data().begin() + std::ptrdiff_t(c.dataBytes));
        w.addTable(15, "rott", w.bytes().u16(1).tag(1, w.bytes().raw(cut)).end());
        TableSession t(w);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::outlines, 1), cmx::kDone);
        EXPECT_EQ(t.style().dashed, c.lineStyle ? 1 : 0);
        EXPECT_EQ(lineOf(t.style()), c.colour ? (Rgb{10, 20, 30}) : kBlack);
        EXPECT_EQ(t.style().penWidth, c.pen ? 40 : 0);
        EXPECT_EQ(t.tablesRead(), 1 + int(c.lineStyle) + int(c.colour) + int(c.pen));
    }
}

TEST_P(TaggedTables, BrokenTagsEndTheWalk) {
    // A tag whose size is below its own header, or that reaches beyond the
    // table, ends the walk; the referenced record after it is never reached.
    for (uint16_t brokenSize : std::initializer_list<uint16_t>{0, 1, 2, 200}) {
        SCOPED_TRACE(brokenSize);
        CmxWriter w = writer();
        auto broken = [&](uint8_t id) { return w.bytes().tagWithSize(id, brokenSize, w.bytes().zeros(2)); };
        w.addTable(
            21, "rclr",
            w.bytes().u16(2).append(broken(1)).tag(1, w.bytes().u8(5).u8(0)).tag(2, w.bytes().u8(10).u8(20).u8(30)));
        w.addTable(16, "rdot", w.bytes().u16(2).append(broken(1)).tag(1, w.bytes().u8(4).u8(0)));
        w.addTable(19, "rpen", w.bytes().u16(2).append(broken(1)).tag(1, w.bytes().i32(40).i16(100)));
        w.addTable(15, "rott", w.bytes().u16(2).append(broken(1)).tag(1, w.bytes().u16(1).u16(0).u16(1)));
        TableSession t(w);
        t.style().resolvingFill = 1;
        setFill(t.style(), kMarker);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::colours, 2), cmx::kDone);
        EXPECT_EQ(fillOf(t.style()), kBlack);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::lineStyles, 2), cmx::kDone);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::pens, 2), cmx::kDone);
        EXPECT_EQ(cmx::resolveReference(t.session(), cmx::TableType::outlines, 2), cmx::kDone);
        EXPECT_EQ(t.style().dashed, 0);
        EXPECT_EQ(t.style().penWidth, 0);
        EXPECT_EQ(t.position(), TableSession::kWalkPosition);
    }
}

TEST_P(TaggedTables, AValuesTagBeyondTheTableIsNotDecoded) {
    CmxWriter w = writer();
    w.addTable(21, "rclr",
               w.bytes().u16(1).tag(1, w.bytes().u8(5).u8(0)).tagWithSize(2, 40, w.bytes().u8(10).u8(20).u8(30)));
    EXPECT_EQ(resolveFill(w, 1), kBlack);
}

TEST_P(TaggedTables, StrayBytesBetweenRecordsAreSteppedOver) {
    CmxWriter w = writer();
    Bytes table = w.bytes();
    table.u16(2).u8(0).u8(7).end().tag(1, w.bytes().u8(5).u8(0)).u8(9).tag(2, w.bytes().u8(1).u8(2).u8(3));
    table.u8(3).tag(1, w.bytes().u8(5).u8(0)).end().end().tag(2, w.bytes().u8(10).u8(20).u8(30)).end();
    w.addTable(21, "rclr", table);
    EXPECT_EQ(resolveFill(w, 2), (Rgb{10, 20, 30}));
}

INSTANTIATE_TEST_SUITE_P(Orders, TaggedTables, testing::Values(ByteOrder::Little, ByteOrder::Big), orderName);

// ---- arbitrary table data ------------------------------------------------------

TEST_P(EveryFormat, ParsersEndCleanlyOnArbitraryData) {
    // Every parser over random blocks of every small size, each in a block of
    // exactly that size so that the sanitizers see any read beyond it. The
    // session has no master index, so the outline's references answer 2 (or
    // -9 for a reference 0).
    cmx::CmxSession session;
    cmx::resetSession(session);
    session.chunk.fileHandle = -1;
    session.header.majorVersion = fixed() ? '1' : '2';
    session.header.byteOrder = order() == ByteOrder::Little ? '2' : '4';
    std::mt19937 random(1234);
    // Small byte values make tag ids 1 and 2 and short tag sizes common.
    std::uniform_int_distribution<int> smallByte(0, 12);
    std::uniform_int_distribution<int> anyByte(0, 255);
    const cmx::TableParser parsers[] = {cmx::parseColourTable, cmx::parseOutlineTable, cmx::parseLineStyleTable,
                                        cmx::parsePenTable};
    for (int round = 0; round < 400; ++round) {
        int32_t size = round % 70;
        std::unique_ptr<uint8_t[]> block(new uint8_t[size > 0 ? size_t(size) : 1]);
        for (size_t i = 0; i < size_t(size); ++i) block[i] = uint8_t(round % 3 ? smallByte(random) : anyByte(random));
        for (cmx::TableParser parser : parsers) {
            for (int32_t reference : {1, 2, 5, 65535}) {
                int32_t result = parser(session, block.get(), size, reference);
                EXPECT_TRUE(result == cmx::kDone || result == cmx::kShort || result == cmx::kErrFormat) << result;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, testing::ValuesIn(allLayoutsAndOrders()), formatName);

}  // namespace

// A pass works each reference out once and remembers its effect, and a
// fixed walk goes on from where an earlier one stopped, so a drawing that
// refers to the records of huge tables, over and over or each once, loads in
// full.
TEST(WorkBudget, ReferenceHeavyDrawingsLoadInFull) {
    for (const NamedFile& f : referenceHeavyFiles()) {
        SCOPED_TRACE(f.name);
        int32_t before = kernelLiveBlocks();
        EXPECT_EQ(runInfo(f.bytes).result, 1);
        EXPECT_EQ(kernelLiveBlocks(), before);
    }
    EXPECT_EQ(runInfo(fewTaggedWalks()).result, 1);
}

// A file built so that every reference walks a big table afresh spends the
// request's work budget and is refused with the work-limit result, leaving no
// block behind, instead of running for minutes.
TEST(WorkBudget, WalksOfBigTablesForEveryReferenceAreStopped) {
    for (const NamedFile& f : workLimitFiles()) {
        SCOPED_TRACE(f.name);
        int32_t before = kernelLiveBlocks();
        EXPECT_EQ(runInfo(f.bytes).result, cmx::kErrWorkLimit);
        EXPECT_EQ(kernelLiveBlocks(), before);
    }
}
