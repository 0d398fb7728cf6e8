// SPDX-License-Identifier: MIT
// Shapes end to end: pages of layers, groups, poly-curves, rectangles and
// ellipses loaded through fltLoad into a caller's vector handle, with fills
// and outlines resolved from the file's tables.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/cmx_writer.h"
#include "support/host.h"
#include "support/shapes_session.h"
#include "support/tables_session.h"
#include "toolkit/vector/painter.h"

namespace {

using namespace cmxtest;

// Instruction codes handed to CmxWriter::instruction. Both layouts use the same numbers; only the
// data behind them is arranged differently.
constexpr int16_t kLayer = 11;
constexpr int16_t kGroup = 219;
constexpr int16_t kEllipse = 66;
constexpr int16_t kPolyCurve = 67;
constexpr int16_t kRectangle = 68;

// Coordinates are 32 bits wide here, but polyCurve narrows them to 16 bits in the fixed layout, so
// a test run in both layouts has to keep them within -32768 to 32767.
struct Node {
    int32_t x, y;
    // The top two bits tell the kind: 0x00 a move, 0x40 a line, 0x80 and 0xC0 Bezier points. 0x08
    // added to them closes the figure, so 0x48 is a closing line.
    uint8_t kind;
};

// Each test runs for a pair of layout and byte order. The helpers return the bytes of one
// instruction, and where the layouts differ they branch on fixed(): bare fields in a row there,
// otherwise the same content wrapped in numbered tags and closed by end().
class ShapePages : public testing::TestWithParam<LayoutOrder> {
protected:
    Layout layout() const { return std::get<0>(GetParam()); }
    bool fixed() const { return layout() == Layout::Fixed; }
    CmxWriter writer() const { return CmxWriter(layout(), std::get<1>(GetParam())); }

    // Colour 1 the line colour, colour 2 the fill; outline 1 dashed (line
    // style code 4) with a pen 40 units wide at 100 %.
    static void addTables(CmxWriter& w) {
        // The first component of a colour ends up in the lowest byte of the loaded value: 1B 19 18
        // is expected back as 0x0018191B.
        w.addTable(21, "rclr", colourTable(w, {{5, {0x1B, 0x19, 0x18}}, {5, {0xE3, 0x00, 0x16}}}));
        w.addTable(16, "rdot", lineStyleTable(w, {4}));
        w.addTable(19, "rpen", penTable(w, {{40, 100}}));
        // The numbers are references that count from 1, the third one to the pen;
        // OutlinesArePaintedAtTheirOwnWidths varies just that one.
        w.addTable(15, "rott", outlineTable(w, {{1, 1, 1}}));
    }

    // Rendering attributes: fill colour 2 and outline 1, or neither.
    Bytes attributes(const CmxWriter& w, bool filledAndOutlined) const {
        Bytes b = w.bytes();
        // With an empty mask nothing follows the mask byte, in either layout.
        if (!filledAndOutlined) return b.u8(0);
        // Bit 1 announces a fill and bit 2 an outline, and their data must follow in that order.
        b.u8(1 | 2);
        // The first three words belong to the fill, with colour 2 as the second of them; the last
        // word is the outline's number.
        if (fixed()) return b.u16(1).u16(2).u16(0).u16(1);
        // Tagged, the fill and the outline are two separate lists, each with its own tag 1 and its
        // own end.
        b.tag(1, w.bytes().u16(1).zeros(3).u16(2)).end();
        b.tag(1, w.bytes().u16(1)).end();
        return b;
    }

    // Shorthand for the two usual cases; a curve with other attributes passes its own bytes to the
    // overload below.
    Bytes polyCurve(const CmxWriter& w, const std::vector<Node>& nodes, bool styled = true) const {
        return polyCurve(w, attributes(w, styled), nodes);
    }

    // Rendering attributes with no fill and outline `outline`.
    Bytes outlineOnly(const CmxWriter& w, uint16_t outline) const {
        Bytes b = w.bytes();
        // Only the outline bit is set, so no fill data may be written before the outline's number.
        b.u8(2);
        if (fixed()) return b.u16(outline);
        return b.tag(1, w.bytes().u16(outline)).end();
    }

