// SPDX-License-Identifier: MIT
// Outlines drawn as the file says: caps and joins from the line-style
// record's second byte, the dash pattern of the outline's dash record, and
// outlines thinner than a pixel kept at their weight. Each drawing goes
// through fltLoad into a vector handle; the model, the SVG writer's
// attributes and the painted pixels are held to the geometry.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/cmx_writer.h"
#include "support/host.h"
#include "support/process.h"
#include "support/shapes_session.h"
#include "support/tables_session.h"
#include "toolkit/vector/painter.h"
#include "toolkit/vector/svg_writer.h"

namespace {

using namespace cmxtest;

constexpr int16_t kRectangle = 68;
constexpr uint8_t kMove = 0x00, kLine = 0x40;
constexpr uint8_t kSolid = 2, kDashed = 4;  // line-style codes

using Node = CurveNode;

// One outlined, unfilled poly-curve per drawing, black, with the line style
// (code and line ends), pen width (points: one file unit is a point) and
// dash reference given; the dash table when `dashes` holds records. With
// `frame`, an unpainted rectangle from (-30, -30) to (130, 140) comes first,
// so that the extent, and so the picture's frame, is that box.
struct Outline {
    uint8_t code = kSolid;
    uint8_t ends = 0;
    int32_t width = 20;
    uint16_t dash = 0;
    std::vector<std::vector<uint16_t>> dashes;
};

std::vector<uint8_t> drawing(const LayoutOrder& lo, const Outline& o, const std::vector<Node>& nodes, bool frame) {
    CmxWriter w(std::get<0>(lo), std::get<1>(lo));
    const bool fixed = w.layout() == Layout::Fixed;
    w.addTable(21, "rclr", colourTable(w, {{5, {0, 0, 0}}}));
    w.addTable(16, "rott", lineStyleTableWithEnds(w, {{o.code, o.ends}}));
    w.addTable(19, "rpen", penTable(w, {{o.width, 100}}));
    w.addTable(15, "rotl", outlineTable(w, {{1, 1, 1, o.dash}}));
    if (!o.dashes.empty()) w.addTable(20, "rdot", dashTable(w, o.dashes));
    Bytes page = w.bytes();
    if (frame) {
        Bytes data = w.bytes();
        if (fixed) {
            data.u8(0).i16(50).i16(55).i16(160).i16(170).zeros(3);
        } else {
            data.tag(1, w.bytes().u8(0)).tag(2, w.bytes().i32(50).i32(55).i32(160).i32(170).zeros(4).i32(0).zeros(16));
            data.end();
        }
        page.append(w.instruction(kRectangle, data));
    }
    Bytes attributes = w.bytes();
    attributes.u8(2);
    if (fixed) {
        attributes.u16(1);
    } else {
        attributes.tag(1, w.bytes().u16(1)).end();
    }
    page.append(w.polyCurve(attributes, nodes));
    w.addPage(page);
    return w.build();
}

// The drawing painted at `scale` pixels per point into a picture of its
// extent; the alpha at a drawing point, and where ink is.
class Painted {
public:
    Painted(const omb::Drawing& d, double scale) : scale_(scale), extent_(omb::drawingExtent(d)) {
        width_ = int(std::lround((extent_.maxX - extent_.minX) * scale));
        height_ = int(std::lround((extent_.maxY - extent_.minY) * scale));
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
        cairo_t* cr = cairo_create(surface_);
        omb::paintDrawing(cr, d, 0, 0, width_, height_);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
    }
    ~Painted() { cairo_surface_destroy(surface_); }
    Painted(const Painted&) = delete;
    Painted& operator=(const Painted&) = delete;

