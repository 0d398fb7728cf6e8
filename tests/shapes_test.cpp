// SPDX-License-Identifier: MIT
// Pens and brushes, layers and groups, rectangles and ellipses, each handler
// called with the data of one instruction and checked through the drawing the
// vector handle stores.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "module/container/byte_order.h"
#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "module/shapes/layers.h"
#include "module/shapes/pen_brush.h"
#include "module/shapes/polycurve.h"
#include "module/shapes/rect_ellipse.h"
#include "support/shapes_session.h"
#include "toolkit/records/fields.h"

namespace {

using namespace cmxtest;
using cmx::GraphicState;

// Clears the whole object, so a test sets just the fields it is about and the rest read as zero:
// no outline, no fill, black colours, zero widths. Filling it with memset is valid only while
// GraphicState stays trivially copyable.
GraphicState zeroState() {
    GraphicState s;
    std::memset(&s, 0, sizeof s);
    return s;
}

// ---- pens and brushes -------------------------------------------------------

struct PenWidthCase {
    int32_t width;
    // A percentage of the width of which only whole hundreds count, cut toward zero: 250 acts as
    // 2, 50 as 0 and -150 as -1.
    int16_t aspect;
    double scale;
    // Expected integers at bytes 8 and 12 of the record. Both are the scaled width divided by 2.54
    // and rounded up, the first one after multiplying the width by the whole hundreds of the
    // aspect.
    int32_t aspectWidth;
    int32_t penWidth;
    // The unrounded widths in points beside them; absent (all zero) when
    // they are no number.
    bool exact;
    double widthPoints;
    double aspectWidthPoints;
};

class PenWidths : public testing::TestWithParam<PenWidthCase> {};

// Traced for width 100, aspect 250, scale 1: 250 / 100 gives 2, 100 x 2 is 200, and 200 / 2.54 =
// 78.74 rounds up to 79, while the plain width gives 39.37 and so 40. Rounding is a ceiling for
// negative values too, so -39.37 becomes -39 and not -40.
TEST_P(PenWidths, AreRoundedUpFromTheScaledWidthAndWholeHundredsOfTheAspect) {
    const PenWidthCase& c = GetParam();
    GraphicState s = zeroState();
    s.hasOutline = 1;
    s.penWidth = c.width;
    s.penAspect = c.aspect;
    uint8_t pen[cmx::kPenRecordSize];
    // The pattern makes a byte that buildPen leaves untouched show up as 0xAB in the zero check at
    // the end.
    std::memset(pen, 0xAB, sizeof pen);
    cmx::buildPen(pen, c.scale, s);
    EXPECT_EQ(omb::record::u32(pen, 0), 64u);
    EXPECT_EQ(omb::record::i32(pen, 8), c.aspectWidth);
    EXPECT_EQ(omb::record::i32(pen, 12), c.penWidth);
    // The exact widths stand in bytes 20 to 39; the rest of the record is zero.
    int zeroFrom = 40;
    if (c.exact) {
        // The mark tells a reader of the record that the two doubles after it are valid. It has to
        // be absent when the widths are no finite number, which the other branch checks through
        // the zero bytes.
        EXPECT_EQ(omb::record::u32(pen, CMX_PEN_EXACT), CMX_PEN_EXACT_MARK);
        // These doubles are the products before the division by 2.54 and the rounding: width 254
        // stands here as 254 while the integer field holds 100. They are compared for equality, so
        // the stored value may not pass through a rounded step.
        EXPECT_EQ(omb::record::f64(pen, CMX_PEN_WIDTH_POINTS), c.widthPoints);
        EXPECT_EQ(omb::record::f64(pen, CMX_PEN_ASPECT_WIDTH_POINTS), c.aspectWidthPoints);
    } else {
        // Without exact widths the zero range starts where the mark would stand, so neither a mark
        // nor leftover doubles may remain.
        zeroFrom = 20;
    }
    for (int i = zeroFrom; i < cmx::kPenRecordSize; ++i) EXPECT_EQ(pen[i], 0) << "byte " << i;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The wrapping case works out as follows: 32767 / 100 is 327, and INT32_MAX x 327 taken modulo
// 2^32 is 2^31 - 327 = 2147483321. Divided by 2.54 and rounded up this is 845465875. The exact
// aspect width holds the wrapped product as well, not the mathematical one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PenWidths,
    testing::Values(PenWidthCase{100, 100, 1.0, 40, 40, true, 100, 100},     // ceil(39.37)
                    PenWidthCase{100, 199, 1.0, 40, 40, true, 100, 100},     // 199 % is still one hundred
                    PenWidthCase{100, 50, 1.0, 0, 40, true, 100, 0},         // below one hundred: no aspect
                    PenWidthCase{100, 250, 1.0, 79, 40, true, 100, 200},     // ceil(200 x 0.3937)
                    PenWidthCase{100, -150, 1.0, -39, 40, true, 100, -100},  // -1 toward zero, ceil(-39.37)
                    PenWidthCase{100, 100, 2.5, 99, 99, true, 250, 250},     // ceil(98.43)
                    PenWidthCase{0, 100, 1.0, 0, 0, true, 0, 0},
                    PenWidthCase{-10, 100, 1.0, -3, -3, true, -10, -10},    // ceil(-3.937)
                    PenWidthCase{254, 100, 1.0, 100, 100, true, 254, 254},  // exactly 100 after scaling
                    PenWidthCase{13, 100, 0.01, 1, 1, true, 0.13, 0.13},    // a hairline is 1, as 2.5 pt is
                    // Out of every 32-bit range: the machine's 0x80000000.
                    PenWidthCase{100, 100, 1e12, INT32_MIN, INT32_MIN, true, 1e14, 1e14},
                    // The 32-bit product of aspect and width wraps, it does not overflow.
                    PenWidthCase{INT32_MAX, 32767, 1.0, 845465875, 845466003, true, 2147483647.0, 2147483321.0},
                    // A broken scale: no number, so no exact widths either.
                    PenWidthCase{100, 100, kNaN, INT32_MIN, INT32_MIN, false, 0, 0},
                    PenWidthCase{100, 100, kInfinity, INT32_MIN, INT32_MIN, false, 0, 0}));

// Both flags count only when they are exactly 1. An outline flag of 2 gives style 5, no line, and
// a dash flag of 2 gives style 0, solid. A test for nonzero instead of one would change both
// results.
TEST(Pen, StyleIsSolidDashedOrNoneFromTheOutlineFlags) {
    struct Case {
        int32_t hasOutline, dashed;
        uint32_t style;
    } cases[] = {{1, 0, 0}, {1, 1, 3}, {0, 1, 5}, {0, 0, 5}, {2, 1, 5}, {1, 2, 0}};
    for (const Case& c : cases) {
        GraphicState s = zeroState();
        s.hasOutline = c.hasOutline;
        s.dashed = c.dashed;
        s.penWidth = 100;
        s.penAspect = 100;
        uint8_t pen[cmx::kPenRecordSize];
        cmx::buildPen(pen, 1.0, s);
        EXPECT_EQ(omb::record::u32(pen, 4), c.style) << "hasOutline " << c.hasOutline << " dashed " << c.dashed;
        // The widths are computed whatever the style.
        EXPECT_EQ(omb::record::u32(pen, 12), 40u);
    }
}

// Colours are stored as 0x00BBGGRR. Each component has to be masked to eight bits before it is
// shifted into place, or the 0x100 in a red of 0x1FF would spill into green.
TEST(PenAndBrush, ColoursTakeTheLowByteOfEachComponent) {
    GraphicState s = zeroState();
    // The brush needs the fill flag before it takes a colour. The pen does not need its flag:
    // hasOutline stays 0 in this test and the line colour is still expected in the record.
    s.hasFill = 1;
    s.lineRed = 0x1FF;
    s.fillRed = 0x1FF;
    uint8_t pen[cmx::kPenRecordSize];
    uint8_t brush[cmx::kBrushRecordSize];
    cmx::buildPen(pen, 1.0, s);
    cmx::buildBrush(brush, &s);
    EXPECT_EQ(omb::record::u32(pen, 16), 0x000000FFu);
    EXPECT_EQ(omb::record::u32(brush, 12), 0x000000FFu);

    // Line: 0x12 stays, 0x134 keeps 0x34 and -0xAA keeps 0x56, together 0x00563412. Fill: 0x301
    // keeps 0x01, 0x02 stays and 0x7F03 keeps 0x03, together 0x00030201.
    s.lineRed = 0x12;
    s.lineGreen = 0x134;
    s.lineBlue = -0xAA;  // ...FF56
    s.fillRed = 0x301;
    s.fillGreen = 0x02;
    s.fillBlue = 0x7F03;
    cmx::buildPen(pen, 1.0, s);
    cmx::buildBrush(brush, &s);
    EXPECT_EQ(omb::record::u32(pen, 16), 0x00563412u);
    EXPECT_EQ(omb::record::u32(brush, 12), 0x00030201u);
}

// Style 0 is the solid brush and 1 the empty one. The flag is compared with one, so 2 and -1 both
// mean no fill, and an empty brush gets colour 0 even though the state holds a fill colour.
TEST(Brush, IsSolidOnlyWhenAStateIsGivenAndItsFillFlagIsOne) {
    struct Case {
        // When false, buildBrush gets a null pointer, which is valid input and means no fill,
        // whatever hasFill says in that row.
        bool withState;
        int32_t hasFill;
        uint32_t style;
        uint32_t colour;
    } cases[] = {{true, 1, 0, 0x00332211}, {true, 0, 1, 0}, {true, 2, 1, 0}, {true, -1, 1, 0}, {false, 1, 1, 0}};
    for (const Case& c : cases) {
        GraphicState s = zeroState();
        s.hasFill = c.hasFill;
        s.fillRed = 0x11;
        s.fillGreen = 0x22;
        s.fillBlue = 0x33;
        uint8_t brush[cmx::kBrushRecordSize];
        // As with the pen, a byte that buildBrush does not write would stay 0xAB and fail one of
        // the checks below.
        std::memset(brush, 0xAB, sizeof brush);
        cmx::buildBrush(brush, c.withState ? &s : nullptr);
        SCOPED_TRACE(testing::Message() << "state " << c.withState << " hasFill " << c.hasFill);
        EXPECT_EQ(omb::record::u32(brush, 0), 172u);
        EXPECT_EQ(omb::record::u32(brush, 4), 0u);
        EXPECT_EQ(omb::record::u32(brush, 8), c.style);
        EXPECT_EQ(omb::record::u32(brush, 12), c.colour);
        // This field is 1 for solid and empty brushes alike, so it says nothing about whether
        // there is a fill.
        EXPECT_EQ(omb::record::u32(brush, 16), 1u);
        for (int i = 20; i < cmx::kBrushRecordSize; ++i) ASSERT_EQ(brush[i], 0) << "byte " << i;
    }
}

// ---- layers and groups ------------------------------------------------------

TEST(Layers, CreateLayerAddsALayerNamedLayerAndMakesItActive) {
    ShapeSession t(Layout::Fixed, ByteOrder::Little);
    ASSERT_EQ(cmx::createLayer(t.handle()), 1);
    ASSERT_EQ(cmx::createLayer(t.handle()), 1);
    const omb::Drawing& d = t.drawing();
    ASSERT_EQ(d.layers.size(), 2u);
    for (const omb::Layer& layer : d.layers) {
        EXPECT_EQ(layer.name, "Layer");
        EXPECT_EQ(layer.flag, 1u);
    }
    // The active layer is an index counted from 0, so after two calls the second layer is active.
    EXPECT_EQ(d.activeLayer, 1);
}

// The second call also answers 1, because an active layer is success and not an error. Callers can
// therefore ask for a layer before each object without piling up empty ones.
TEST(Layers, EnsureLayerCreatesOneOnlyWhenNoneIsActive) {
    ShapeSession t(Layout::Tagged, ByteOrder::Big);
    ASSERT_EQ(cmx::ensureLayer(t.handle()), 1);
    ASSERT_EQ(cmx::ensureLayer(t.handle()), 1);
    EXPECT_EQ(t.drawing().layers.size(), 1u);
    EXPECT_EQ(t.drawing().activeLayer, 0);
}

TEST(Groups, CreateGroupAddsAGroupNamedGroupToTheActiveLayer) {
    ShapeSession t(Layout::Tagged, ByteOrder::Little);
    ASSERT_EQ(cmx::createLayer(t.handle()), 1);
    ASSERT_EQ(cmx::createGroup(t.handle()), 1);
    // A group shows up twice in the drawing: in the group counter and as an item of its own that
    // refers to the layer active when it was made.
    const omb::Drawing& d = t.drawing();
    EXPECT_EQ(d.groups, 1);
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_EQ(d.items[0].kind, omb::ItemKind::Group);
    EXPECT_EQ(d.items[0].name, "Group");
    EXPECT_EQ(d.items[0].layer, 0);
}

class FixedLayerRecord : public testing::TestWithParam<ByteOrder> {};

// The limit of 13 follows from the record: two u16 and two u32 fields take 12 bytes, and the
// name's length comes after them. The data is all zeros, so no name is involved and the size alone
// decides.
TEST_P(FixedLayerRecord, LengthDecidesHowManyLayersTheHandlerAddsItself) {
    // The handler adds none below 13 bytes and one from 13 on; up to 15 bytes
    // it answers 2, which makes the interpreter add another.
    struct Case {
        int32_t size;
        int32_t result;
        size_t layers;
    } cases[] = {{-2, 2, 0}, {0, 2, 0},  {10, 2, 0}, {12, 2, 0}, {13, 2, 1},
                 {14, 2, 1}, {15, 2, 1}, {16, 1, 1}, {20, 1, 1}, {200, 1, 1}};
    for (const Case& c : cases) {
        ShapeSession t(Layout::Fixed, GetParam());
        // A negative size cannot be a buffer length, so the buffer is empty then, while the
        // handler below still gets the negative number itself.
        Bytes data = t.bytes().zeros(size_t(std::max(c.size, 0)));
        EXPECT_EQ(t.call(cmx::handleLayer, data, c.size), c.result) << "size " << c.size;
        EXPECT_EQ(t.drawing().layers.size(), c.layers) << "size " << c.size;
    }
}

// The last argument makes the test names. GoogleTest requires them to be unique within the suite
// and made of letters, digits or underscores, so a new parameter value needs a name of its own
// here.
INSTANTIATE_TEST_SUITE_P(Orders, FixedLayerRecord, testing::Values(ByteOrder::Little, ByteOrder::Big),
                         [](const auto& test) { return test.param == ByteOrder::Little ? "Little" : "Big"; });

// Unlike the fixed layout, the answer is 1 even for empty data and for a negative size, so the
// interpreter has no layer to add. The name falls back to the default when no tag 1 supplies one.
TEST(TaggedLayerRecord, EveryInstructionAddsOneActiveLayerWhateverItHolds) {
    ShapeSession t(Layout::Tagged, ByteOrder::Little);
    Bytes named = t.bytes();
    named.tag(1, t.bytes().u16(1).u16(2).u32(3).u32(4).u16(10).text("Background")).end();
    EXPECT_EQ(t.call(cmx::handleLayer, named), 1);
    EXPECT_EQ(t.call(cmx::handleLayer, t.bytes()), 1);
    EXPECT_EQ(t.call(cmx::handleLayer, t.bytes(), -2), 1);
    const omb::Drawing& d = t.drawing();
    ASSERT_EQ(d.layers.size(), 3u);
    EXPECT_EQ(d.layers[0].name, "Background");
    EXPECT_EQ(d.layers[1].name, "Layer");
    EXPECT_EQ(d.layers[2].name, "Layer");
    EXPECT_EQ(d.activeLayer, 2);
}

// The layer's name: after the record's two u16 and two u32 fields, a u16
// length and that many bytes, in either layout (tagged: inside tag 1).
class LayerNames : public testing::TestWithParam<LayoutOrder> {};

// The name is cut to 40 bytes. With 39 letters and two UTF-8 characters of two bytes, byte 40
// would be the first half of a character, so 39 bytes stay; with 38 letters the first character
// just fits. The bytes e4 f6 do not form valid UTF-8, so each counts as one character and e4 is
// kept as byte 40.
TEST_P(LayerNames, TheFileNameIsCarriedOverCutToTheFieldOnACharacterBoundary) {
    const std::string forty(40, 'x');
    struct Case {
        const char* what;
        std::string name;    // the bytes after the length field
        int32_t length;      // the length field; -1: the name's own length, -2: no length field
        std::string stored;  // the layer's name
    } cases[] = {
        {"a name", "Background", -1, "Background"},
        {"a name of 40 bytes", forty, -1, forty},
        {"longer than the field: 40 bytes kept", forty + "yz", -1, forty},
        {"code page bytes above 0x7f: one byte a character", forty.substr(1) + "\xe4\xf6", -1,
         forty.substr(1) + "\xe4"},
        {"UTF-8: no sequence cut in two", forty.substr(1) + "\xc3\xa4\xc3\xb6", -1, forty.substr(1)},
        {"UTF-8 whole up to the end of the field", forty.substr(2) + "\xc3\xa4\xc3\xb6", -1,
         forty.substr(2) + "\xc3\xa4"},
        {"a length past the record: cut at its end", "Shapes", 30, "Shapes"},
        {"a shorter length: only that many bytes", "Shapes", 3, "Sha"},
        {"a zero byte ends the name", std::string("Ab\0cd", 5), -1, "Ab"},
        {"empty", "", 0, "Layer"},
        {"a zero byte first", std::string("\0Ab", 3), -1, "Layer"},
        {"no length field", "", -2, "Layer"},
    };
    auto [layout, order] = GetParam();
    for (const Case& c : cases) {
        ShapeSession t(layout, order);
        Bytes record = t.bytes();
        record.u16(1).u16(1).u32(0).u32(3);
        // The name's bytes are written in full whatever the length field says. That lets the field
        // claim 30 bytes for a name of 6, or only 3 of them.
        if (c.length != -2) record.u16(uint16_t(c.length == -1 ? c.name.size() : size_t(c.length))).text(c.name);
        Bytes data = t.bytes();
        // In the fixed layout the case without a length field gets four zero bytes. They bring the
        // record to 12 + 4 = 16 bytes, and the first two of them read as a name length of 0.
        if (layout == Layout::Tagged)
            data.tag(1, record).end();
        else
            data.append(record).zeros(c.length == -2 ? 4 : 0);  // long enough for a layer of its own
        // Either answer for success will do here. The empty name makes a fixed record of 14 bytes,
        // which answers 2; the other fixed records have at least 16 bytes and answer 1. The
        // handler adds one layer in both situations.
        ASSERT_GE(t.call(cmx::handleLayer, data), 1) << c.what;
        ASSERT_EQ(t.drawing().layers.size(), 1u) << c.what;
        EXPECT_EQ(t.drawing().layers[0].name, c.stored) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(All, LayerNames, testing::ValuesIn(allLayoutsAndOrders()),
                         [](const auto& test) { return layoutOrderName(test.param); });

// A tag's size counts its own header of 3 bytes, the tag byte and the u16 size. So 3 + 14 + 2
// covers the header, the 12 bytes of fields with the 2 of the length, and two bytes of the name,
// although the length field says 6.
TEST(TaggedLayerRecord, OnlyATagOneHoldsTheNameAndItsSizeCutsIt) {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        ShapeSession t(Layout::Tagged, order);
        Bytes record = t.bytes();
        record.u16(1).u16(1).u32(0).u32(3).u16(6).text("Shapes");
        EXPECT_EQ(t.call(cmx::handleLayer, t.bytes().tag(2, record).end()), 1);
        // A tag size shorter than the record cuts the name at the tag's end.
        EXPECT_EQ(t.call(cmx::handleLayer, t.bytes().tagWithSize(1, uint16_t(3 + 14 + 2), record).end()), 1);
        ASSERT_EQ(t.drawing().layers.size(), 2u);
        EXPECT_EQ(t.drawing().layers[0].name, "Layer");
        EXPECT_EQ(t.drawing().layers[1].name, "Sh");
    }
}

TEST(FixedLayerNames, RecordsEndingInTheNameStillAnswerTwo) {
    // 14 bytes: the length and no name; 15 bytes: one byte of it. Both answer
    // 2, as every record up to 15 bytes does.
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        for (int32_t size : {14, 15}) {
            ShapeSession t(Layout::Fixed, order);
            Bytes data = t.bytes();
            // The buffer holds 15 bytes for both sizes; a size of 14 only tells the handler to
            // stop before the S. The length field claims 6 bytes, so the end of the record has to
            // cut the name.
            data.u16(1).u16(1).u32(0).u32(3).u16(6).text("S");
            EXPECT_EQ(t.call(cmx::handleLayer, data, size), 2) << size;
            ASSERT_EQ(t.drawing().layers.size(), 1u) << size;
            EXPECT_EQ(t.drawing().layers[0].name, size == 14 ? "Layer" : "S") << size;
        }
    }
}

class TaggedGroupRecord : public testing::TestWithParam<ByteOrder> {};

// Only a leading tag 1 makes a group, and its size then decides the answer: 30 is the 3 bytes of
// header and the 27 bytes that the fixed layout asks for. Size 0x8000 is -32768 as a signed 16-bit
// number, below 30, so it answers 2. With another first byte or no data there is nothing to add
// and the answer is 1.
TEST_P(TaggedGroupRecord, FirstTagAndItsSizeDecideGroupAndResult) {
    struct Case {
        const char* what;
        std::vector<uint8_t> head;  // tag byte and, when present, the size in file order below
        int32_t tagSize;            // -1: no size field
        int32_t result;
        int groups;
    } cases[] = {
        {"first byte 2", {2}, 40, 1, 0},
        {"end tag first", {255}, -1, 1, 0},
        {"no data", {}, -1, 1, 0},
        {"tag 1 of size 29", {1}, 29, 2, 1},
        {"tag 1 of size 30", {1}, 30, 1, 1},
        {"tag 1 of size 0x8000, negative as 16 bits", {1}, 0x8000, 2, 1},
        {"tag 1 whose size is cut off", {1}, -1, 2, 1},
    };
    for (const Case& c : cases) {
        ShapeSession t(Layout::Tagged, GetParam());
        Bytes data = t.bytes();
        for (uint8_t b : c.head) data.u8(b);
        // The same 27 bytes follow whatever size is written, so a change in the answer comes from
        // the size field and not from the amount of data.
        if (c.tagSize >= 0) data.u16(uint16_t(c.tagSize)).zeros(27);
        EXPECT_EQ(t.call(cmx::handleGroup, data), c.result) << c.what;
        EXPECT_EQ(t.drawing().groups, c.groups) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, TaggedGroupRecord, testing::Values(ByteOrder::Little, ByteOrder::Big),
                         [](const auto& test) { return test.param == ByteOrder::Little ? "Little" : "Big"; });

// The size affects only the answer, not the group: even an empty record or a negative size adds
// one. In the tagged layout, by contrast, empty data adds none.
TEST(FixedGroupRecord, AlwaysAddsTheGroupAndAnswersTwoBelow27Bytes) {
    struct Case {
        int32_t size;
        int32_t result;
    } cases[] = {{-2, 2}, {0, 2}, {26, 2}, {27, 1}, {40, 1}};
    for (const Case& c : cases) {
        ShapeSession t(Layout::Fixed, ByteOrder::Big);
        Bytes data = t.bytes().zeros(size_t(std::max(c.size, 0)));
        EXPECT_EQ(t.call(cmx::handleGroup, data, c.size), c.result) << "size " << c.size;
        EXPECT_EQ(t.drawing().groups, 1) << "size " << c.size;
    }
}

// ---- rectangles and ellipses ------------------------------------------------

class ShapeRecords : public testing::TestWithParam<LayoutOrder> {
protected:
    Layout layout() const { return std::get<0>(GetParam()); }
    ByteOrder order() const { return std::get<1>(GetParam()); }

    // Instruction data: attributes with mask 0, then the geometry and the
    // fields after it that are not read (filled with 0x55 to show they are not).
    Bytes rectangle(int32_t cx, int32_t cy, int32_t w, int32_t h, int32_t rotation = 0) const {
        // The fixed record stores 16-bit values and has no rotation, so cases shared by both
        // layouts must fit in an int16, and a rotation passed here is dropped. After the attribute
        // byte it has 8 + 3 = 11 bytes, the shortest length the handler accepts.
        Bytes b(order());
        if (layout() == Layout::Fixed)
            return b.u8(0).i16(int16_t(cx)).i16(int16_t(cy)).i16(int16_t(w)).i16(int16_t(h)).u16(0x5555).u8(0x55);
        Bytes g(order());
        // Four coordinates and the unread u32 take 20 bytes, which puts the rotation at offset 20.
        g.i32(cx).i32(cy).i32(w).i32(h).u32(0x55555555).i32(rotation).zeros(16);
        return b.tag(1, Bytes(order()).u8(0)).tag(2, g).end();
    }
    Bytes ellipse(int32_t cx, int32_t cy, int32_t dx, int32_t dy, int32_t rotation = 0) const {
        // The fixed ellipse has 8 + 5 = 13 bytes after its attributes, two more than the rectangle
        // and again the shortest accepted length.
        Bytes b(order());
        if (layout() == Layout::Fixed)
            return b.u8(0)
                .i16(int16_t(cx))
                .i16(int16_t(cy))
                .i16(int16_t(dx))
                .i16(int16_t(dy))
                .u16(0x5555)
                .u16(0x5555)
                .u8(0x55);
        Bytes g(order());
        // There are two unread u32 fields here instead of one, so the rotation stands at offset
        // 24, not 20 as for the rectangle.
        g.i32(cx).i32(cy).i32(dx).i32(dy).u32(0x55555555).u32(0x55555555).i32(rotation).u8(0x55).zeros(16);
        return b.tag(1, Bytes(order()).u8(0)).tag(2, g).end();
    }
};

// The half is taken in integers first, then added to the centre, and the corner is scaled last.
// For centre 100, width 5 and scale 2.5 the half is 2 and the corners are 98 and 102, so 245 and
// 255; scaling before halving would give 243.75 and 256.25. A width of 1 has half 0, so both
// corners fall together and the rectangle is still added.
TEST_P(ShapeRecords, RectangleCornersComeFromCentreAndHalvesTruncatedTowardZero) {
    struct Case {
        int32_t cx, cy, w, h;
        double scale;
        double x1, y1, x2, y2;
    } cases[] = {
        {100, 50, 5, 4, 1.0, 98, 48, 102, 52},  // the odd width loses one unit
        {100, 50, 5, 4, 2.5, 245, 120, 255, 130},
        {-10, -20, -7, 3, 1.0, -7, -21, -13, -19},  // a negative width swaps the corners
        {0, 0, 1, 1, 0.5, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ShapeSession t(layout(), order(), c.scale);
        ASSERT_EQ(t.call(cmx::handleRectangle, rectangle(c.cx, c.cy, c.w, c.h)), 1);
        const omb::Drawing& d = t.drawing();
        ASSERT_EQ(d.items.size(), 1u);
        const omb::Item& item = d.items[0];
        EXPECT_EQ(item.kind, omb::ItemKind::Rectangle);
        EXPECT_EQ(item.type, 3u);
        ASSERT_EQ(item.points.size(), 2u);
        EXPECT_EQ(item.points[0].x, c.x1);
        EXPECT_EQ(item.points[0].y, c.y1);
        EXPECT_EQ(item.points[1].x, c.x2);
        EXPECT_EQ(item.points[1].y, c.y2);
        EXPECT_FALSE(item.rotated);
    }
}

// The radius is halved before it is scaled: diameter 7 at scale 2 gives 3 and then 6, not 7. A
// negative diameter keeps its sign, so -9 gives -4, and a diameter of 1 gives a radius of 0
// without the ellipse being refused.
TEST_P(ShapeRecords, EllipseRadiiAreHalfTheDiametersTruncatedTowardZero) {
    struct Case {
        int32_t cx, cy, dx, dy;
        double scale;
        double rx, ry;
    } cases[] = {{10, 20, 7, 6, 1.0, 3, 3}, {10, 20, 7, 6, 2.0, 6, 6}, {0, 0, -9, 1, 1.0, -4, 0}};
    for (const Case& c : cases) {
        ShapeSession t(layout(), order(), c.scale);
        ASSERT_EQ(t.call(cmx::handleEllipse, ellipse(c.cx, c.cy, c.dx, c.dy)), 1);
        const omb::Drawing& d = t.drawing();
        ASSERT_EQ(d.items.size(), 1u);
        const omb::Item& item = d.items[0];
        EXPECT_EQ(item.kind, omb::ItemKind::Ellipse);
        EXPECT_EQ(item.type, 7u);
        ASSERT_EQ(item.points.size(), 1u);
        EXPECT_EQ(item.points[0].x, c.cx * c.scale);
        EXPECT_EQ(item.points[0].y, c.cy * c.scale);
        EXPECT_EQ(item.radii.x, c.rx);
        EXPECT_EQ(item.radii.y, c.ry);
    }
}

TEST_P(ShapeRecords, ShapesGoToAFreshLayerWhenNoneIsActiveWithPenAndBrushOfTheState) {
    ShapeSession t(layout(), order());
    ASSERT_EQ(t.call(cmx::handleRectangle, rectangle(0, 0, 10, 10)), 1);
    ASSERT_EQ(t.call(cmx::handleEllipse, ellipse(0, 0, 10, 10)), 1);
    const omb::Drawing& d = t.drawing();
    // The rectangle finds no active layer and creates one; the ellipse must find that layer and
    // reuse it. Two layers here would mean that each shape makes its own.
    ASSERT_EQ(d.layers.size(), 1u);
    EXPECT_EQ(d.layers[0].name, "Layer");
    ASSERT_EQ(d.items.size(), 2u);
    for (const omb::Item& item : d.items) {
        EXPECT_EQ(item.layer, 0);
        // Attributes with mask 0 leave no fill and no outline.
        EXPECT_EQ(item.pen.style, 5u);
        EXPECT_EQ(item.brush.style, 1u);
        EXPECT_EQ(item.brush.flag, 1u);
    }
}

// Only the layout of the parameter matters to this test, since it builds a session for each byte
// order itself.
TEST_P(ShapeRecords, BothByteOrdersStoreTheSameShapes) {
    ShapeSession little(layout(), ByteOrder::Little, 0.75);
    ShapeSession big(layout(), ByteOrder::Big, 0.75);
    // The same values, each written in its session's byte order.
    auto draw = [&](ShapeSession& t) {
        Bytes r(t.order()), e(t.order());
        // The fixed ellipse sits at the limits of an int16. The tagged one is centred at 70000 and
        // -70000, which do not fit in 16 bits, so a reader that takes too few bytes or extends the
        // sign wrongly gives different shapes.
        if (layout() == Layout::Fixed) {
            r.u8(0).i16(-300).i16(1200).i16(77).i16(-31).zeros(3);
            e.u8(0).i16(32767).i16(-32768).i16(513).i16(258).zeros(5);
        } else {
            r.tag(1, Bytes(t.order()).u8(0))
                .tag(2, Bytes(t.order()).i32(-300).i32(1200).i32(77).i32(-31).zeros(4).i32(45000000).zeros(16));
            e.tag(1, Bytes(t.order()).u8(0))
                .tag(2, Bytes(t.order()).i32(70000).i32(-70000).i32(513).i32(258).zeros(8).i32(-1).zeros(17));
        }
        // An ASSERT inside a lambda leaves only the lambda, not the test. The checks of the item
        // counts after both calls stop the test before it indexes items that were not drawn.
        ASSERT_EQ(t.call(cmx::handleRectangle, r), 1);
        ASSERT_EQ(t.call(cmx::handleEllipse, e), 1);
    };
    draw(little);
    draw(big);
    const omb::Drawing& a = little.drawing();
    const omb::Drawing& b = big.drawing();
    ASSERT_EQ(a.items.size(), 2u);
    ASSERT_EQ(b.items.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(a.items[i].points.size(), b.items[i].points.size());
        for (size_t k = 0; k < a.items[i].points.size(); ++k) {
            EXPECT_EQ(a.items[i].points[k].x, b.items[i].points[k].x);
            EXPECT_EQ(a.items[i].points[k].y, b.items[i].points[k].y);
        }
        EXPECT_EQ(a.items[i].radii.x, b.items[i].radii.x);
        EXPECT_EQ(a.items[i].radii.y, b.items[i].radii.y);
        EXPECT_EQ(a.items[i].rotated, b.items[i].rotated);
        EXPECT_EQ(a.items[i].rotation, b.items[i].rotation);
    }
    // Equal results could still be equally wrong, so two values are checked against numbers: width
    // 77 has half 38, and diameter 513 has radius 256, each scaled by 0.75 afterwards.
    EXPECT_EQ(a.items[0].points[0].x, (-300 - 38) * 0.75);
    EXPECT_EQ(a.items[1].radii.x, 256 * 0.75);
}

INSTANTIATE_TEST_SUITE_P(All, ShapeRecords, testing::ValuesIn(allLayoutsAndOrders()),
                         [](const auto& test) { return layoutOrderName(test.param); });

class FixedShapes : public testing::TestWithParam<ByteOrder> {};

// The limits include the trailing bytes whose values are not used: 8 bytes of coordinates and 3
// more for the rectangle, 5 more for the ellipse. A record that holds all four coordinates but
// lacks one of those bytes is still too short.
TEST_P(FixedShapes, ShortGeometryAnswersTwoAndDrawsNothing) {
    struct Case {
        ShapeHandler handler;
        int32_t bytesAfterAttributes;
        int32_t result;
        size_t items;
    } cases[] = {{cmx::handleRectangle, 10, 2, 0}, {cmx::handleRectangle, 11, 1, 1}, {cmx::handleEllipse, 12, 2, 0},
                 {cmx::handleEllipse, 13, 1, 1},   {cmx::handleRectangle, 0, 2, 0},  {cmx::handleEllipse, -1, 2, 0}};
    for (const Case& c : cases) {
        ShapeSession t(Layout::Fixed, GetParam());
        // The buffer has 17 bytes in each case and the size passed to the handler limits what it
        // may use. With -1 after the attributes the size is 0, so even the attribute byte is
        // outside the record.
        Bytes data = t.bytes().u8(0).i16(10).i16(10).i16(4).i16(4).zeros(8);
        int32_t size = 1 + c.bytesAfterAttributes;
        EXPECT_EQ(t.call(c.handler, data, size), c.result) << "after attributes " << c.bytesAfterAttributes;
        EXPECT_EQ(t.drawing().items.size(), c.items) << "after attributes " << c.bytesAfterAttributes;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, FixedShapes, testing::Values(ByteOrder::Little, ByteOrder::Big),
                         [](const auto& test) { return test.param == ByteOrder::Little ? "Little" : "Big"; });

class TaggedShapes : public testing::TestWithParam<ByteOrder> {
protected:
    Bytes b() const { return Bytes(GetParam()); }
    // A tag 1 holding mask 0, the smallest attributes record. The shapes drawn after it have
    // neither fill nor outline, which leaves the tests to geometry alone.
    Bytes attributes() const { return b().tag(1, b().u8(0)); }
};

// The number is passed on as it stands in the file, without a change of unit or sign: 90 becomes
// 90.0 and -45000 becomes -45000.0. With 0 the object is not marked as rotated at all.
TEST_P(TaggedShapes, RotationOtherThanZeroTurnsTheAddedObject) {
    ShapeSession t(Layout::Tagged, GetParam());
    // Rectangle: rotation at data offset 20. Ellipse: at 24; its 20 is not read.
    Bytes rect0 = attributes().tag(2, b().i32(0).i32(0).i32(4).i32(4).i32(7).i32(0).zeros(16)).end();
    Bytes rect90 = attributes().tag(2, b().i32(0).i32(0).i32(4).i32(4).i32(7).i32(90).zeros(16)).end();
    Bytes ell = attributes().tag(2, b().i32(0).i32(0).i32(4).i32(4).i32(7).i32(8).i32(-45000).zeros(17)).end();
    // The 8 stands at offset 20, where a rectangle has its rotation. If the ellipse read its
    // rotation from there, this object would be turned.
    Bytes ell0 = attributes().tag(2, b().i32(0).i32(0).i32(4).i32(4).i32(7).i32(8).i32(0).zeros(17)).end();
    ASSERT_EQ(t.call(cmx::handleRectangle, rect0), 1);
    ASSERT_EQ(t.call(cmx::handleRectangle, rect90), 1);
    ASSERT_EQ(t.call(cmx::handleEllipse, ell), 1);
    ASSERT_EQ(t.call(cmx::handleEllipse, ell0), 1);
    const omb::Drawing& d = t.drawing();
    ASSERT_EQ(d.items.size(), 4u);
    EXPECT_FALSE(d.items[0].rotated);
    EXPECT_TRUE(d.items[1].rotated);
    EXPECT_EQ(d.items[1].rotation, 90.0);
    // The rotation is requested without a centre, so the drawing records that none was given.
    EXPECT_FALSE(d.items[1].hasCentre);
    EXPECT_TRUE(d.items[2].rotated);
    EXPECT_EQ(d.items[2].rotation, -45000.0);
    EXPECT_FALSE(d.items[3].rotated);
}

// The shortest geometry ends with the rotation: offset 20 plus 4 bytes is 24 for the rectangle,
// offset 24 plus 4 is 28 for the ellipse. One byte less skips that tag alone; the tag after it is
// still drawn and the answer stays 1.
TEST_P(TaggedShapes, GeometryTagTooShortForTheRotationDrawsNothingAndTheWalkGoesOn) {
    ShapeSession t(Layout::Tagged, GetParam());
    Bytes data = attributes()
                     .tag(2, b().i32(1).i32(2).i32(3).i32(4).zeros(7))  // 23 bytes: no rotation
                     .tag(2, b().i32(5).i32(6).i32(8).i32(8).zeros(8))  // 24 bytes: drawn
                     .end();
    EXPECT_EQ(t.call(cmx::handleRectangle, data), 1);
    Bytes ellData = attributes()
                        .tag(2, b().i32(1).i32(2).i32(3).i32(4).zeros(11))  // 27 bytes: no rotation
                        .tag(2, b().i32(9).i32(9).i32(2).i32(2).zeros(12))  // 28 bytes: drawn
                        .end();
    EXPECT_EQ(t.call(cmx::handleEllipse, ellData), 1);
    const omb::Drawing& d = t.drawing();
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].points[0].x, 1.0);  // 5 - 4
    EXPECT_EQ(d.items[1].points[0].x, 9.0);
}

TEST_P(TaggedShapes, WalkStepsOverStrayBytesAndEndsExactlyAtTheEndTag) {
    ShapeSession t(Layout::Tagged, GetParam());
    // The bytes 7, 0 and 9 are not known tags and are stepped over one at a time. Reading a size
    // after them would take bytes of the following tag for a length and lose the geometry.
    Bytes data = b().u8(7).u8(0).append(attributes()).u8(9).tag(2, b().i32(0).i32(0).i32(2).i32(2).zeros(24)).end();
    EXPECT_EQ(t.call(cmx::handleEllipse, data), 1);
    EXPECT_EQ(t.drawing().items.size(), 1u);
}

TEST_P(TaggedShapes, BrokenTagsNeverMakeTheWalkReadOutsideItsData) {
    // Each case must end without a read past the data (the sanitizers watch)
    // and answer 1; `items` is how many objects it still draws.
    struct Case {
        const char* what;
        Bytes data;
        size_t items;
    };
    // These 40 bytes are enough for the 24 a rectangle needs and the 28 an ellipse needs, so both
    // handlers can share the cases.
    Bytes full = b().i32(0).i32(0).i32(2).i32(2).zeros(24);
    std::vector<Case> cases;
    // A size counts the 3 bytes of its header, so a value below 3 cannot lead to a next tag. The
    // walk stops there, even though a tag that could be drawn follows.
    cases.push_back({"size below the header ends the walk", b().tagWithSize(2, 2, b()).tag(2, full), 0});
    cases.push_back({"size 0 ends the walk", b().tagWithSize(1, 0, b()).tag(2, full), 0});
    // A size of 3 is the header alone. It is the smallest size that moves the walk forward, so the
    // next tag is reached and drawn.
    cases.push_back({"size 3: empty tag, walk goes on", b().tagWithSize(2, 3, b()).tag(2, full), 1});
    // What counts is whether the needed fields lie inside the data, not whether the tag's claimed
    // end does. All 40 bytes are present here, so the shape is drawn; in the next case only 8 are,
    // and it is not.
    cases.push_back({"geometry tag running past the data, its fields present", b().tagWithSize(2, 400, full), 1});
    cases.push_back(
        {"geometry tag running past the data, fields cut off", b().tagWithSize(2, 400, b().i32(1).i32(2)), 0});
    cases.push_back({"attributes tag running past the data", b().tagWithSize(1, 60000, b().u8(0).u8(1)), 0});
    cases.push_back({"tag header cut off", b().tag(2, full).u8(2).u8(0), 1});
    cases.push_back({"only a tag byte", b().u8(1), 0});
    // The size is taken as unsigned here: 65535 is a tag running past the data, whose fields are
    // present. Read as -1 it would fall below the header and end the walk with nothing drawn. The
    // size of a group's tag differs in this, as 0x8000 counts as negative there.
    cases.push_back({"size 0xFFFF", b().tagWithSize(2, 0xFFFF, full), 1});
    for (const Case& c : cases) {
        for (ShapeHandler handler : {cmx::handleRectangle, cmx::handleEllipse}) {
            ShapeSession t(Layout::Tagged, GetParam());
            EXPECT_EQ(t.call(handler, c.data), 1) << c.what;
            EXPECT_EQ(t.drawing().items.size(), c.items) << c.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, TaggedShapes, testing::Values(ByteOrder::Little, ByteOrder::Big),
                         [](const auto& test) { return test.param == ByteOrder::Little ? "Little" : "Big"; });

TEST(ShapeEmitters, DescriptionsCarryTheStatesPenAndBrush) {
    ShapeSession t(Layout::Fixed, ByteOrder::Little);
    GraphicState s = zeroState();
    s.hasFill = 1;
    s.hasOutline = 1;
    s.dashed = 1;
    s.penWidth = 100;
    s.penAspect = 100;
    s.fillRed = 0xE3;
    s.fillBlue = 0x16;
    s.lineRed = 0x1B;
    s.lineGreen = 0x19;
    s.lineBlue = 0x18;
    // The two emitters take different geometry. The rectangle gets its corners ready made, so its
    // second x is 3 x 2 = 6, while the ellipse gets its centre and two diameters and halves them
    // itself. The halving of a rectangle's width therefore has to happen before this call.
    ASSERT_EQ(cmx::emitRectangle(t.handle(), 1, 2, 3, 4, 0, s, 2.0), 1);
    ASSERT_EQ(cmx::emitEllipse(t.handle(), 1, 2, 3, 4, 10, s, 2.0), 1);
    const omb::Drawing& d = t.drawing();
    ASSERT_EQ(d.items.size(), 2u);
    for (const omb::Item& item : d.items) {
        EXPECT_EQ(item.pen.style, 3u);
        EXPECT_EQ(item.pen.width, 79);  // ceil(100 x 0.3937 x 2)
        EXPECT_EQ(item.pen.aspectWidth, 79);
        // Blue 0x18, green 0x19 and red 0x1B from the top byte down. In the brush colour below,
        // the green that was not set leaves a zero byte between 0x16 and 0xE3.
        EXPECT_EQ(item.pen.color, 0x0018191Bu);
        EXPECT_EQ(item.brush.style, 0u);
        EXPECT_EQ(item.brush.color, 0x001600E3u);
    }
    EXPECT_EQ(d.items[0].points[1].x, 6.0);
    EXPECT_EQ(d.items[1].radii.x, 2.0);  // 3 / 2 = 1, times 2
    EXPECT_EQ(d.items[1].radii.y, 4.0);
    EXPECT_TRUE(d.items[1].rotated);
    EXPECT_EQ(d.items[1].rotation, 10.0);
}

// Signed overflow is undefined in C++, so the corner sums have to be formed modulo 2^32. Each
// int32 has an exact double, which allows the results to be compared for equality.
TEST(ShapeEmitters, ExtremeCoordinatesWrapInsteadOfOverflowing) {
    ShapeSession t(Layout::Tagged, ByteOrder::Little);
    // With 16 + 8 = 24 bytes the geometry is just long enough for its zero rotation. There is
    // neither an attributes tag nor an end tag: the shape is drawn without them, and the end of
    // the data ends the walk.
    Bytes data = Bytes().tag(2, Bytes().i32(INT32_MAX).i32(INT32_MIN).i32(-4).i32(4).zeros(8));
    ASSERT_EQ(t.call(cmx::handleRectangle, data), 1);
    const omb::Drawing& d = t.drawing();
    ASSERT_EQ(d.items.size(), 1u);
    // Centre INT32_MAX, width -4: INT32_MAX + 2 wraps to INT32_MIN + 1.
    EXPECT_EQ(d.items[0].points[0].x, double(INT32_MIN + 1));
    // The half of -4 is -2. Adding it to the centre stays in range, so only the first corner
    // wraps.
    EXPECT_EQ(d.items[0].points[1].x, double(INT32_MAX - 2));
    // Centre INT32_MIN, height 4: INT32_MIN - 2 wraps to INT32_MAX - 1.
    EXPECT_EQ(d.items[0].points[0].y, double(INT32_MAX - 1));
    EXPECT_EQ(d.items[0].points[1].y, double(INT32_MIN + 2));
}

}  // namespace

namespace {

// ---- the library's refusals -------------------------------------------------

class LibraryRefusals : public testing::TestWithParam<LayoutOrder> {};

TEST_P(LibraryRefusals, EveryHandlerPassesTheLibrarysAnswerUpAndKeepsNothing) {
    // A handle the library holds no drawing for refuses every layer, group
    // and object with 0.
    Layout layout = std::get<0>(GetParam());
    ByteOrder order = std::get<1>(GetParam());
    Bytes b(order);
    Bytes curve = layout == Layout::Fixed
                      ? Bytes(order).u8(0).i16(2).i16(1).i16(2).i16(3).i16(4).u8(0).u8(0x48)
                      : Bytes(order).tag(2, Bytes(order).i16(2).i32(1).i32(2).i32(3).i32(4).u8(0).u8(0x48));
    // Both forms are long enough to be drawn, so an answer of 0 can come only from the library and
    // not from a short record. The tagged form also asks for a rotation of 90, so a refused object
    // must not be hidden by the step that turns it.
    Bytes rect = layout == Layout::Fixed ? Bytes(order).u8(0).zeros(11)
                                         : Bytes(order).tag(2, Bytes(order).zeros(20).i32(90).zeros(16));
    Bytes ell = layout == Layout::Fixed ? Bytes(order).u8(0).zeros(13)
                                        : Bytes(order).tag(2, Bytes(order).zeros(24).i32(90).zeros(17));
    // The handlers are run with records that succeed on a live handle. The 14-byte layer would
    // answer 2 in the fixed layout, so 0 must take precedence over the size rule. The group's data
    // is 3 + 27 = 30 bytes, enough for the tagged limit of 30 and the fixed one of 27.
    struct Case {
        const char* what;
        ShapeHandler handler;
        Bytes data;
    } cases[] = {
        {"layer, full record", cmx::handleLayer, Bytes(order).zeros(20)},
        {"layer, record ending in its last field", cmx::handleLayer, Bytes(order).zeros(14)},
        {"group", cmx::handleGroup, Bytes(order).tag(1, Bytes(order).zeros(27))},
        {"poly-curve", cmx::handlePolyCurve, curve},
        {"rectangle", cmx::handleRectangle, rect},
        {"ellipse", cmx::handleEllipse, ell},
    };
    for (const Case& c : cases) {
        ShapeSession t(layout, order);
        // Freeing the drawing behind the session's handle is what makes the library refuse the
        // calls that follow.
        vectorFree(t.handle());
        // Counted after the drawing is freed, so its own blocks do not enter the comparison. An
        // equal count after the call means that the handler released whatever it allocated before
        // the refusal.
        int32_t before = kernelLiveBlocks();
        EXPECT_EQ(t.call(c.handler, c.data), 0) << c.what;
        EXPECT_EQ(kernelLiveBlocks(), before) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(All, LibraryRefusals, testing::ValuesIn(allLayoutsAndOrders()),
                         [](const auto& test) { return layoutOrderName(test.param); });

}  // namespace