    // Builds the node list once for both layouts and then puts the attributes in front of it,
    // either directly or as tag 1 before tag 2.
    Bytes polyCurve(const CmxWriter& w, const Bytes& attributes, const std::vector<Node>& nodes) const {
        Bytes list = w.bytes();
        // The count is a signed 16-bit number, so 32767 nodes are the most a record can announce.
        list.i16(int16_t(nodes.size()));
        for (const Node& n : nodes) {
            if (fixed())
                list.i16(int16_t(n.x)).i16(int16_t(n.y));
            else
                list.i32(n.x).i32(n.y);
        }
        // The kinds form an array of their own behind all the coordinates; they are not
        // interleaved with the points.
        for (const Node& n : nodes) list.u8(n.kind);
        Bytes data = w.bytes();
        if (fixed())
            data.append(attributes).append(list);
        else
            data.tag(1, attributes).tag(2, list).end();
        return w.instruction(kPolyCurve, data);
    }

    // Takes the centre and the full size. The rotation is written in the tagged layout only; the
    // fixed record has no place for it here, so the argument is dropped and the loaded item is
    // expected unrotated.
    Bytes rectangle(const CmxWriter& w, int32_t cx, int32_t cy, int32_t width, int32_t height, int32_t rotation,
                    bool styled = true) const {
        Bytes data = w.bytes();
        if (fixed()) {
            data.append(attributes(w, styled))
                .i16(int16_t(cx))
                .i16(int16_t(cy))
                .i16(int16_t(width))
                .i16(int16_t(height))
                .zeros(3);
        } else {
            Bytes g = w.bytes();
            // The rotation sits behind four zero bytes here but behind eight in the ellipse's
            // record, so the two geometries can't share one builder as they stand.
            g.i32(cx).i32(cy).i32(width).i32(height).zeros(4).i32(rotation).zeros(16);
            data.tag(1, attributes(w, styled)).tag(2, g).end();
        }
        return w.instruction(kRectangle, data);
    }

    // dx and dy are whole diameters, not radii: 513 is expected back as a radius of 256. As with
    // the rectangle, the rotation reaches the file only in the tagged layout.
    Bytes ellipse(const CmxWriter& w, int32_t cx, int32_t cy, int32_t dx, int32_t dy, int32_t rotation,
                  bool styled = true) const {
        Bytes data = w.bytes();
        if (fixed()) {
            data.append(attributes(w, styled))
                .i16(int16_t(cx))
                .i16(int16_t(cy))
                .i16(int16_t(dx))
                .i16(int16_t(dy))
                .zeros(5);
        } else {
            Bytes g = w.bytes();
            g.i32(cx).i32(cy).i32(dx).i32(dy).zeros(8).i32(rotation).zeros(17);
            data.tag(1, attributes(w, styled)).tag(2, g).end();
        }
        return w.instruction(kEllipse, data);
    }

    // A layer instruction that adds exactly one layer in either layout.
    Bytes layer(const CmxWriter& w) const { return w.instruction(kLayer, w.bytes().zeros(fixed() ? 20 : 0)); }
};

TEST_P(ShapePages, FillsAndOutlinesComeFromTheTablesAndOnlyClosedCurvesAreFilled) {
    CmxWriter w = writer();
    addTables(w);
    Bytes page = w.bytes();
    // The last curve is closed but has an empty mask, so its hollow brush must come from the
    // missing fill and not from an open figure, as it does for the second curve.
    page.append(polyCurve(w, {{0, 0, 0x00}, {100, 0, 0x40}, {100, 60, 0x40}, {0, 60, 0x48}}))
        .append(polyCurve(w, {{0, 0, 0x00}, {50, 50, 0x40}}))
        .append(rectangle(w, 100, 50, 5, 4, 0))
        .append(ellipse(w, 10, 20, 7, 6, 0))
        .append(polyCurve(w, {{0, 0, 0x00}, {9, 9, 0x48}}, false));
    w.addPage(page);
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(w.build(), handle), 1);