    double alphaAt(int column, int row) const {
        const uint8_t* data = cairo_image_surface_get_data(surface_);
        int stride = cairo_image_surface_get_stride(surface_);
        return double(reinterpret_cast<const uint32_t*>(data + size_t(row) * size_t(stride))[column] >> 24) / 255.0;
    }
    bool inked(int column, int row) const { return alphaAt(column, row) > 0.5; }
    int column(double x) const { return int(std::floor((x - extent_.minX) * scale_)); }
    int row(double y) const { return int(std::floor((extent_.maxY - y) * scale_)); }
    double yOfRow(int row) const { return extent_.maxY - (row + 0.5) / scale_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // The highest and lowest drawing y that is inked, in any column.
    double topInk() const {
        for (int r = 0; r < height_; ++r)
            for (int c = 0; c < width_; ++c)
                if (inked(c, r)) return yOfRow(r);
        return NAN;
    }
    double bottomInk() const {
        for (int r = height_ - 1; r >= 0; --r)
            for (int c = 0; c < width_; ++c)
                if (inked(c, r)) return yOfRow(r);
        return NAN;
    }
    // Inked and clear runs along drawing row y, in points, from the first ink.
    std::vector<double> runs(double y) const {
        std::vector<double> out;
        int r = row(y);
        bool state = true, started = false;
        int length = 0;
        for (int c = 0; c < width_; ++c) {
            bool ink = inked(c, r);
            if (!started) {
                if (!ink) continue;
                started = true;
            }
            if (ink == state) {
                ++length;
                continue;
            }
            out.push_back(length / scale_);
            state = ink;
            length = 1;
        }
        if (started) out.push_back(length / scale_);
        return out;
    }

private:
    double scale_;
    omb::Extent extent_;
    int width_ = 0, height_ = 0;
    cairo_surface_t* surface_ = nullptr;
};

std::string svgOf(const omb::Drawing& d) {
    omb::SvgOptions options;
    omb::Extent e = omb::drawingExtent(d);
    options.width = e.maxX - e.minX;
    options.height = e.maxY - e.minY;
    std::string out;
    EXPECT_TRUE(omb::writeSvg(d, options, out));
    return out;
}

// The value of `name` on the document's <path>.
std::string pathAttribute(const std::string& svg, const std::string& name) {
    size_t path = svg.find("<path");
    if (path == std::string::npos) return "(no path)";
    size_t end = svg.find('>', path);
    size_t at = svg.find(" " + name + "=\"", path);
    if (at == std::string::npos || at > end) return "(none)";
    at += name.size() + 3;
    return svg.substr(at, svg.find('"', at) - at);
}

// ---- caps and joins ----------------------------------------------------------

// An open V, 20 pt wide: from (0, 0) up to (50, 100) and down to (100, 0).
// Its segments meet at 53.13 degrees; with h = 10 (half the width) and d the
// first segment's direction (0.447, 0.894), n its normal (-0.894, 0.447):
// a miter point reaches h / sin(26.57 deg) = 22.36 above the apex, a round
// join h, a bevel h * 0.447; a butt end's lowest corner is h * n below the
// start (-4.47), a round one h (-10), a square one h * (d + n) (-13.42).
const std::vector<Node> kVee = {{0, 0, kMove}, {50, 100, kLine}, {100, 0, kLine}};

struct EndsCase {
    const char* name;
    uint8_t ends;  // the line-style record's second byte
    omb::LineCap cap;
    omb::LineJoin join;
    const char* svgCap;
    const char* svgJoin;
    double top;     // the highest ink: the apex's join
    double bottom;  // the lowest ink: the ends' caps
    double frameTop, frameLeft;  // the extent of the V alone
};

const EndsCase kEnds[] = {
    {"ButtMiter", 0x00, omb::LineCap::Butt, omb::LineJoin::Miter, "butt", "miter", 122.36, -4.47, 122.36, -10.0},
    {"RoundRound", 0x11, omb::LineCap::Round, omb::LineJoin::Round, "round", "round", 110.0, -10.0, 110.0, -10.0},
    {"SquareBevel", 0x22, omb::LineCap::Square, omb::LineJoin::Bevel, "square", "bevel", 104.47, -13.42, 110.0,
     -13.42},
    {"ButtRound", 0x10, omb::LineCap::Butt, omb::LineJoin::Round, "butt", "round", 110.0, -4.47, 110.0, -10.0},
    {"RoundBevel", 0x21, omb::LineCap::Round, omb::LineJoin::Bevel, "round", "bevel", 104.47, -10.0, 110.0, -10.0},
    {"SquareMiter", 0x02, omb::LineCap::Square, omb::LineJoin::Miter, "square", "miter", 122.36, -13.42, 122.36,
     -13.42},
    // Values the records do not name: butt and miter.
    {"UnknownIsButtMiter", 0x93, omb::LineCap::Butt, omb::LineJoin::Miter, "butt", "miter", 122.36, -4.47, 122.36,
     -10.0},
};

class LineEnds : public testing::TestWithParam<std::tuple<LayoutOrder, EndsCase>> {};

TEST_P(LineEnds, TheModelTheSvgAndThePixelsAgreeWithTheGeometry) {
    const LayoutOrder& lo = std::get<0>(GetParam());
    const EndsCase& c = std::get<1>(GetParam());
    Outline o;
    o.ends = c.ends;

    VectorHandle alone;
    ASSERT_EQ(loadDrawing(drawing(lo, o, kVee, false), alone), 1);
    ASSERT_EQ(alone.drawing().items.size(), 1u);
    const omb::Pen& pen = alone.drawing().items[0].pen;
    EXPECT_EQ(pen.cap, c.cap);
    EXPECT_EQ(pen.join, c.join);
    // The frame holds what the stroke reaches: miter points, square corners.
    omb::Extent e = omb::drawingExtent(alone.drawing());
    EXPECT_NEAR(e.maxY, c.frameTop, 0.01);
    EXPECT_NEAR(e.minX, c.frameLeft, 0.01);
    EXPECT_NEAR(e.minY, std::min(-10.0, c.bottom), 0.01);
    {
        // Painted in that frame, nothing is cut: the highest and lowest ink
        // are the join's and the caps' own.
        Painted p(alone.drawing(), 4.0);
        EXPECT_NEAR(p.topInk(), c.top, 0.5);
        EXPECT_NEAR(p.bottomInk(), c.bottom, 0.5);
    }

    std::string svg = svgOf(alone.drawing());
    EXPECT_EQ(pathAttribute(svg, "stroke-linecap"), c.svgCap);
    EXPECT_EQ(pathAttribute(svg, "stroke-linejoin"), c.svgJoin);
    EXPECT_EQ(pathAttribute(svg, "stroke-miterlimit"), c.join == omb::LineJoin::Miter ? "10" : "(none)");

    // In a fixed frame larger than the stroke the ink stands where it did.
    VectorHandle framed;
    ASSERT_EQ(loadDrawing(drawing(lo, o, kVee, true), framed), 1);
    Painted p(framed.drawing(), 4.0);
    EXPECT_NEAR(p.topInk(), c.top, 0.5);
    EXPECT_NEAR(p.bottomInk(), c.bottom, 0.5);
}

INSTANTIATE_TEST_SUITE_P(All, LineEnds, testing::Combine(testing::ValuesIn(allLayoutsAndOrders()), testing::ValuesIn(kEnds)),
                         [](const testing::TestParamInfo<LineEnds::ParamType>& param) {
                             return layoutOrderName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
                         });

// A butt end stops at the line's end, a square one half the width past it;
// a round one too on the centre line, but not off it.
TEST(LineEnds, CapsReachWhereTheirShapeSays) {
    const std::vector<Node> line = {{0, 50, kMove}, {100, 50, kLine}};
    struct Case {
        uint8_t ends;
        double centreEnd;  // where ink ends on the centre line
        double edgeEnd;    // and 9 pt off it
    };
    // Round: sqrt(10^2 - 9^2) = 4.36 past the end, off the centre.
    for (const Case& c : {Case{0x00, 100.0, 100.0}, Case{0x01, 110.0, 104.36}, Case{0x02, 110.0, 110.0}}) {
        SCOPED_TRACE(int(c.ends));
        Outline o;
        o.ends = c.ends;
        VectorHandle handle;
        ASSERT_EQ(loadDrawing(drawing({Layout::Fixed, ByteOrder::Little}, o, line, true), handle), 1);
        Painted p(handle.drawing(), 4.0);
        auto inkEnd = [&](double y) {
            int r = p.row(y), last = -1;
            for (int col = 0; col < p.width(); ++col)
                if (p.inked(col, r)) last = col;
            return -30.0 + (last + 1) / 4.0;
        };
        EXPECT_NEAR(inkEnd(50.0), c.centreEnd, 0.5);
        EXPECT_NEAR(inkEnd(59.0), c.edgeEnd, 0.5);
    }
}

// A join sharper than the miter limit (10: 11.5 degrees) is bevelled: no
// spike, and no frame grown for one.
TEST(LineEnds, AJoinSharperThanTheLimitIsBevelled) {
    const std::vector<Node> sharp = {{0, 0, kMove}, {5, 100, kLine}, {10, 0, kLine}};
    Outline o;  // butt caps, miter joins
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(drawing({Layout::Tagged, ByteOrder::Little}, o, sharp, false), handle), 1);
    EXPECT_EQ(handle.drawing().items[0].pen.join, omb::LineJoin::Miter);
    omb::Extent e = omb::drawingExtent(handle.drawing());
    EXPECT_NEAR(e.maxY, 110.0, 0.01);
    Painted p(handle.drawing(), 4.0);
    EXPECT_NEAR(p.topInk(), 100.5, 0.5);
}

// A drawing read before any line style has a second byte keeps round caps and
// joins: a line-style record cut short after its code (a tag that holds the
// code alone) leaves them as they were.
TEST(LineEnds, ARecordWithoutTheByteLeavesRoundEnds) {
    CmxWriter w(Layout::Tagged, ByteOrder::Little);
    w.addTable(21, "rclr", colourTable(w, {{5, {0, 0, 0}}}));
    w.addTable(16, "rott", w.bytes().u16(1).tag(1, w.bytes().u8(kSolid)).end());
    w.addTable(19, "rpen", penTable(w, {{20, 100}}));
    w.addTable(15, "rotl", outlineTable(w, {{1, 1, 1}}));
    Bytes attributes = w.bytes();
    attributes.u8(2).tag(1, w.bytes().u16(1)).end();
    w.addPage(w.bytes().append(w.polyCurve(attributes, {{0, 0, kMove}, {100, 0, kLine}})));
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(w.build(), handle), 1);
    ASSERT_EQ(handle.drawing().items.size(), 1u);
    EXPECT_EQ(handle.drawing().items[0].pen.cap, omb::LineCap::Round);
    EXPECT_EQ(handle.drawing().items[0].pen.join, omb::LineJoin::Round);
    EXPECT_EQ(pathAttribute(svgOf(handle.drawing()), "stroke-linecap"), "round");
}

