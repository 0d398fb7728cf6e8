// SPDX-License-Identifier: MIT
// Poly-curves: the point list of instruction 67 in both layouts and byte
// orders, the point types and the brush of closed figures, and every way the
// point data can be short, broken or refused memory.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <cmxfilter/ombkernel.h>
#include "module/shapes/layers.h"
#include "module/shapes/polycurve.h"
#include "support/shapes_session.h"

namespace {

using namespace cmxtest;
using cmx::CurvePoint;
using cmx::GraphicState;

// One point as the tests write it. Coordinates are kept at 32 bits for the tagged layout and cut
// to 16 when the fixed layout is written.
struct Node {
    int32_t x, y;
    uint8_t kind;
};

// Clearing the whole struct first leaves the outline off and all fields not set here at zero. The
// fill bytes 0xE3, 0x00, 0x16 reappear as brush colour 0x001600E3, with blue high and red low.
GraphicState filledState() {
    GraphicState s;
    std::memset(&s, 0, sizeof s);
    s.hasFill = 1;
    s.fillRed = 0xE3;
    s.fillGreen = 0x00;
    s.fillBlue = 0x16;
    return s;
}

// The point list of one curve: count, the coordinate pairs and the kinds, in
// the layout's widths. `pairs` and `kinds` may hold fewer than `count`.
Bytes pointList(Layout layout, ByteOrder order, int16_t count, const std::vector<Node>& pairs, size_t kinds) {
    Bytes b(order);
    // The count is written as given and not checked against `pairs`, which is how tests make lists
    // that claim more points than they hold, or a negative number of them.
    b.i16(count);
    for (const Node& n : pairs) {
        if (layout == Layout::Fixed)
            b.i16(int16_t(n.x)).i16(int16_t(n.y));
        else
            b.i32(n.x).i32(n.y);
    }
    // The kinds follow as a block after all the coordinates, not point by point. Four full points
    // therefore take 2 + 16 + 4 = 22 bytes in the fixed layout and 2 + 32 + 4 = 38 in the tagged
    // one.
    for (size_t i = 0; i < kinds && i < pairs.size(); ++i) b.u8(pairs[i].kind);
    return b;
}

// Instruction data: attributes with mask 0, then the point list.
Bytes curveData(Layout layout, ByteOrder order, const Bytes& list) {
    Bytes b(order);
    // In the fixed layout the list directly follows the single mask byte. The tagged layout wraps
    // the attributes in tag 1 and the points in tag 2, then closes with an end marker.
    if (layout == Layout::Fixed) return b.u8(0).append(list);
    return b.tag(1, Bytes(order).u8(0)).tag(2, list).end();
}

// The well-formed form: the count matches the nodes, and all coordinates and kinds are present.
Bytes curveData(Layout layout, ByteOrder order, const std::vector<Node>& nodes) {
    return curveData(layout, order, pointList(layout, order, int16_t(nodes.size()), nodes, nodes.size()));
}

// Runs its tests once per combination of layout and byte order, and checks after each that no
// kernel memory block was left allocated.
class PolyCurves : public testing::TestWithParam<LayoutOrder> {
protected:
    Layout layout() const { return std::get<0>(GetParam()); }
    ByteOrder order() const { return std::get<1>(GetParam()); }
    void SetUp() override { liveBefore_ = kernelLiveBlocks(); }
    void TearDown() override {
        // Turns off any refusal still armed, since a failed ASSERT can leave a test before it does
        // so itself, and the setting would then reach into the next test.
        kernelFailAllocation(0);
        // Sessions are locals of the test body, so they are already destroyed here and their
        // blocks no longer count.
        EXPECT_EQ(kernelLiveBlocks(), liveBefore_) << "blocks left behind";
    }

private:
    int32_t liveBefore_ = 0;
};

TEST_P(PolyCurves, ClosedFigureGivesScaledPointsAndPointTypes) {
    ShapeSession t(layout(), order(), 0.5);
    // The 0x40 bit makes a line, type 2, and 0x08 closes the figure, which adds 1: the last
    // point's 0x48 gives 3. The first point has neither and becomes a move, type 6.
    std::vector<Node> square = {{0, 0, 0x00}, {100, 0, 0x40}, {100, -60, 0x40}, {0, -60, 0x48}};
    ASSERT_EQ(t.call(cmx::handlePolyCurve, curveData(layout(), order(), square)), 1);
    const omb::Drawing& d = t.drawing();
    ASSERT_EQ(d.layers.size(), 1u);
    EXPECT_EQ(d.layers[0].name, "Layer");
    ASSERT_EQ(d.items.size(), 1u);
    const omb::Item& curve = d.items[0];
    EXPECT_EQ(curve.kind, omb::ItemKind::PolyCurve);
    EXPECT_EQ(curve.type, 13u);
    EXPECT_EQ(curve.layer, 0);
    ASSERT_EQ(curve.points.size(), 4u);
    for (size_t i = 0; i < square.size(); ++i) {
        // Exact comparison is fine because halving loses nothing in a double: (100, -60) becomes
        // (50, -30).
        EXPECT_EQ(curve.points[i].x, square[i].x * 0.5);
        EXPECT_EQ(curve.points[i].y, square[i].y * 0.5);
    }
    EXPECT_EQ(curve.pointTypes, (std::vector<uint8_t>{6, 2, 2, 3}));
    // Mask 0 leaves no fill: closing the figure rebuilds a hollow brush.
    EXPECT_EQ(curve.brush.style, 1u);
    // With mask 0 the pen comes out as style 5. A state with `hasOutline` set gives style 0
    // instead, as the emitter test further down checks.
    EXPECT_EQ(curve.pen.style, 5u);
}

TEST_P(PolyCurves, NegativeCountIsABadFormatAndAddsNothing) {
    for (int16_t count : {int16_t(-1), int16_t(-32768)}) {
        ShapeSession t(layout(), order());
        // The list holds one complete point, so the negative count is its one fault. The two
        // values are the ends of the negative 16-bit range.
        Bytes list = pointList(layout(), order(), count, {{1, 1, 0}}, 1);
        EXPECT_EQ(t.call(cmx::handlePolyCurve, curveData(layout(), order(), list)), -9) << count;
        EXPECT_TRUE(t.drawing().items.empty());
        // A layer appears with the first curve that is drawn, so the count has to be rejected
        // before a layer is made.
        EXPECT_TRUE(t.drawing().layers.empty());
    }
}

TEST_P(PolyCurves, MissingCoordinatesAndKindsAreZeroAndTheFullCountIsDrawn) {
    // Count 3, data ending right after the second point's y.
    ShapeSession t(layout(), order());
    // The last argument is 0, so the 0x40 kinds in these nodes are not written. All three points
    // then read as kind 0, a move, which is why the types below are 6 and not 2.
    Bytes list = pointList(layout(), order(), 3, {{10, 20, 0x40}, {30, 40, 0x40}}, 0);
    ASSERT_EQ(t.call(cmx::handlePolyCurve, curveData(layout(), order(), list)), 1);
    const omb::Drawing& d = t.drawing();
    ASSERT_EQ(d.items.size(), 1u);
    const omb::Item& curve = d.items[0];
    ASSERT_EQ(curve.points.size(), 3u);
    EXPECT_EQ(curve.points[1].y, 40.0);
    EXPECT_EQ(curve.points[2].x, 0.0);
    EXPECT_EQ(curve.points[2].y, 0.0);
    EXPECT_EQ(curve.pointTypes, (std::vector<uint8_t>{6, 6, 6}));
}

TEST_P(PolyCurves, KindsPresentForOnlySomePointsLeaveTheRestAsMoves) {
    ShapeSession t(layout(), order());
    // All three coordinate pairs are written but just two kinds. The third node's 0x40 stays out
    // of the data, so that point becomes a move, type 6, and not a line.
    Bytes list = pointList(layout(), order(), 3, {{1, 1, 0x40}, {2, 2, 0x48}, {3, 3, 0x40}}, 2);
    ASSERT_EQ(t.call(cmx::handlePolyCurve, curveData(layout(), order(), list)), 1);
    ASSERT_EQ(t.drawing().items.size(), 1u);
    EXPECT_EQ(t.drawing().items[0].pointTypes, (std::vector<uint8_t>{2, 3, 6}));
}

TEST_P(PolyCurves, HugeCountWithLittleDataGivesZeroPoints) {
    ShapeSession t(layout(), order());
    Bytes list(order());
    // 32767 is the largest count a signed 16-bit field can hold. The curve is still drawn at full
    // length, so the arrays are sized by the count and not by the data available.
    list.i16(32767).i16(0x0102);  // the count and two bytes
    ASSERT_EQ(t.call(cmx::handlePolyCurve, curveData(layout(), order(), list)), 1);
    const omb::Drawing& d = t.drawing();
    ASSERT_EQ(d.items.size(), 1u);
    const omb::Item& curve = d.items[0];
    ASSERT_EQ(curve.points.size(), 32767u);
    ASSERT_EQ(curve.pointTypes.size(), 32767u);
    // Starts at 1 because the two spare bytes belong to point 0, and what they mean there depends
    // on the layout.
    for (size_t i = 1; i < curve.points.size(); ++i) {
        ASSERT_EQ(curve.points[i].x, 0.0) << i;
        ASSERT_EQ(curve.points[i].y, 0.0) << i;
        ASSERT_EQ(curve.pointTypes[i], 6) << i;
    }
    if (layout() == Layout::Fixed) {
        EXPECT_EQ(curve.points[0].x, 0x0102);  // the two bytes are the first x
    } else {
        // Too few for a 32-bit x: they are taken as the first kinds.
        EXPECT_EQ(curve.points[0].x, 0.0);
    }
}

TEST_P(PolyCurves, ShortDataBeforeThePointList) {
    // Zero and negative sizes are themselves under test, so the marker for "use the real size" has
    // to be a value that no case passes.
    constexpr int32_t kWhole = INT32_MIN;  // the data's own size
    struct Case {
        const char* what;
        Bytes data;
        int32_t size;
    };
    Bytes b(order());
    std::vector<Case> cases;
    if (layout() == Layout::Fixed) {
        // 2: the data ends before the point list or right after its count.
        cases.push_back({"no data", b, 0});
        cases.push_back({"negative size", b, -2});
        cases.push_back({"attributes only", Bytes(order()).u8(0), kWhole});
        cases.push_back({"half a count", Bytes(order()).u8(0).u8(3), kWhole});
        cases.push_back({"count only", Bytes(order()).u8(0).i16(3), kWhole});
    } else {
        // Never 2 in the tagged layout: the walk just goes on.
        cases.push_back({"no data", b, 0});
        cases.push_back({"negative size", b, -2});
        // A stored tag size includes the 3-byte header, one byte of tag and two of size. The
        // count's two bytes make 5, an empty tag is 3 and half a count makes 4. None of these has
        // anything after a whole count, so no curve is drawn.
        cases.push_back({"point tag of size 5", Bytes(order()).tag(2, Bytes(order()).i16(3)).end(), kWhole});
        cases.push_back({"point tag of size 3", Bytes(order()).tag(2, Bytes(order())).end(), kWhole});
        cases.push_back({"point tag of size 4", Bytes(order()).tag(2, Bytes(order()).u8(3)).end(), kWhole});
    }
    for (Case& c : cases) {
        ShapeSession t(layout(), order());
        // The size is passed apart from the bytes, which lets a case claim zero or less.
        int32_t size = c.size == kWhole ? int32_t(c.data.size()) : c.size;
        EXPECT_EQ(t.call(cmx::handlePolyCurve, c.data, size), layout() == Layout::Fixed ? 2 : 1) << c.what;
        EXPECT_TRUE(t.drawing().items.empty()) << c.what;
    }
}

TEST_P(PolyCurves, ZeroPointsAskForEmptyBlocksAndDrawAnEmptyCurve) {
    ShapeSession t(layout(), order());
    Bytes list(order());
    // A list that ends at its count is treated as short data and draws nothing, as the test above
    // shows. The extra byte gets past that check, so the zero count itself is tested: the curve is
    // added, with no points.
    list.i16(0).u8(0x40);  // something must follow the count
    int32_t result = t.call(cmx::handlePolyCurve, curveData(layout(), order(), list));
    ASSERT_EQ(result, 1);
    ASSERT_EQ(t.drawing().items.size(), 1u);
    EXPECT_TRUE(t.drawing().items[0].points.empty());
}

TEST_P(PolyCurves, EveryRefusedAllocationAnswersMinusOneAndLeavesNothing) {
    std::vector<Node> nodes = {{0, 0, 0}, {5, 5, 0x48}};
    Bytes data = curveData(layout(), order(), nodes);
    // The handler's point array, the emitter's point block and its type block.
    for (int32_t n = 1;; ++n) {
        ShapeSession t(layout(), order());
        // Makes the layer beforehand, so that its memory is part of `before` and its allocation is
        // not among those refused.
        ASSERT_EQ(cmx::ensureLayer(t.handle()), 1);
        int32_t before = kernelLiveBlocks();
        kernelFailAllocation(n);
        int32_t result = t.call(cmx::handlePolyCurve, data);
        // Disarmed right after the call, so that the checks and the session's own clean-up run
        // with normal allocation.
        kernelFailAllocation(0);
        EXPECT_EQ(kernelLiveBlocks(), before) << "allocation " << n;
        if (result == 1) {
            // Three allocations are expected, so the first success can come at n = 4 at the
            // earliest. An earlier one would mean that a block is no longer requested, or that its
            // refusal went unnoticed.
            EXPECT_GT(n, 3);
            break;
        }
        EXPECT_EQ(result, -1) << "allocation " << n;
        EXPECT_TRUE(t.drawing().items.empty()) << "allocation " << n;
        // Ends the loop if the call never succeeds; the `for` has no limit of its own.
        ASSERT_LT(n, 20);
    }
}

INSTANTIATE_TEST_SUITE_P(All, PolyCurves, testing::ValuesIn(allLayoutsAndOrders()),
                         [](const auto& test) { return layoutOrderName(test.param); });

// ---- tag walks of the tagged layout ------------------------------------------

class TaggedPolyCurves : public PolyCurves {};

TEST_P(TaggedPolyCurves, EachPointTagOfATaggedInstructionIsACurveOfItsOwn) {
    ShapeSession t(layout(), order());
    Bytes data(order());
    // One attribute tag serves both curves. Tags 3 and 4 are stepped over by their stored size,
    // and the two curves share a single layer.
    data.tag(1, Bytes(order()).u8(0))
        .tag(2, pointList(layout(), order(), 2, {{1, 2, 0}, {3, 4, 0x40}}, 2))
        .u8(7)  // a stray byte between the tags is stepped over
        .tag(3, Bytes(order()).zeros(5))
        .tag(4, Bytes(order()).zeros(2))
        .tag(2, pointList(layout(), order(), 3, {{5, 6, 0}, {7, 8, 0x80}, {9, 10, 0xC8}}, 3))
        .end();
    ASSERT_EQ(t.call(cmx::handlePolyCurve, data), 1);
    const omb::Drawing& d = t.drawing();
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].pointTypes, (std::vector<uint8_t>{6, 2}));
    // Kind 0x80 is a Bezier point, type 4. 0xC8 is one as well and also has the closing bit 0x08,
    // so it becomes 5.
    EXPECT_EQ(d.items[1].pointTypes, (std::vector<uint8_t>{6, 4, 5}));
    EXPECT_EQ(d.items[1].points[2].x, 9.0);
    EXPECT_EQ(d.layers.size(), 1u);
}