    const omb::Drawing& d = handle.drawing();
    // The page has no layer instruction, so the one layer found here was added for the objects.
    ASSERT_EQ(d.layers.size(), 1u);
    EXPECT_EQ(d.layers[0].name, "Layer");
    ASSERT_EQ(d.items.size(), 5u);
    // Only the first four items carry attributes; the fifth is checked on its own at the end.
    for (size_t i = 0; i < 4; ++i) {
        const omb::Item& item = d.items[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(item.layer, 0);
        EXPECT_EQ(item.pen.style, 3u);  // dashed
        EXPECT_EQ(item.pen.width, 16);  // ceil(40 x 0.3937)
        EXPECT_EQ(item.pen.aspectWidth, 16);
        EXPECT_EQ(item.pen.color, 0x0018191Bu);
    }
    // A closing bit adds 1 to the stored type: 0x40 becomes 2 and 0x48 becomes 3, while the
    // opening move is 6.
    EXPECT_EQ(d.items[0].pointTypes, (std::vector<uint8_t>{6, 2, 2, 3}));
    EXPECT_EQ(d.items[0].brush.style, 0u);
    EXPECT_EQ(d.items[0].brush.color, 0x001600E3u);
    EXPECT_EQ(d.items[1].brush.style, 1u);  // open: hollow whatever the fill
    EXPECT_EQ(d.items[2].kind, omb::ItemKind::Rectangle);
    EXPECT_EQ(d.items[2].brush.style, 0u);
    // Half the width is taken in whole units: 5 / 2 gives 2, and 100 - 2 = 98. The height works
    // out evenly, 50 + 4 / 2 = 52.
    EXPECT_EQ(d.items[2].points[0].x, 98.0);
    EXPECT_EQ(d.items[2].points[1].y, 52.0);
    EXPECT_EQ(d.items[3].kind, omb::ItemKind::Ellipse);
    EXPECT_EQ(d.items[3].brush.color, 0x001600E3u);
    // Diameters 7 and 6 both give radius 3, since the odd half is dropped.
    EXPECT_EQ(d.items[3].radii.x, 3.0);
    EXPECT_EQ(d.items[3].radii.y, 3.0);
    // Mask 0: no fill and no outline any more; the pen keeps the tables' width.
    EXPECT_EQ(d.items[4].brush.style, 1u);
    EXPECT_EQ(d.items[4].pen.style, 3u) << "an outline flag keeps its value when the mask has no outline bit";
}

// Eight horizontal lines, 200 pt long and 20 pt apart, the first the widest:
// outlines of 6, 3, 2, 1.5, 1, 0.5, 0.1 and 0 pt, at 0.01 pt per file unit.
// Painted at several sizes, each line covers its own width in pixels (its
// alpha summed across it), a line thinner than a pixel too (at its
// coverage), and width 0 the one pixel of the thinnest line.
TEST_P(ShapePages, OutlinesArePaintedAtTheirOwnWidths) {
    const double widths[] = {6.0, 3.0, 2.0, 1.5, 1.0, 0.5, 0.1, 0.0};
    constexpr int kLines = 8;
    // The last argument is the file's unit in inches: 1/7200 inch is a hundredth of a point.
    CmxWriter w(layout(), std::get<1>(GetParam()), 0, 1.0 / 7200.0);
    std::vector<PenEntry> pens;
    std::vector<OutlineRecord> outlines;
    for (size_t i = 0; i < size_t(kLines); ++i) {
        // Widths go into the file in its own units, so 6 pt is written as 600 and 0.1 pt as 10.
        // Rounding keeps a product that falls just below a whole number from being cut to the one
        // under it.
        pens.push_back({int32_t(std::lround(widths[i] * 100.0)), 100});
        // Outline i + 1 uses pen i + 1, which lets the page choose a width by the outline's number
        // alone.
        outlines.push_back({1, 1, uint16_t(i + 1)});
    }
    w.addTable(21, "rclr", colourTable(w, {{5, {0, 0, 0}}}));
    w.addTable(16, "rdot", lineStyleTable(w, {1}));
    w.addTable(19, "rpen", penTable(w, pens));
    w.addTable(15, "rott", outlineTable(w, outlines));
    Bytes page = w.bytes();
    for (int i = 0; i < kLines; ++i) {
        // The first line lies at 14000 and the last at 0. Together with the ends at -10000 and
        // 10000 this stays inside the 16 bits of the fixed layout.
        int32_t y = 2000 * (kLines - 1 - i);  // y points up: the first line on top
        page.append(polyCurve(w, outlineOnly(w, uint16_t(i + 1)), {{-10000, y, 0x00}, {10000, y, 0x40}}));
    }
    w.addPage(page);
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(w.build(), handle), 1);
    const omb::Drawing& d = handle.drawing();
    ASSERT_EQ(d.items.size(), size_t(kLines));
    for (size_t i = 0; i < size_t(kLines); ++i) {
        // The exact width has to survive the load, because the whole-number width checked next
        // rounds up and can't tell thin lines apart: 0.1 pt and 2 pt both become 1 there.
        EXPECT_NEAR(d.items[i].pen.widthPoints, widths[i], 1e-9) << "line " << i;
        EXPECT_EQ(d.items[i].pen.width, int32_t(std::ceil(widths[i] / 2.54))) << "line " << i;
    }