// ---- dashes ------------------------------------------------------------------

// The dash table of a real file: none, [2, 2], [6, 2, 1, 2], [0, 1].
const std::vector<std::vector<uint16_t>> kRealDashes = {{}, {2, 2}, {6, 2, 1, 2}, {0, 1}};

struct DashCase {
    const char* name;
    uint16_t reference;
    bool table;
    std::vector<uint16_t> pattern;  // in the model; empty: the library's own
    const char* dasharray;          // for a 4 pt pen with butt caps
};

const DashCase kDashCases[] = {
    {"TwoTwo", 2, true, {2, 2}, "8 8"},
    {"DashDot", 3, true, {6, 2, 1, 2}, "24 8 4 8"},
    {"ZeroOne", 4, true, {0, 1}, "0 4"},
    // The library's dash-dot (5, 2, 1, 2 widths with butt caps) where the
    // file gives none: an empty record, no such record, reference 0, no table.
    {"EmptyRecord", 1, true, {}, "20 8 4 8"},
    {"PastTheLastRecord", 9, true, {}, "20 8 4 8"},
    {"NoReference", 0, true, {}, "20 8 4 8"},
    {"NoTable", 2, false, {}, "20 8 4 8"},
};

class Dashes : public testing::TestWithParam<std::tuple<LayoutOrder, DashCase>> {};