TEST_P(TaggedPolyCurves, BrokenPointTagsNeverMakeTheWalkReadOutsideItsData) {
    Bytes b(order());
    // Takes the count apart from the nodes, so that a case can promise more points than it holds.
    auto list = [&](int16_t count, std::vector<Node> nodes) {
        return pointList(layout(), order(), count, nodes, nodes.size());
    };
    struct Case {
        const char* what;
        Bytes data;
        size_t curves;
        size_t firstPoints;
    };
    std::vector<Case> cases;
    // A size of 1 cannot cover the 3-byte header, and stepping on by it would land inside the same
    // tag. The walk stops there, so the good point tag behind it draws nothing.
    cases.push_back({"size below the header ends the walk",
                     Bytes(order()).tagWithSize(2, 1, Bytes(order())).tag(2, list(1, {{1, 1, 0}})), 0, 0});
    // The list says 4 points and holds 2. Reading stops at the end of the data and not at the 3000
    // bytes claimed; the missing points become zeros and all four are drawn.
    cases.push_back({"point tag running past the data",
                     Bytes(order()).tagWithSize(2, 3000, list(4, {{1, 1, 0}, {2, 2, 0x40}})), 1, 4});
    // The tag claims 9 bytes but a single byte follows its header, half of the 2-byte count, so
    // there is no curve to draw.
    cases.push_back({"count cut off by the data's end", Bytes(order()).tagWithSize(2, 9, Bytes(order()).u8(1)), 0, 0});
    cases.push_back(
        {"attributes running past the data", Bytes(order()).tagWithSize(1, 0xFFFF, Bytes(order()).u8(0)), 0, 0});
    // After one whole curve come a tag byte and half of its size field. The walk ends there and
    // the curve already drawn is kept.
    cases.push_back({"tag header cut off", Bytes(order()).tag(2, list(1, {{1, 1, 0}})).u8(2).u8(1), 1, 1});
    cases.push_back(
        {"curve starting with a Bezier point", Bytes(order()).tag(2, list(2, {{1, 1, 0x80}, {2, 2, 0xC0}})), 1, 2});
    for (const Case& c : cases) {
        ShapeSession t(layout(), order());
        // Broken tags are not reported as errors: the answer is 1 in all of these cases, and the
        // number of curves is what tells them apart.
        EXPECT_EQ(t.call(cmx::handlePolyCurve, c.data), 1) << c.what;
        ASSERT_EQ(t.drawing().items.size(), c.curves) << c.what;
        if (c.curves) {
            EXPECT_EQ(t.drawing().items[0].points.size(), c.firstPoints) << c.what;
        }
    }
}