    omb::Extent extent = omb::drawingExtent(d);
    // An empty extent would leave no width to divide by in the scale below.
    ASSERT_FALSE(extent.empty);
    for (int pictureWidth : {150, 400, 1000}) {
        SCOPED_TRACE(pictureWidth);
        double scale = pictureWidth / (extent.maxX - extent.minX);  // pixels per point
        // The height follows from the scale of the width, with two rows to spare, so one factor
        // serves for the expected line widths further down.
        int pictureHeight = int(std::ceil((extent.maxY - extent.minY) * scale)) + 2;
        // A new ARGB32 surface starts fully transparent, which is what lets rows with alpha 0
        // count as the gaps between lines.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pictureWidth, pictureHeight);
        cairo_t* cr = cairo_create(surface);
        omb::paintDrawing(cr, d, 0, 0, pictureWidth, pictureHeight);
        cairo_destroy(cr);
        // Cairo asks for a flush before the pixels are read directly, or pending drawing could be
        // absent from them.
        cairo_surface_flush(surface);
        const uint8_t* pixels = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        // An ARGB32 pixel is a 32-bit word in the machine's own byte order with alpha on top, so
        // shifting by 24 works on either kind of machine. The result runs from 0 to 1.
        auto alpha = [&](int x, int y) {
            return double(reinterpret_cast<const uint32_t*>(pixels + size_t(y) * size_t(stride))[x] >> 24) / 255.0;
        };
        // Down the middle column: the lines' runs of covered pixels, top to
        // bottom, each measured as its summed alpha.
        std::vector<double> measured;
        // Summing alpha measures a line wherever it falls between pixels: one pixel wide but
        // straddling two rows, it gives about 0.5 + 0.5 = 1.
        double run = 0.0;
        for (int y = 0; y < pictureHeight; ++y) {
            // The middle column is far from the ends of the lines, so only their thickness is
            // measured.
            double a = alpha(pictureWidth / 2, y);
            if (a > 0.0) {
                run += a;
            } else if (run > 0.0) {
                // An empty pixel ends a run. The lines lie 20 pt apart and are at most 6 pt wide,
                // so even in the smallest picture their runs stay separate.
                measured.push_back(run);
                run = 0.0;
            }
        }
        // A line that reaches the bottom row has no empty pixel after it, so its run is stored
        // here.
        if (run > 0.0) measured.push_back(run);
        // The pixel pointer belongs to the surface, so this has to wait until the column is read.
        // It comes before the assertion because a failing one leaves the test at once and would
        // leak the surface.
        cairo_surface_destroy(surface);
        // Has to be fatal, since the loop below indexes one measured run for each line.
        ASSERT_EQ(measured.size(), size_t(kLines)) << "one run of pixels per line";
        for (int i = 0; i < kLines; ++i) {
            // At 2 pixels per point the 6 pt line should sum to 12 and the 0.1 pt line to 0.2, but
            // width 0 is a full pixel at any scale.
            double expected = widths[i] > 0.0 ? widths[i] * scale : 1.0;
            EXPECT_NEAR(measured[size_t(i)], expected, 0.25) << widths[i] << " pt at " << scale << " px/pt";
        }
    }
}