TEST_P(Dashes, TheFilesPatternIsDrawnAndTheLibrarysWhereItGivesNone) {
    const LayoutOrder& lo = std::get<0>(GetParam());
    const DashCase& c = std::get<1>(GetParam());
    Outline o;
    o.code = kDashed;
    o.width = 4;
    o.dash = c.reference;
    if (c.table) o.dashes = kRealDashes;
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(drawing(lo, o, {{0, 50, kMove}, {100, 50, kLine}}, true), handle), 1);
    const omb::Pen& pen = handle.drawing().items.at(1).pen;
    EXPECT_EQ(pen.style, 3u);
    EXPECT_EQ(std::vector<uint16_t>(pen.dash, pen.dash + pen.dashCount), c.pattern);
    EXPECT_EQ(pathAttribute(svgOf(handle.drawing()), "stroke-dasharray"), c.dasharray);

    // Along the line's centre: the runs of ink and gaps, the pattern's
    // lengths times the width, from the line's start. (A dash of length 0
    // with butt caps shows nothing.)
    if (c.pattern == std::vector<uint16_t>{0, 1}) return;
    std::vector<double> lengths;
    for (uint16_t l : c.pattern) lengths.push_back(4.0 * l);
    if (lengths.empty()) lengths = {20, 8, 4, 8};
    Painted p(handle.drawing(), 4.0);
    std::vector<double> runs = p.runs(50.0);
    ASSERT_GE(runs.size(), lengths.size() + 1);
    for (size_t i = 0; i < lengths.size() * 2 && i + 1 < runs.size(); ++i)
        EXPECT_NEAR(runs[i], lengths[i % lengths.size()], 0.6) << "run " << i;
}