TEST_P(TaggedPolyCurves, PointTagLongerThanItsPointsResumesTheWalkAfterWhatWasRead) {
    // The walk goes on after the bytes the points used, not after the tag's
    // stored extent: the rest of a padded point tag is read as tags.
    ShapeSession t(layout(), order());
    // The one point uses 2 + 8 + 1 = 11 bytes, and a complete point tag of 3 + 11 = 14 bytes is
    // placed behind it inside the same outer tag. Resuming after 11 bytes lands on that inner
    // header, which gives the second curve; skipping the outer tag's full 28 bytes would miss it.
    Bytes inner = pointList(layout(), order(), 1, {{1, 1, 0x40}}, 1);
    inner.append(Bytes(order()).tag(2, pointList(layout(), order(), 1, {{2, 2, 0}}, 1)));
    Bytes data(order());
    data.tag(2, inner).zeros(30);  // the walk's count still holds bytes after the outer tag
    ASSERT_EQ(t.call(cmx::handlePolyCurve, data), 1);
    ASSERT_EQ(t.drawing().items.size(), 2u);
    EXPECT_EQ(t.drawing().items[1].points[0].x, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Orders, TaggedPolyCurves,
                         testing::Values(LayoutOrder{Layout::Tagged, ByteOrder::Little},
                                         LayoutOrder{Layout::Tagged, ByteOrder::Big}),
                         [](const auto& test) { return layoutOrderName(test.param); });

// ---- the emitter with a given state -------------------------------------------

struct BrushCase {
    // Also becomes the test's name, so it must differ from case to case even after the characters
    // that are not letters or digits are replaced.
    const char* what;
    std::vector<CurvePoint> points;
    std::vector<uint8_t> types;
    // 0 means the state's own fill is used, 1 a hollow brush.
    uint32_t brushStyle;
};

class PolyCurveBrush : public testing::TestWithParam<BrushCase> {};

// Calls the emitter directly, so the state's fill and the points come from the test and not from
// instruction data. The state always has a fill; whether the curve gets it depends on the closing
// bit alone.
TEST_P(PolyCurveBrush, IsTheStatesOnlyWhenAPointClosesItsFigure) {
    const BrushCase& c = GetParam();
    ShapeSession t(Layout::Fixed, ByteOrder::Little);
    GraphicState s = filledState();
    int32_t before = kernelLiveBlocks();
    ASSERT_EQ(cmx::emitPolyCurve(t.handle(), int32_t(c.points.size()), c.points.data(), s, 1.0), 1);
    // The emitter must have released its point and type blocks by the time it returns.
    EXPECT_EQ(kernelLiveBlocks(), before);
    ASSERT_EQ(t.drawing().items.size(), 1u);
    const omb::Item& curve = t.drawing().items[0];
    EXPECT_EQ(curve.pointTypes, c.types);
    EXPECT_EQ(curve.brush.style, c.brushStyle);
    // A hollow brush has colour 0 even though the state holds a fill colour.
    EXPECT_EQ(curve.brush.color, c.brushStyle == 0 ? 0x001600E3u : 0u);
    EXPECT_EQ(curve.brush.flag, 1u);
}

// The two top bits pick the type: 0x00 a move (6), 0x40 a line (2), 0x80 and 0xC0 a Bezier point
// (4). Bit 0x08 adds 1 and the rest are ignored, so 0x37 gives 6, 0x77 gives 2 and 0x3F gives 7.
// One closing bit anywhere is enough for the fill, even on a lone move or with an open figure
// after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolyCurveBrush,
    testing::Values(
        BrushCase{"closed square", {{0, 0, 0x00}, {9, 0, 0x40}, {9, 9, 0x40}, {0, 9, 0x48}}, {6, 2, 2, 3}, 0},
        BrushCase{"first figure closed, second open",
                  {{0, 0, 0x00}, {9, 0, 0x40}, {9, 9, 0x48}, {20, 0, 0x00}, {29, 9, 0x40}},
                  {6, 2, 3, 6, 2},
                  0},
        BrushCase{"open curve", {{0, 0, 0x00}, {9, 0, 0x40}, {9, 9, 0x40}}, {6, 2, 2}, 1},
        BrushCase{
            "Bezier kinds 0x80 and 0xC0", {{0, 0, 0x00}, {1, 1, 0x80}, {2, 2, 0xC0}, {3, 3, 0x80}}, {6, 4, 4, 4}, 1},
        BrushCase{"closing Bezier", {{0, 0, 0x00}, {1, 1, 0x80}, {2, 2, 0x80}, {3, 3, 0xC8}}, {6, 4, 4, 5}, 0},
        BrushCase{"other bits ignored", {{0, 0, 0x37}, {1, 1, 0x77}, {2, 2, 0x3F}}, {6, 2, 7}, 0},
        BrushCase{"closing bit on a move", {{0, 0, 0x08}}, {7}, 0},
        BrushCase{"starting with a Bezier", {{0, 0, 0x80}, {1, 1, 0x80}, {2, 2, 0x80}}, {4, 4, 4}, 1}),
    [](const auto& test) {
        std::string name = test.param.what;
        // Test names cannot hold spaces or punctuation, so "closed square" becomes
        // "closed_square". The cast is needed because `isalnum` is undefined for negative char
        // values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(PolyCurveEmitter, PenFollowsTheStateAndCoordinatesTheScale) {
    ShapeSession t(Layout::Fixed, ByteOrder::Little);
    GraphicState s = filledState();
    s.hasOutline = 1;
    s.penWidth = 100;
    s.penAspect = 100;
    s.lineRed = 0x1B;
    s.lineGreen = 0x19;
    s.lineBlue = 0x18;
    // The second point takes both ends of the 32-bit range: scaling has to happen in floating
    // point, where the products are exact for a scale of 0.25.
    std::vector<CurvePoint> points = {{-3, 7, 0}, {INT32_MAX, INT32_MIN, 0x40}};
    ASSERT_EQ(cmx::emitPolyCurve(t.handle(), 2, points.data(), s, 0.25), 1);
    const omb::Item& curve = t.drawing().items.at(0);
    EXPECT_EQ(curve.pen.style, 0u);
    // 100 x 0.3937 x 0.25 is 9.84, and rounding up gives 10.
    EXPECT_EQ(curve.pen.width, 10);  // ceil(100 x 0.3937 x 0.25)
    // Packed like the brush colour: blue 0x18, green 0x19, red 0x1B from high to low.
    EXPECT_EQ(curve.pen.color, 0x0018191Bu);
    EXPECT_EQ(curve.points[0].x, -0.75);
    EXPECT_EQ(curve.points[0].y, 1.75);
    EXPECT_EQ(curve.points[1].x, INT32_MAX * 0.25);
    EXPECT_EQ(curve.points[1].y, INT32_MIN * 0.25);
}

TEST(PolyCurveEmitter, GoesIntoTheActiveLayer) {
    ShapeSession t(Layout::Fixed, ByteOrder::Little);
    // Creating a layer makes it the active one, so after two calls the curve must land in index 1.
    // The emitter uses that layer and adds no third.
    ASSERT_EQ(cmx::createLayer(t.handle()), 1);
    ASSERT_EQ(cmx::createLayer(t.handle()), 1);
    std::vector<CurvePoint> points = {{0, 0, 0}};
    ASSERT_EQ(cmx::emitPolyCurve(t.handle(), 1, points.data(), filledState(), 1.0), 1);
    EXPECT_EQ(t.drawing().layers.size(), 2u);
    EXPECT_EQ(t.drawing().items.at(0).layer, 1);
}

}  // namespace