TEST_P(ShapePages, TheSameDrawingInEitherByteOrderIsStoredAlike) {
    // The byte order comes from the argument and not from the test's parameter, of which only the
    // layout is used.
    auto load = [&](ByteOrder order, VectorHandle& handle) {
        CmxWriter w(layout(), order);
        addTables(w);
        Bytes page = w.bytes();
        page.append(layer(w))
            .append(w.instruction(kGroup, fixed() ? w.bytes().zeros(27) : w.bytes().tag(1, w.bytes().zeros(27))))
            .append(polyCurve(w, {{-300, 20, 0x00}, {1000, -2000, 0x80}, {5, 6, 0xC0}, {7, 8, 0x88}}))
            .append(layer(w))
            .append(rectangle(w, -100, 2000, 77, -31, 450000))
            .append(ellipse(w, 32767, -32768, 513, 258, -90, false));
        w.addPage(page);
        return loadDrawing(w.build(), handle);
    };
    // Two handles, so that both drawings stay alive side by side for the comparison.
    VectorHandle little, big;
    ASSERT_EQ(load(ByteOrder::Little, little), 1);
    ASSERT_EQ(load(ByteOrder::Big, big), 1);
    const omb::Drawing& a = little.drawing();
    const omb::Drawing& b = big.drawing();
    ASSERT_EQ(a.layers.size(), 2u);
    ASSERT_EQ(b.layers.size(), 2u);
    EXPECT_EQ(a.activeLayer, b.activeLayer);
    EXPECT_EQ(a.groups, 1);
    EXPECT_EQ(b.groups, 1);
    // The group counts as an item too and comes first, which puts the curve at index 1, the
    // rectangle at 2 and the ellipse at 3.
    ASSERT_EQ(a.items.size(), 4u);
    ASSERT_EQ(b.items.size(), 4u);
    for (size_t i = 0; i < a.items.size(); ++i) {
        const omb::Item& x = a.items[i];
        const omb::Item& y = b.items[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.layer, y.layer);
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.name, y.name);
        // Fatal, because the loop over the points indexes both lists by the length of the first.
        ASSERT_EQ(x.points.size(), y.points.size());
        for (size_t k = 0; k < x.points.size(); ++k) {
            EXPECT_EQ(x.points[k].x, y.points[k].x);
            EXPECT_EQ(x.points[k].y, y.points[k].y);
        }
        EXPECT_EQ(x.pointTypes, y.pointTypes);
        EXPECT_EQ(x.radii.x, y.radii.x);
        EXPECT_EQ(x.radii.y, y.radii.y);
        EXPECT_EQ(x.pen.style, y.pen.style);
        EXPECT_EQ(x.pen.width, y.pen.width);
        EXPECT_EQ(x.pen.aspectWidth, y.pen.aspectWidth);
        EXPECT_EQ(x.pen.color, y.pen.color);
        EXPECT_EQ(x.brush.style, y.brush.style);
        EXPECT_EQ(x.brush.color, y.brush.color);
        EXPECT_EQ(x.rotated, y.rotated);
        EXPECT_EQ(x.rotation, y.rotation);
    }
    // And the values are the file's, not merely equal.
    EXPECT_EQ(a.items[1].pointTypes, (std::vector<uint8_t>{6, 4, 4, 5}));
    // A negative coordinate shows that the sign survives, in 16 bits as well as in 32.
    EXPECT_EQ(a.items[1].points[1].y, -2000.0);
    EXPECT_EQ(a.items[1].layer, 0);
    EXPECT_EQ(a.items[2].layer, 1);
    // Half of 77 is taken as 38, and -100 - 38 = -138.
    EXPECT_EQ(a.items[2].points[0].x, -138.0);
    EXPECT_EQ(a.items[3].radii.x, 256.0);
    EXPECT_EQ(a.items[2].rotated, !fixed());
    if (!fixed()) {
        // The angle is kept as the file has it, neither scaled nor wrapped into one turn.
        EXPECT_EQ(a.items[2].rotation, 450000.0);
        EXPECT_EQ(a.items[3].rotation, -90.0);
    }
}