INSTANTIATE_TEST_SUITE_P(All, Dashes,
                         testing::Combine(testing::ValuesIn(allLayoutsAndOrders()), testing::ValuesIn(kDashCases)),
                         [](const testing::TestParamInfo<Dashes::ParamType>& param) {
                             return layoutOrderName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
                         });

// A dash table that cannot be read (it lies past the end of the file) never
// stops the page: the outline keeps the library's pattern.
TEST(Dashes, ATableThatCannotBeReadLeavesTheLibrarysPattern) {
    for (Layout layout : {Layout::Fixed, Layout::Tagged}) {
        CmxWriter w(layout, ByteOrder::Little);
        w.addTable(21, "rclr", colourTable(w, {{5, {0, 0, 0}}}));
        w.addTable(16, "rott", lineStyleTableWithEnds(w, {{kDashed, 0}}));
        w.addTable(19, "rpen", penTable(w, {{4, 100}}));
        w.addTable(15, "rotl", outlineTable(w, {{1, 1, 1, 1}, {1, 1, 1, 2}}));
        w.addIndexEntry(20, 0x00F00000);
        Bytes page = w.bytes();
        for (uint16_t outline : {uint16_t(1), uint16_t(2)}) {
            Bytes attributes = w.bytes();
            attributes.u8(2);
            if (layout == Layout::Fixed)
                attributes.u16(outline);
            else
                attributes.tag(1, w.bytes().u16(outline)).end();
            page.append(w.polyCurve(attributes, {{0, 10 * outline, kMove}, {100, 10 * outline, kLine}}));
        }
        w.addPage(page);
        VectorHandle handle;
        ASSERT_EQ(loadDrawing(w.build(), handle), 1);
        ASSERT_EQ(handle.drawing().items.size(), 2u);
        for (const omb::Item& item : handle.drawing().items) {
            EXPECT_EQ(item.pen.style, 3u);
            EXPECT_EQ(item.pen.dashCount, 0);
        }
    }
}

// ---- hairlines ---------------------------------------------------------------