// The first object brings the default layer with it and the later two must find it instead of
// adding their own, whatever their kind.
TEST_P(ShapePages, ObjectsWithoutALayerInstructionShareOneDefaultLayer) {
    CmxWriter w = writer();
    Bytes page = w.bytes();
    page.append(rectangle(w, 0, 0, 4, 4, 0, false))
        .append(polyCurve(w, {{0, 0, 0}, {1, 1, 0x40}}, false))
        .append(ellipse(w, 0, 0, 4, 4, 0, false));
    w.addPage(page);
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(w.build(), handle), 1);
    const omb::Drawing& d = handle.drawing();
    ASSERT_EQ(d.layers.size(), 1u);
    EXPECT_EQ(d.layers[0].name, "Layer");
    ASSERT_EQ(d.items.size(), 3u);
    for (const omb::Item& item : d.items) EXPECT_EQ(item.layer, 0);
}

// Layers are numbered from 0, so the rectangle after two layer instructions belongs to layer 1 and
// the ellipse after the third to layer 2; layer 0 stays empty.
TEST_P(ShapePages, ObjectsGoIntoTheLayerAddedLast) {
    CmxWriter w = writer();
    Bytes page = w.bytes();
    page.append(layer(w))
        .append(layer(w))
        .append(rectangle(w, 0, 0, 4, 4, 0, false))
        .append(layer(w))
        .append(ellipse(w, 0, 0, 4, 4, 0, false));
    w.addPage(page);
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(w.build(), handle), 1);
    const omb::Drawing& d = handle.drawing();
    ASSERT_EQ(d.layers.size(), 3u);
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].layer, 1);
    EXPECT_EQ(d.items[1].layer, 2);
    EXPECT_EQ(d.activeLayer, 2);
}

TEST_P(ShapePages, PolyCurveErrorsStopThePageAndKeepWhatCameBefore) {
    CmxWriter w = writer();
    Bytes negative = w.bytes();
    // Stands where polyCurve writes the number of nodes, behind an attribute mask of 0.
    negative.i16(-1);
    Bytes data = w.bytes();
    if (fixed())
        data.u8(0).append(negative).u8(0);
    else
        data.tag(1, w.bytes().u8(0)).tag(2, negative.u8(0)).end();
    Bytes page = w.bytes();
    page.append(rectangle(w, 0, 0, 4, 4, 0, false))
        .append(w.instruction(kPolyCurve, data))
        .append(ellipse(w, 0, 0, 4, 4, 0, false));
    w.addPage(page);
    VectorHandle handle;
    // The page's error is the result of the whole load, yet the handle still holds the rectangle
    // read before it. The ellipse behind the bad curve must not appear.
    EXPECT_EQ(loadDrawing(w.build(), handle), -9);
    ASSERT_EQ(handle.drawing().items.size(), 1u);
    EXPECT_EQ(handle.drawing().items[0].kind, omb::ItemKind::Rectangle);
}

TEST_P(ShapePages, EveryRefusedAllocationFailsCleanly) {
    CmxWriter w = writer();
    addTables(w);
    Bytes page = w.bytes();
    page.append(polyCurve(w, {{0, 0, 0x00}, {100, 0, 0x40}, {100, 60, 0x48}})).append(rectangle(w, 9, 9, 4, 4, 90));
    w.addPage(page);
    std::vector<uint8_t> file = w.build();
    // Round n has the n-th allocation refused, so each step of the load gets its turn to fail. The
    // loop has no end condition of its own: it stops at the first load that succeeds, and the
    // limit of 200 catches one that never does.
    for (int32_t n = 1;; ++n) {
        ASSERT_LT(n, 200) << "the load never succeeded";
        // A new handle for each round keeps items from an earlier, broken-off load out of the
        // final count.
        VectorHandle handle;
        int32_t before = kernelLiveBlocks();
        kernelFailAllocation(n);
        int32_t result = loadDrawing(file, handle);
        // Switched off before anything else runs, so that a refusal still pending can't hit later
        // code.
        kernelFailAllocation(0);
        // Checked after failed and successful loads alike: neither may leave a block behind.
        EXPECT_EQ(kernelLiveBlocks(), before) << "allocation " << n;
        if (result == 1) {
            EXPECT_EQ(handle.drawing().items.size(), 2u);
            break;
        }
        EXPECT_LT(result, 1) << "allocation " << n;
    }
}

TEST_P(ShapePages, OddCurvesAreStoredAndPaintedWithoutHarm) {
    // Curves that start with Bezier points, Bezier runs shorter than three
    // points, a closing bit on a lone move, and a huge count with no points.
    CmxWriter w = writer();
    addTables(w);
    Bytes huge = w.bytes();
    // Announces 32767 nodes but supplies only two bytes. The load is still expected to succeed and
    // to store that many points.
    huge.i16(32767).u8(0x80).u8(0x48);
    Bytes hugeData = w.bytes();
    if (fixed())
        hugeData.u8(0).append(huge);
    else
        hugeData.tag(1, w.bytes().u8(0)).tag(2, huge).end();
    Bytes page = w.bytes();
    page.append(polyCurve(w, {{0, 0, 0x80}, {10, 10, 0x80}, {20, 0, 0x88}}))
        .append(polyCurve(w, {{0, 0, 0x00}, {10, 10, 0xC0}}))
        .append(polyCurve(w, {{5, 5, 0x08}}))
        .append(w.instruction(kPolyCurve, hugeData));
    w.addPage(page);
    std::vector<uint8_t> file = w.build();

    VectorHandle handle;
    ASSERT_EQ(loadDrawing(file, handle), 1);
    ASSERT_EQ(handle.drawing().items.size(), 4u);
    EXPECT_EQ(handle.drawing().items[3].points.size(), 32767u);

    // The first load only stores the curves; this one asks for a 40 x 30 bitmap of the same file,
    // so that they are painted as well.
    LoadCall call;
    call.bitmap = true;
    call.width = 40;
    call.height = 30;
    LoadOutcome outcome = runLoad(writeTempFile(file), call);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.rows.size(), 30u);
}

// Runs each ShapePages test once for each pair that allLayoutsAndOrders() returns, with the pair's
// name in the test's name.
INSTANTIATE_TEST_SUITE_P(All, ShapePages, testing::ValuesIn(allLayoutsAndOrders()),
                         [](const auto& test) { return layoutOrderName(test.param); });

// ---- layer and group instructions through the interpreter ----------------------

class LayerPages : public testing::TestWithParam<ByteOrder> {};