// Horizontal lines of 0.1 to 0.5 pt at 400 px wide: the PNG and the SVG drawn
// by rsvg-convert show each with the same ink, and a line of width 0 is the
// thinnest visible one, a pixel at full strength.
TEST(Hairlines, ThePictureAndTheSvgDrawnByRsvgShowTheSameInk) {
    const double widths[] = {0.5, 0.3, 0.2, 0.1, 0.0};
    CmxWriter w(Layout::Fixed, ByteOrder::Little, 0, 1.0 / 7200.0);  // 0.01 pt per unit
    std::vector<PenEntry> pens;
    std::vector<OutlineRecord> outlines;
    for (size_t i = 0; i < std::size(widths); ++i) {
        pens.push_back({int32_t(std::lround(widths[i] * 100.0)), 100});
        outlines.push_back({1, 1, uint16_t(i + 1)});
    }
    w.addTable(21, "rclr", colourTable(w, {{5, {0, 0, 0}}}));
    w.addTable(16, "rott", lineStyleTable(w, {kSolid}));
    w.addTable(19, "rpen", penTable(w, pens));
    w.addTable(15, "rotl", outlineTable(w, outlines));
    // An unpainted rectangle around the lines frames the picture, so that no
    // line lies on its edge.
    Bytes page = w.bytes();
    page.append(w.instruction(kRectangle, w.bytes().u8(0).i16(15000).i16(6000).i16(32000).i16(14000).zeros(3)));
    for (size_t i = 0; i < std::size(widths); ++i) {
        int16_t y = int16_t(2000 * (std::size(widths) - i));
        page.append(w.polyCurve(w.bytes().u8(2).u16(uint16_t(i + 1)), {{0, y, kMove}, {30000, y, kLine}}));
    }
    w.addPage(page);
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(w.build(), handle), 1);
    const omb::Drawing& d = handle.drawing();
    omb::Extent e = omb::drawingExtent(d);
    const int width = 400;
    const int height = int(std::ceil((e.maxY - e.minY) * width / (e.maxX - e.minX)));
    const double pixelsPerPoint = width / (e.maxX - e.minX);

    // Summed alpha down the middle column, per line, top to bottom.
    auto inkPerLine = [&](cairo_surface_t* s) {
        cairo_surface_flush(s);
        const uint8_t* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        std::vector<double> lines;
        double run = 0.0;
        for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
            double a = double(reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[width / 2] >> 24) /
                       255.0;
            if (a > 0.0) {
                run += a;
            } else if (run > 0.0) {
                lines.push_back(run);
                run = 0.0;
            }
        }
        if (run > 0.0) lines.push_back(run);
        return lines;
    };
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(png);
    omb::paintDrawing(cr, d, 0, 0, width, height);
    cairo_destroy(cr);
    std::vector<double> ours = inkPerLine(png);
    cairo_surface_destroy(png);

    omb::SvgOptions options;
    options.width = width * 0.75;  // 400 CSS pixels
    options.height = height * 0.75;
    std::string svg;
    ASSERT_TRUE(omb::writeSvg(d, options, svg));
    std::string svgPath = writeTempFile(std::vector<uint8_t>(svg.begin(), svg.end()), "hairlines.svg");
    std::string fromSvg = std::string(CMX_TEST_OUTPUT_DIR) + "/hairlines-rsvg.png";
    ProgramOutcome rsvg = runProgram({"rsvg-convert", "-o", fromSvg, svgPath});
    ASSERT_EQ(rsvg.status, 0) << rsvg.err;
    cairo_surface_t* drawn = cairo_image_surface_create_from_png(fromSvg.c_str());
    ASSERT_EQ(cairo_surface_status(drawn), CAIRO_STATUS_SUCCESS);
    std::vector<double> theirs = inkPerLine(drawn);
    cairo_surface_destroy(drawn);

    ASSERT_EQ(ours.size(), std::size(widths));
    ASSERT_EQ(theirs.size(), std::size(widths));
    for (size_t i = 0; i < std::size(widths); ++i) {
        SCOPED_TRACE(widths[i]);
        double expected = widths[i] > 0.0 ? widths[i] * pixelsPerPoint : 1.0;
        EXPECT_NEAR(ours[i], expected, 0.05);
        if (widths[i] > 0.0) {
            EXPECT_NEAR(ours[i], theirs[i], 0.05);
        }
    }
}

// The mean coverage of the page of squares with `pen` pt outlines, painted
// and drawn from its SVG by rsvg-convert.
void crowdedInk(int32_t pen, double& ours, double& theirs) {
    constexpr int kObjects = 100000;
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    w.addTable(21, "rclr", colourTable(w, {{5, {0, 0, 0}}}));
    w.addTable(16, "rott", lineStyleTable(w, {kSolid}));
    w.addTable(19, "rpen", penTable(w, {{pen, 100}}));
    w.addTable(15, "rotl", outlineTable(w, {{1, 1, 1}}));
    Bytes page = w.bytes();
    for (int i = 0; i < kObjects; ++i) {
        int16_t x = int16_t(i % 1000 * 30), y = int16_t(i / 1000 * 30);
        page.append(w.instruction(kRectangle, w.bytes().u8(2).u16(1).i16(x).i16(y).i16(20).i16(20).zeros(3)));
    }
    w.addPage(page);
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(w.build(), handle), 1);
    const omb::Drawing& d = handle.drawing();
    ASSERT_EQ(d.items.size(), size_t(kObjects));
    omb::Extent e = omb::drawingExtent(d);
    const int width = 1000;
    const int height = int(std::lround((e.maxY - e.minY) * width / (e.maxX - e.minX)));

    // The mean coverage of a transparent picture: its alpha over every pixel.
    auto meanAlpha = [](cairo_surface_t* s) {
        cairo_surface_flush(s);
        const uint8_t* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        double sum = 0.0;
        int columns = cairo_image_surface_get_width(s), rows = cairo_image_surface_get_height(s);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                sum += double(reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x] >> 24) / 255.0;
        return sum / (double(columns) * rows);
    };
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(png);
    omb::paintDrawing(cr, d, 0, 0, width, height);
    cairo_destroy(cr);
    ours = meanAlpha(png);
    cairo_surface_destroy(png);

    omb::SvgOptions options;
    options.width = width * 0.75;
    options.height = height * 0.75;
    std::string svg;
    ASSERT_TRUE(omb::writeSvg(d, options, svg));
    std::string svgPath = writeTempFile(std::vector<uint8_t>(svg.begin(), svg.end()), "crowded.svg");
    std::string fromSvg = std::string(CMX_TEST_OUTPUT_DIR) + "/crowded-rsvg.png";
    ProgramOutcome rsvg = runProgram({"rsvg-convert", "-o", fromSvg, svgPath});
    ASSERT_EQ(rsvg.status, 0) << rsvg.err;
    cairo_surface_t* drawn = cairo_image_surface_create_from_png(fromSvg.c_str());
    ASSERT_EQ(cairo_surface_status(drawn), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(drawn), width);
    theirs = meanAlpha(drawn);
    cairo_surface_destroy(drawn);
}

// A page of 100,000 small outlined squares, 20 pt squares 30 pt apart,
// painted 1000 pixels wide: a square is under a pixel, its outline a tenth
// of one or less. The picture has the ink of its SVG drawn by rsvg-convert at
// the same size, not a solid black. (Cairo, and so rsvg-convert, shows
// nothing of strokes of a thirtieth of a pixel, so the thinnest here is 2 pt,
// a fifteenth.)
TEST(Hairlines, APageOfManySmallObjectsHasTheInkOfItsSvg) {
    for (int32_t pen : {2, 4, 8}) {
        SCOPED_TRACE(pen);
        double ours = 0.0, theirs = 0.0;
        crowdedInk(pen, ours, theirs);
        std::printf("%d pt outlines: mean coverage %.4f, rsvg-convert's %.4f\n", pen, ours, theirs);
        EXPECT_LT(ours, 0.8) << "the page is not solid";
        EXPECT_NEAR(ours, theirs, 0.02);
    }
}


}  // namespace