TEST_P(LayerPages, FixedLayerRecordsOfEveryLengthLeaveTheLastLayerActive) {
    // Up to 12 data bytes the interpreter adds the layer; 13 to 15 the handler
    // adds one and the interpreter a second; from 16 the handler adds the only one.
    struct Case {
        // The number of zero bytes given to the layer instruction, followed by the number of
        // layers expected from it.
        size_t data;
        size_t layers;
    } cases[] = {{0, 1}, {10, 1}, {12, 1}, {13, 2}, {14, 2}, {15, 2}, {16, 1}, {20, 1}};
    for (const Case& c : cases) {
        CmxWriter w(Layout::Fixed, GetParam());
        Bytes page = w.bytes();
        // The rectangle is a fixed record written by hand: an empty mask, then 11 zero bytes for
        // four 16-bit numbers and the three bytes after them. It shows which layer receives
        // objects.
        page.append(w.instruction(kLayer, w.bytes().zeros(c.data)))
            .append(w.instruction(kRectangle, w.bytes().u8(0).zeros(11)));
        w.addPage(page);
        VectorHandle handle;
        ASSERT_EQ(loadDrawing(w.build(), handle), 1) << c.data;
        const omb::Drawing& d = handle.drawing();
        ASSERT_EQ(d.layers.size(), c.layers) << c.data << " data bytes";
        for (const omb::Layer& l : d.layers) EXPECT_EQ(l.name, "Layer");
        // With 13 bytes there are two layers, so layer 1 must be active and hold the rectangle,
        // not the first one added.
        EXPECT_EQ(d.activeLayer, int32_t(c.layers) - 1) << c.data << " data bytes";
        ASSERT_EQ(d.items.size(), 1u);
        EXPECT_EQ(d.items[0].layer, int32_t(c.layers) - 1) << c.data << " data bytes";
    }
}

TEST_P(LayerPages, GroupRecordsAnsweringTwoLetThePageGoOn) {
    struct Case {
        const char* what;
        Layout layout;
        Bytes data;
        // How many groups one such instruction adds; the page holds it twice.
        int groups;
    };
    ByteOrder order = GetParam();
    auto b = [&] { return Bytes(order); };
    std::vector<Case> cases;
    // The size of a tag counts its own three leading bytes: 26 bytes of data make 29, and 27 make
    // 30.
    cases.push_back({"tagged, tag 1 of size 29", Layout::Tagged, b().tag(1, b().zeros(26)), 1});
    cases.push_back({"tagged, tag 1 of size 30", Layout::Tagged, b().tag(1, b().zeros(27)), 1});
    // Without a leading tag 1 no group is counted, but the record must not stop the page either.
    cases.push_back({"tagged, first byte 2", Layout::Tagged, b().tag(2, b().zeros(27)), 0});
    cases.push_back({"tagged, no data", Layout::Tagged, b(), 0});
    // In the fixed layout the instruction counts as a group even without data, unlike the tagged
    // case above.
    cases.push_back({"fixed, no data", Layout::Fixed, b(), 1});
    cases.push_back({"fixed, 26 bytes", Layout::Fixed, b().zeros(26), 1});
    cases.push_back({"fixed, 27 bytes", Layout::Fixed, b().zeros(27), 1});
    for (const Case& c : cases) {
        CmxWriter w(c.layout, order);
        Bytes page = w.bytes();
        // The layer comes last on purpose: it exists afterwards only if both group records let the
        // page continue.
        page.append(w.instruction(kGroup, c.data))
            .append(w.instruction(kGroup, c.data))
            .append(w.instruction(kLayer, w.bytes().zeros(c.layout == Layout::Fixed ? 20 : 0)));
        w.addPage(page);
        VectorHandle handle;
        EXPECT_EQ(loadDrawing(w.build(), handle), 1) << c.what;
        const omb::Drawing& d = handle.drawing();
        EXPECT_EQ(d.groups, 2 * c.groups) << c.what;
        EXPECT_EQ(d.layers.size(), 1u) << c.what << ": the page went on after the groups";
        // Where no group was added there may be no items, and the loop then checks nothing; the
        // count of groups above covers those cases.
        for (const omb::Item& item : d.items) {
            EXPECT_EQ(item.name, "Group");
            EXPECT_EQ(item.layer, -1) << "groups before any layer belong to none";
        }
    }
}

// Only the byte order varies here, because these tests pick the layout themselves.
INSTANTIATE_TEST_SUITE_P(Orders, LayerPages, testing::Values(ByteOrder::Little, ByteOrder::Big),
                         [](const auto& test) { return test.param == ByteOrder::Little ? "Little" : "Big"; });

}  // namespace
