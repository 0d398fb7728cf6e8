// SPDX-License-Identifier: MIT
// The SVG writer: documents a strict XML parser reads, with a named <g> per
// layer, and elements that carry what the drawing holds (geometry with y
// turned once, widths, colours, characters with their fonts and positions),
// whatever bytes the file's names and characters hold.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/cmx_writer.h"
#include "support/host.h"
#include "support/png_bytes.h"
#include "support/text_support.h"
#include "support/xml_document.h"
#include "toolkit/vector/geometry.h"
#include "toolkit/vector/paint_text.h"
#include "toolkit/vector/svg_writer.h"
#include "toolkit/vector/text_encoding.h"

namespace {

using namespace cmxtest;
namespace fs = std::filesystem;

// Builds drawings item by item, or loads them from CMX bytes, passes them to omb::writeSvg and
// checks the result by querying the parsed document. Most tests go through svgOf() or
// svgAtExtent() into an XmlDocument, and assert ok() before any query, because a failed parse
// would simply answer with no nodes. Drawing points have y upwards and item colours keep red in
// the low byte, so the expected SVG shows negated y values and red and blue exchanged. The tests
// share helper functions but no drawing: each makes its own.
std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Uses EXPECT because gtest's fatal assertions cannot stand in a function that returns a value.
// After a failure the caller still gets whatever text was written, and its own parse check
// follows. The default background 0 has alpha 0, for which no background element is expected.
std::string svgOf(const omb::Drawing& drawing, double width, double height, uint32_t background = 0) {
    omb::SvgOptions options;
    options.width = width;
    options.height = height;
    options.background = background;
    std::string out;
    EXPECT_TRUE(omb::writeSvg(drawing, options, out));
    return out;
}

// The drawing's own size in points: its extent, so the viewBox is the extent.
std::string svgAtExtent(const omb::Drawing& drawing, uint32_t background = 0) {
    omb::Extent e = omb::drawingExtent(drawing);
    return svgOf(drawing, e.maxX - e.minX, e.maxY - e.minY, background);
}

// Pulls the numbers out of a path, a dash list or a transform. strtod skips blanks and reads a
// number; where it reads nothing, one character is stepped over. "M0.1 -0.1 L5 6" gives 0.1, -0.1,
// 5 and 6. Empty text gives an empty list, which lets a missing attribute be compared as "no
// numbers".
std::vector<double> numbersIn(const std::string& text) {
    std::vector<double> out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (end == p) {
            ++p;
        } else {
            out.push_back(v);
            p = end;
        }
    }
    return out;
}

// A missing attribute is recorded as a failure, but the function still returns: strtod gives 0 for
// empty text and the caller's comparison goes on.
double number(xmlNodePtr node, const char* name) {
    std::string text = attributeOf(node, name);
    EXPECT_FALSE(text.empty()) << name;
    return std::strtod(text.c_str(), nullptr);
}

// Red is in the low byte: 0x0000FF is written as #ff0000 and 0x102030 as #302010. Width 0 is not
// "no outline"; that is pen style 5, while a width of 0 is expected to draw one page pixel.
omb::Pen solidPen(uint32_t colour, int32_t width) {
    omb::Pen pen;
    pen.style = 0;
    pen.width = width;
    pen.aspectWidth = width;
    pen.color = colour;
    return pen;
}

omb::Brush solidBrush(uint32_t colour) {
    omb::Brush brush;
    brush.style = 0;
    brush.color = colour;
    return brush;
}

// Takes two opposite corners with y upwards. Pen style 5 leaves out the outline, so the extent is
// just the corners: (0, 0) and (100, 50) give 100 by 50, and the expected viewBox values can be
// worked out from them directly.
omb::Item rectangle(double x0, double y0, double x1, double y1, int32_t layer = 0) {
    omb::Item item;
    item.kind = omb::ItemKind::Rectangle;
    item.type = 3;
    item.layer = layer;
    item.points = {{x0, y0}, {x1, y1}};
    item.pen.style = 5;
    item.brush = solidBrush(0x0000FF);
    return item;
}

// One item holds one character; joining neighbours into runs is the writer's work, which the text
// tests check. The point is written with y negated, so a character at (10, 5) appears at x 10 and
// y -5. Pen style 5 leaves the brush alone to colour it.
omb::Item character(char c, double x, double y, double height, const std::string& face, int32_t layer = 0) {
    omb::Item item;
    item.kind = omb::ItemKind::Text;
    item.type = 14;
    item.layer = layer;
    item.text = std::string(1, c);
    item.points = {{x, y}};
    item.textHeight = height;
    item.font.face = face;
    item.brush = solidBrush(0x000000);
    item.pen.style = 5;
    return item;
}

// ---- every sample ------------------------------------------------------------

int32_t pagesOf(const std::vector<uint8_t>& file) {
    InfoOutcome info = runInfo(file);
    return info.fileInfo.i32(CMX_FI_PAGES);
}

// Compares each sample page with the drawing it was loaded from, so no expected values are stored
// per sample: layer names, shapes per layer and the number of groups all come from the loaded
// items.
TEST(SvgSamples, EveryPageParsesAndHasANamedGroupPerLayerHoldingItsItems) {
    int pagesSeen = 0;
    for (const auto& entry : fs::directory_iterator(CMX_SAMPLES_DIR)) {
        if (entry.path().extension() != ".cmx") continue;
        std::vector<uint8_t> file = readBytes(entry.path());
        int32_t pages = pagesOf(file);
        ASSERT_GE(pages, 1) << entry.path();
        for (int32_t page = 1; page <= pages; ++page) {
            SCOPED_TRACE(entry.path().filename().string() + " page " + std::to_string(page));
            VectorHandle handle;
            ASSERT_EQ(loadDrawing(file, handle, page), 1);
            const omb::Drawing& drawing = handle.drawing();
            XmlDocument svg(svgAtExtent(drawing));
            ASSERT_TRUE(svg.ok()) << svg.problem();
            ++pagesSeen;

            std::vector<std::string> names;
            // The names go through the same conversion to UTF-8 that the writer's labels are
            // expected to show. Comparing whole lists checks the order and the number of layers
            // too.
            for (const omb::Layer& layer : drawing.layers) names.push_back(omb::nameToUtf8(layer.name));
            EXPECT_EQ(layerLabels(svg), names);

            // Each layer's shapes are inside its group, one element each.
            std::vector<xmlNodePtr> layers = svg.select("//svg:g[@inkscape:groupmode='layer']");
            ASSERT_EQ(layers.size(), drawing.layers.size());
            for (size_t i = 0; i < layers.size(); ++i) {
                size_t shapes = 0;
                for (const omb::Item& item : drawing.items) {
                    // Groups become <g> elements and several characters can merge into one <text>,
                    // so neither kind can be counted one element to one item. The other kinds can.
                    if (item.layer == int32_t(i) && item.kind != omb::ItemKind::Group &&
                        item.kind != omb::ItemKind::Text)
                        ++shapes;
                }
                EXPECT_EQ(svg.select(".//svg:path|.//svg:rect|.//svg:ellipse|.//svg:image", layers[i]).size(), shapes)
                    << "layer " << i;
                EXPECT_EQ(attributeOf(layers[i], "id"), "layer" + std::to_string(i + 1));
            }
            // Adds a bool, so each item of kind Group counts as 1. The query below finds the same
            // groups as the <g> elements without a groupmode, which is what tells them from
            // layers.
            size_t groups = 0;
            for (const omb::Item& item : drawing.items) groups += item.kind == omb::ItemKind::Group;
            EXPECT_EQ(svg.select("//svg:g[not(@inkscape:groupmode)]").size(), groups);
        }
    }
    // Without a lower limit the test would pass with no checks made if the directory held no
    // samples.
    EXPECT_GE(pagesSeen, 10);
}

// ---- geometry, paint and numbers -----------------------------------------------

TEST(SvgWriter, TheViewBoxIsTheExtentInPointsWithYTurnedAndTheSizeHasUnits) {
    omb::Drawing drawing;
    drawing.layers.push_back({"Layer", 0});
    // The extent runs from 10.5 to 110.5 and from 20.25 to 70.25, hence 100 by 50. Turning y makes
    // the upper edge 70.25 the smallest y, so the viewBox starts at -70.25, and so does the
    // rectangle.
    drawing.items.push_back(rectangle(10.5, 20.25, 110.5, 70.25));
    XmlDocument svg(svgOf(drawing, 100, 50));
    ASSERT_TRUE(svg.ok()) << svg.problem();
    xmlNodePtr root = svg.root();
    EXPECT_EQ(attributeOf(root, "viewBox"), "10.5 -70.25 100 50");
    EXPECT_EQ(attributeOf(root, "width"), "100pt");
    EXPECT_EQ(attributeOf(root, "height"), "50pt");
    std::vector<xmlNodePtr> rects = svg.select("//svg:rect");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(attributeOf(rects[0], "x"), "10.5");
    EXPECT_EQ(attributeOf(rects[0], "y"), "-70.25");
    EXPECT_EQ(attributeOf(rects[0], "width"), "100");
    EXPECT_EQ(attributeOf(rects[0], "height"), "50");
    EXPECT_EQ(attributeOf(rects[0], "transform"), "") << "y turned by coordinates, not by a matrix";
    EXPECT_EQ(svg.select("//*[@transform]").size(), 0u);
}

// The viewBox takes the page's aspect and keeps the extent in its middle. For a 400 x 100 page the
// aspect is 4, so the 50 high extent needs a width of 200: 100 more, 50 on each side, and x starts
// at -50. For a 100 x 100 page the height grows from 50 to 100, 25 above and below, and y starts
// at -50 - 25 = -75.
TEST(SvgWriter, APageOfAnotherAspectCentresTheExtentAsThePainterDoes) {
    omb::Drawing drawing;
    drawing.layers.push_back({"Layer", 0});
    drawing.items.push_back(rectangle(0, 0, 100, 50));
    struct Case {
        double width, height;
        const char* viewBox;
    } cases[] = {
        {200, 100, "0 -50 100 50"},    // the same aspect
        {400, 100, "-50 -50 200 50"},  // wider: grown left and right
        {100, 100, "0 -75 100 100"},   // taller: grown up and down
    };
    for (const Case& c : cases) {
        XmlDocument svg(svgOf(drawing, c.width, c.height));
        ASSERT_TRUE(svg.ok()) << svg.problem();
        EXPECT_EQ(attributeOf(svg.root(), "viewBox"), c.viewBox) << c.width << " x " << c.height;
    }
}

TEST(SvgWriter, NumbersAreTheShortestThatReadBackExactly) {
    omb::Drawing drawing;
    drawing.layers.push_back({"Layer", 0});
    omb::Item curve;
    curve.kind = omb::ItemKind::PolyCurve;
    curve.layer = 0;
    // The values cover a decimal fraction with no exact binary form, one that needs sixteen
    // digits, one written with an exponent, an ordinary coordinate, and negative zero, which must
    // be written as 0 and not -0.
    const double xs[] = {0.1, 1.0 / 3.0, 1e-7, 12345.678, -0.0};
    for (double x : xs) curve.points.push_back({x, x});
    // Type 6 starts a figure and type 2 draws a line to the point, so the expected path is one M
    // followed by four L commands.
    curve.pointTypes = {6, 2, 2, 2, 2};
    curve.pen.style = 5;
    curve.brush = solidBrush(0);
    drawing.items.push_back(curve);
    XmlDocument svg(svgOf(drawing, 100, 100));
    ASSERT_TRUE(svg.ok()) << svg.problem();
    std::vector<xmlNodePtr> paths = svg.select("//svg:path");
    ASSERT_EQ(paths.size(), 1u);
    std::string d = attributeOf(paths[0], "d");
    EXPECT_EQ(d, "M0.1 -0.1 L0.3333333333333333 -0.3333333333333333 L1e-07 -1e-07 L12345.678 -12345.678 L0 0");
    // Parsing the written text again shows that no precision was lost: five points give ten
    // numbers, x and y in turn.
    std::vector<double> read = numbersIn(d);
    ASSERT_EQ(read.size(), 10u);
    for (size_t i = 0; i < 5; ++i) {
        // EXPECT_EQ on doubles is an exact comparison, with no tolerance. Adding 0.0 turns -0.0
        // into 0.0, the value the path holds.
        EXPECT_EQ(read[2 * i], xs[i] + 0.0);
        EXPECT_EQ(read[2 * i + 1], -xs[i] + 0.0);
    }
}

// The integer widths follow (n - 0.5) x 2.54: width 1 gives 1.27 and width 2 gives 3.81. The
// dashes are multiples of the outline width, 4, 3, 0.01 and 3 times 3.81, which gives 15.24,
// 11.43, 0.0381 and 11.43. Width 0 gives 72 / 96 = 0.75, one CSS pixel in points.
TEST(SvgWriter, OutlinesHaveTheirWidthsDashesAndColours) {
    omb::Pen exact = solidPen(0x102030, 1);
    // With exact set, the width is expected from widthPoints, 0.3, and not from the integer width
    // 1 that solidPen() put in.
    exact.exact = true;
    exact.widthPoints = 0.3;
    exact.aspectWidthPoints = 0.3;
    omb::Pen dashed = solidPen(0x0000FF, 2);
    dashed.style = 3;
    struct Case {
        const char* what;
        omb::Pen pen;
        const char* stroke;
        const char* width;
        const char* dashes;
    } cases[] = {
        {"exact width", exact, "#302010", "0.3", ""},
        {"integer width, the middle of its step", solidPen(0x0000FF, 1), "#ff0000", "1.27", ""},
        {"width 0: one pixel of the page", solidPen(0, 0), "#000000", "0.75", ""},
        {"dashed", dashed, "#ff0000", "3.81", "15.24 11.43 0.0381 11.43"},
        {"no pen",
         [] {
             // A lambda called on the spot lets this table entry change one field of a default
             // pen.
             omb::Pen p;
             p.style = 5;
             return p;
         }(),
         "", "", ""},
    };
    for (const Case& c : cases) {
        omb::Drawing drawing;
        drawing.layers.push_back({"Layer", 0});
        omb::Item item = rectangle(0, 0, 100, 100);
        item.pen = c.pen;
        drawing.items.push_back(item);
        // A page of 100 pt for an extent of 100 pt and a little outline: a
        // CSS pixel is 0.75 pt of the drawing, near enough.
        omb::Extent e = omb::drawingExtent(drawing);
        XmlDocument svg(svgOf(drawing, (e.maxX - e.minX), (e.maxY - e.minY)));
        ASSERT_TRUE(svg.ok()) << svg.problem();
        std::vector<xmlNodePtr> rects = svg.select("//svg:rect");
        ASSERT_EQ(rects.size(), 1u) << c.what;
        EXPECT_EQ(attributeOf(rects[0], "stroke"), c.stroke) << c.what;
        std::vector<double> dashes = numbersIn(attributeOf(rects[0], "stroke-dasharray"));
        // Both sides go through numbersIn(), so spacing and separators in the attribute don't
        // matter. An undashed case has empty text and expects a count of zero, which a missing
        // attribute gives.
        std::vector<double> expectedDashes = numbersIn(c.dashes);
        ASSERT_EQ(dashes.size(), expectedDashes.size()) << c.what;
        for (size_t i = 0; i < dashes.size(); ++i) EXPECT_NEAR(dashes[i], expectedDashes[i], 1e-9) << c.what;
        std::string width = attributeOf(rects[0], "stroke-width");
        // An outline that should be absent is checked as text, because strtod would turn a missing
        // width into 0 and hide the difference from a written "0".
        if (std::string(c.width).empty()) {
            EXPECT_EQ(width, "") << c.what;
        } else {
            EXPECT_NEAR(std::strtod(width.c_str(), nullptr), std::strtod(c.width, nullptr), 1e-9) << c.what;
        }
        // The pen must not affect the fill, so the rectangle's red is expected in every case, with
        // or without an outline.
        EXPECT_EQ(attributeOf(rects[0], "fill"), "#ff0000") << c.what;
    }
}

TEST(SvgWriter, ShapesKeepTheirKindFillRuleAndRotation) {
    omb::Drawing drawing;
    drawing.layers.push_back({"Layer", 0});
    omb::Item curve;
    curve.kind = omb::ItemKind::PolyCurve;
    curve.layer = 0;
    curve.points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {2, 2}, {4, 2}, {4, 4}, {6, 8}};
    // In this list 6 starts a figure, 2 draws a line, 3 draws a line and closes, 4 is a control
    // point, and 5 ends a curve and closes. The first four points become the closed square, and
    // the last four a start, two controls and an end: M2 -2 C4 -2 4 -4 6 -8 Z.
    curve.pointTypes = {6, 2, 2, 3, 6, 4, 4, 5};
    curve.pen.style = 5;
    curve.brush = solidBrush(0x00FF00);
    drawing.items.push_back(curve);
    omb::Item hollow = curve;
    // Brush style 1 is hollow and must be written as fill "none". Leaving the fill out would paint
    // the shape, since SVG fills with black by default.
    hollow.brush.style = 1;
    hollow.pen = solidPen(0, 1);
    drawing.items.push_back(hollow);
    omb::Item turned = rectangle(20, 0, 40, 10);
    turned.rotated = true;
    // Rotation is in millionths of a degree. Turning y also reverses the direction of rotation, so
    // 90 degrees becomes rotate(-90 ...), about the centre with its y negated, 30 and -5.
    turned.rotation = 90e6;  // a quarter turn counter-clockwise about the centre (30, 5)
    drawing.items.push_back(turned);
    omb::Item ellipse;
    ellipse.kind = omb::ItemKind::Ellipse;
    ellipse.layer = 0;
    // An ellipse has its centre as the single point and its half axes in radii. The centre's y
    // changes sign; the radii do not.
    ellipse.points = {{50, 20}};
    ellipse.radii = {5, 3};
    ellipse.pen.style = 5;
    ellipse.brush = solidBrush(0xFF0000);
    drawing.items.push_back(ellipse);

    XmlDocument svg(svgOf(drawing, 100, 100));
    ASSERT_TRUE(svg.ok()) << svg.problem();
    std::vector<xmlNodePtr> paths = svg.select("//svg:path");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(attributeOf(paths[0], "d"), "M0 0 L10 0 L10 -10 L0 -10 Z M2 -2 C4 -2 4 -4 6 -8 Z");
    EXPECT_EQ(attributeOf(paths[0], "fill-rule"), "evenodd");
    EXPECT_EQ(attributeOf(paths[0], "fill"), "#00ff00");
    EXPECT_EQ(attributeOf(paths[1], "fill"), "none");
    EXPECT_EQ(attributeOf(paths[1], "stroke"), "#000000");
    std::vector<xmlNodePtr> rects = svg.select("//svg:rect");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(attributeOf(rects[0], "transform"), "rotate(-90 30 -5)");
    std::vector<xmlNodePtr> ellipses = svg.select("//svg:ellipse");
    ASSERT_EQ(ellipses.size(), 1u);
    EXPECT_EQ(attributeOf(ellipses[0], "cx"), "50");
    EXPECT_EQ(attributeOf(ellipses[0], "cy"), "-20");
    EXPECT_EQ(attributeOf(ellipses[0], "rx"), "5");
    EXPECT_EQ(attributeOf(ellipses[0], "ry"), "3");
    EXPECT_EQ(attributeOf(ellipses[0], "fill"), "#0000ff");
}

// The background is alpha, red, green, blue from the top byte down, unlike the item colours:
// 0xFF102030 gives #102030 unchanged. Alpha 0 gives no element, even with a white colour below it.
// Full alpha gives no fill-opacity, and 0x80 gives 128 / 255 = 0.5019607843137255.
TEST(SvgWriter, ABackgroundOnlyWhenOneIsAskedFor) {
    omb::Drawing drawing;
    drawing.layers.push_back({"Layer", 0});
    drawing.items.push_back(rectangle(0, 0, 10, 10));
    struct Case {
        uint32_t background;
        size_t rects;
        const char* fill;
        const char* opacity;
    } cases[] = {{0, 0, "", ""},
                 {0x00FFFFFF, 0, "", ""},
                 {0xFF102030, 1, "#102030", ""},
                 {0x80FFFFFF, 1, "#ffffff", "0.5019607843137255"}};
    for (const Case& c : cases) {
        XmlDocument svg(svgOf(drawing, 20, 10, c.background));
        ASSERT_TRUE(svg.ok()) << svg.problem();
        // Only a direct child of the root with this id counts, so the drawing's own rectangle,
        // which sits inside a layer, is not taken for the background.
        std::vector<xmlNodePtr> ground = svg.select("/svg:svg/svg:rect[@id='background']");
        ASSERT_EQ(ground.size(), c.rects) << std::hex << c.background;
        // The opaque checks below index ground[0], which doesn't exist when no background is
        // expected.
        if (c.rects == 0) continue;
        EXPECT_EQ(attributeOf(ground[0], "fill"), c.fill);
        EXPECT_EQ(attributeOf(ground[0], "fill-opacity"), c.opacity);
        // It covers the whole page.
        EXPECT_EQ(attributeOf(ground[0], "x") + " " + attributeOf(ground[0], "y") + " " +
                      attributeOf(ground[0], "width") + " " + attributeOf(ground[0], "height"),
                  attributeOf(svg.root(), "viewBox"));
    }
}

// Paint order decides the elements: coming back to a layer after another one opens a second <g>
// with the same label, since adding to the first would move the shape below B. Ids must stay
// unique in a document, so the second element for A is layer2-2. Empty layers are kept at their
// place in the list, the last one after all the items.
TEST(SvgWriter, LayersStandInTheirOrderEmptyOnesIncludedAndIdsNeverRepeat) {
    omb::Drawing drawing;
    drawing.layers = {{"Empty first", 0}, {"A", 0}, {"Empty between", 0}, {"B", 0}, {"Empty last", 0}};
    drawing.items.push_back(rectangle(0, 0, 10, 10, 1));
    drawing.items.push_back(rectangle(20, 0, 30, 10, 3));
    drawing.items.push_back(rectangle(40, 0, 50, 10, 1));  // back to A: painted last, so a second <g>
    omb::Item group;
    group.kind = omb::ItemKind::Group;
    group.layer = 1;
    group.name = "Group";
    drawing.items.push_back(group);
    drawing.items.push_back(rectangle(60, 0, 70, 10, 1));
    drawing.items.push_back(rectangle(80, 0, 90, 10, 1));
    XmlDocument svg(svgAtExtent(drawing));
    ASSERT_TRUE(svg.ok()) << svg.problem();
    EXPECT_EQ(layerLabels(svg),
              (std::vector<std::string>{"Empty first", "A", "Empty between", "B", "A", "Empty last"}));
    std::vector<std::string> ids;
    for (xmlNodePtr g : svg.select("//svg:g")) ids.push_back(attributeOf(g, "id"));
    EXPECT_EQ(ids, (std::vector<std::string>{"layer1", "layer2", "layer3", "layer4", "layer2-2", "group1", "layer5"}));
    // The group holds what follows it in its layer.
    std::vector<xmlNodePtr> grouped = svg.select("//svg:g[@id='group1']/svg:rect");
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(attributeOf(grouped[0], "x"), "60");
    EXPECT_EQ(attributeOf(grouped[1], "x"), "80");
    EXPECT_EQ(attributeOf(svg.select("//svg:g[@id='group1']")[0], "label", kInkscapeNamespace), "Group");
}

TEST(SvgWriter, APictureIsAPngBetweenItsCorners) {
    omb::Drawing drawing;
    drawing.layers.push_back({"Layer", 0});
    omb::Item picture;
    picture.kind = omb::ItemKind::Raster;
    picture.layer = 0;
    picture.points = {{10, 40}, {30, 30}};  // top-left, bottom-right (y up)
    picture.raster.width = 2;
    picture.raster.height = 2;
    picture.raster.bits = 24;
    // Two pixels of three bytes make 6, and two zero bytes fill the row up to 8. Reading the rows
    // without that padding would shift the second one.
    picture.raster.bytesPerRow = 8;
    picture.raster.rows = 2;
    // Rows bottom-up, blue-green-red: bottom row red, blue; top row green, white.
    picture.raster.pixels = {0, 0, 255, 255, 0, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0, 0};
    drawing.items.push_back(picture);
    XmlDocument svg(svgOf(drawing, 20, 10));
    ASSERT_TRUE(svg.ok()) << svg.problem();
    std::vector<xmlNodePtr> images = svg.select("//svg:image");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(attributeOf(images[0], "x"), "10");
    // The top-left corner (10, 40) becomes x 10, y -40, and the size is 30 - 10 = 20 by 40 - 30 =
    // 10.
    EXPECT_EQ(attributeOf(images[0], "y"), "-40");
    EXPECT_EQ(attributeOf(images[0], "width"), "20");
    EXPECT_EQ(attributeOf(images[0], "height"), "10");
    // The picture is 2 x 2 pixels but its box is 20 x 10. Without "none" a viewer would keep the
    // square shape and leave part of the box empty.
    EXPECT_EQ(attributeOf(images[0], "preserveAspectRatio"), "none");

    std::string href = attributeOf(images[0], "href", kXlinkNamespace);
    const std::string prefix = "data:image/png;base64,";
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" test.
    ASSERT_EQ(href.rfind(prefix, 0), 0u) << href.substr(0, 40);
    // Decode the base64 and the PNG, and look at the pixels.
    std::string encoded = href.substr(prefix.size()), png;
    uint32_t bits = 0;
    int count = 0;
    for (char c : encoded) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        if (c == '=') break;
        const char* at = std::strchr(alphabet, c);
        ASSERT_NE(at, nullptr) << c;
        // Each character adds six bits, so four of them make 24 bits, which are written out as
        // three bytes from the top down. The conversion to char keeps the low eight bits of each
        // shift.
        bits = (bits << 6) | uint32_t(at - alphabet);
        if (++count == 4) {
            png += char(bits >> 16);
            png += char(bits >> 8);
            png += char(bits);
            bits = 0;
            count = 0;
        }
    }
    // A short last group holds fewer whole bytes: two characters are 12 bits, one byte and 4 spare
    // bits; three characters are 18 bits, two bytes and 2 spare bits. The shifts drop the spare
    // bits.
    if (count == 2) png += char(bits >> 4);
    if (count == 3) {
        png += char(bits >> 10);
        png += char(bits >> 2);
    }
    cairo_surface_t* surface = surfaceFromPng(png);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(surface), 2);
    EXPECT_EQ(cairo_image_surface_get_height(surface), 2);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Cairo keeps a 32-bit pixel as one native-endian number, so memcpy into a uint32_t gives the
    // same value on any machine. The mask removes the top byte and leaves red, green, blue. Rows
    // are stride bytes apart, which may be more than width x 4.
    auto pixel = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, data + y * stride + x * 4, 4);
        return v & 0xFFFFFF;
    };
    // The source rows are bottom-up with blue first, so the order of both rows and colour bytes
    // has to be changed on the way to the PNG. Four different colours show either step being left
    // out.
    EXPECT_EQ(pixel(0, 0), 0x00FF00u);  // the top row first
    EXPECT_EQ(pixel(1, 0), 0xFFFFFFu);
    EXPECT_EQ(pixel(0, 1), 0xFF0000u);
    EXPECT_EQ(pixel(1, 1), 0x0000FFu);
    cairo_surface_destroy(surface);
}

// With no items there is no extent to frame, so the viewBox is the page itself, starting at 0 0.
// No layers means no <g> at all.
TEST(SvgWriter, AnEmptyDrawingIsAnEmptyPage) {
    omb::Drawing drawing;
    XmlDocument svg(svgOf(drawing, 300, 300));
    ASSERT_TRUE(svg.ok()) << svg.problem();
    EXPECT_EQ(attributeOf(svg.root(), "viewBox"), "0 0 300 300");
    EXPECT_EQ(svg.select("//svg:g").size(), 0u);
}

TEST(SvgWriter, RefusesAPageOfNoSizeAndStopsWhenTheSinkDoes) {
    omb::Drawing drawing;
    drawing.layers.push_back({"Layer", 0});
    for (int i = 0; i < 5000; ++i) drawing.items.push_back(rectangle(i, 0, i + 0.5, 1));
    // Zero, a negative, a NaN and an infinity: none is a usable page size. The NaN is worth its
    // own case because a test such as width <= 0 is false for it.
    for (double side : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        omb::SvgOptions options;
        options.width = side;
        options.height = 10;
        std::string out;
        EXPECT_FALSE(omb::writeSvg(drawing, options, out)) << side;
    }
    omb::SvgOptions options;
    options.width = options.height = 100;
    int pieces = 0;
    // This overload passes the document on in pieces. The sink refuses the first one, so writeSvg
    // must return false, and a count of 1 shows that it did not call again although 5000
    // rectangles were waiting.
    EXPECT_FALSE(omb::writeSvg(drawing, options, [&](std::string_view) {
        ++pieces;
        return false;
    }));
    EXPECT_EQ(pieces, 1);
}

// ---- hostile names and characters ----------------------------------------------

TEST(SvgWriter, HostileNamesAndCharactersGiveWellFormedXml) {
    const std::string hostile[] = {
        "<g>&amp;\"'",                // markup
        "tab\there\nnew\rline",       // whitespace an attribute would lose
        std::string("nul\0byte", 8),  // cut at the zero, as the records are
        "\x01\x02\x1b\x7f",           // control bytes
        "\x81\x8d\xe9\xff",           // code page 1252 above 0x7F, the undefined ones too
        "\xc3\xa4\xef\xbf\xbe",       // UTF-8 holding U+FFFE, which XML forbids
        "]]>--><!--",                 // what ends sections and comments
    };
    for (const std::string& name : hostile) {
        omb::Drawing drawing;
        // find() gives npos for a name without a zero byte, and substr then keeps the whole name.
        // "nul\0byte" is cut to "nul".
        std::string stored = name.substr(0, name.find('\0'));
        drawing.layers.push_back({stored, 0});
        omb::Item group;
        group.kind = omb::ItemKind::Group;
        group.layer = 0;
        group.name = stored;
        drawing.items.push_back(group);
        // Every byte becomes a character item of its own, with the whole hostile name as its face,
        // so the same bytes are tried as element text and as an attribute value.
        for (size_t i = 0; i < stored.size(); ++i)
            drawing.items.push_back(character(stored[i], 10.0 * double(i), 0, 12, stored));
        drawing.items.push_back(rectangle(0, 0, 10, 10));
        omb::SvgOptions options;
        options.width = options.height = 100;
        // The document title is one more place where the name is written as text, beside the
        // layer, the group, the characters and the face.
        options.title = stored;
        std::string out;
        ASSERT_TRUE(omb::writeSvg(drawing, options, out));
        XmlDocument svg(out);
        ASSERT_TRUE(svg.ok()) << svg.problem() << "\n" << out;

        // The name reads back as the toolkit's UTF-8 of it, with what XML
        // cannot hold replaced.
        std::string expected;
        std::string utf8 = omb::nameToUtf8(stored);
        for (size_t i = 0; i < utf8.size();) {
            omb::Utf8Sequence d = omb::decodeUtf8(utf8, i);
            // XML 1.0 allows tab, line feed and carriage return below 0x20 and nothing else there.
            // 0x7F is allowed, so it must come back unchanged.
            bool forbidden = (d.code < 0x20 && d.code != 9 && d.code != 10 && d.code != 13) || d.code == 0xFFFE;
            if (forbidden) {
                // U+FFFD takes the place of one forbidden character, so "\x01\x02\x1b\x7f" is
                // expected as three replacements followed by 0x7F.
                omb::appendUtf8(expected, 0xFFFD);
            } else {
                expected.append(utf8, i, d.length);
            }
            i += d.length;
        }
        EXPECT_EQ(layerLabels(svg), std::vector<std::string>{expected});
        // The layer's title, text of an element, reads back the same: a
        // carriage return there stays one (a parser reads a bare one as a
        // line feed).
        std::vector<xmlNodePtr> layerTitles = svg.select("//svg:g/svg:title");
        ASSERT_EQ(layerTitles.size(), 1u);
        EXPECT_EQ(textOf(layerTitles[0]), expected);
        // The face, a CSS string inside the attribute, reads back as the
        // item's own face where XML can hold it: its quotes and backslashes
        // are escaped.
        std::string face = omb::textFace(drawing.items[1]);
        // A face that is empty or holds control characters cannot be expected back unchanged, so
        // those names skip this check.
        if (!face.empty() && omb::withoutControls(face) == face) {
            std::string families = attributeOf(svg.select("//svg:text")[0], "font-family"), read;
            ASSERT_FALSE(families.empty());
            ASSERT_EQ(families[0], '\'') << families;
            size_t i = 1;
            for (; i < families.size() && families[i] != '\''; ++i) {
                // A backslash is dropped and the character after it taken as it is, so an escaped
                // quote does not end the string: 'a\'b' reads as a'b. The loop must stop at a
                // closing quote before the end of the text, which the check after it confirms.
                if (families[i] == '\\' && i + 1 < families.size()) ++i;
                read += families[i];
            }
            EXPECT_LT(i, families.size()) << "the string is not closed: " << families;
            EXPECT_EQ(read, face) << families;
        }
        // One character per text item, none lost or merged away.
        std::string characters;
        for (xmlNodePtr t : svg.select("//svg:text")) characters += textOf(t);
        // Counts characters, not bytes, by adding one x per decoded sequence.
        std::string glyphs;
        for (size_t i = 0; i < characters.size();) {
            omb::Utf8Sequence d = omb::decodeUtf8(characters, i);
            // A length of 0 would never move i forward, so the test stops here instead of looping
            // for ever.
            ASSERT_GT(d.length, 0u);
            glyphs += 'x';
            i += d.length;
        }
        // The stored bytes are the measure because each byte was one item: the five bytes of
        // "\xc3\xa4\xef\xbf\xbe" must give five characters, although as UTF-8 they are two.
        EXPECT_EQ(glyphs.size(), stored.size()) << characters;
    }
}

// ---- text ------------------------------------------------------------------------

TEST(SvgText, RunsAreTextElementsWithTheCharactersFontsSizesAndPositionsOfTheDrawing) {
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(typingDrawing(Layout::Tagged, ByteOrder::Little), handle), 1);
    const omb::Drawing& drawing = handle.drawing();
    // Six characters each for the two runs of "Typing" and four for "Turn". The item indexes used
    // below, 0, 6 and 12, rest on this count.
    ASSERT_EQ(drawing.items.size(), 16u);
    XmlDocument svg(svgAtExtent(drawing));
    ASSERT_TRUE(svg.ok()) << svg.problem();
    std::vector<xmlNodePtr> texts = svg.select("//svg:text");

    // Both straight runs are one element each; each character of the turned
    // run stands on a baseline of its own, as the file put them to the unit.
    struct Expected {
        size_t first, count;
        const char* family;
    } runs[] = {{0, 6, "Arial"}, {6, 6, "Times New Roman"}};
    ASSERT_GE(texts.size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
        const Expected& e = runs[r];
        xmlNodePtr text = texts[r];
        SCOPED_TRACE(e.family);
        EXPECT_EQ(textOf(text), "Typing");
        std::string families = attributeOf(text, "font-family");
        // The file's own face has to come first in the list, in quotes; other families may follow
        // it as substitutes.
        EXPECT_EQ(families.rfind(std::string("'") + e.family + "'", 0), 0u) << families;
        const omb::Item& lead = drawing.items[e.first];
        EXPECT_DOUBLE_EQ(number(text, "font-size"), omb::textSize(lead));
        EXPECT_DOUBLE_EQ(number(text, "y"), -omb::textOrigin(lead).y);
        // The run's size and baseline are on the <text>, while each character has a <tspan> with
        // its own x, so the spacing comes from the drawing and not from the viewer's font.
        std::vector<xmlNodePtr> spans = svg.select("svg:tspan", text);
        ASSERT_EQ(spans.size(), e.count);
        for (size_t j = 0; j < e.count; ++j) {
            const omb::Item& item = drawing.items[e.first + j];
            EXPECT_EQ(textOf(spans[j]), item.text);
            EXPECT_DOUBLE_EQ(number(spans[j], "x"), omb::textOrigin(item).x) << j;
        }
    }
    // The matched face follows the file's, for viewers without the name.
    EXPECT_NE(attributeOf(texts[0], "font-family").find("'Liberation Sans'"), std::string::npos);

    // The turned characters: each at its origin, turned about it.
    std::string turned;
    for (size_t t = 2; t < texts.size(); ++t) {
        turned += textOf(texts[t]);
        // The first two elements cover items 0 to 11, so element 2 belongs to item 12, element 3
        // to item 13, and so on.
        const omb::Item& item = drawing.items[12 + t - 2];
        omb::Point o = omb::textOrigin(item);
        std::ostringstream rotate;
        rotate << "rotate(-30 " << o.x << " " << -o.y << ")";
        std::vector<double> expected = numbersIn(rotate.str()), written = numbersIn(attributeOf(texts[t], "transform"));
        ASSERT_EQ(written.size(), 3u);
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(written[k], expected[k], 1e-9);
        EXPECT_NEAR(number(texts[t], "x"), o.x, 1e-9);
        EXPECT_NEAR(number(texts[t], "y"), -o.y, 1e-9);
    }
    // Joining the elements in document order shows that none of the four characters is missing or
    // out of place.
    EXPECT_EQ(turned, "Turn");
}

TEST(SvgText, ATurnedRunOnOneBaselineIsOneElementTurnedAboutItsFirstCharacter) {
    omb::Drawing drawing;
    drawing.layers.push_back({"Layer", 0});
    const double angle = 30.0 * 3.14159265358979323846 / 180.0;
    const char* word = "Run";
    for (int j = 0; j < 3; ++j) {
        // The characters are 12 apart along a line rising at 30 degrees, so the second stands at
        // about (20.39, 11). Turned back about the first character at (10, 5), it lies at (22, 5).
        // That is why the element has one y, -5, and the spans have x 10, 22 and 34.
        omb::Item c = character(word[j], 10 + 12 * j * std::cos(angle), 5 + 12 * j * std::sin(angle), 20, "Arial");
        c.rotated = true;
        c.rotation = 30e6;
        c.hasCentre = true;  // about its own position, as the module turns characters
        drawing.items.push_back(c);
    }
    XmlDocument svg(svgOf(drawing, 100, 100));
    ASSERT_TRUE(svg.ok()) << svg.problem();
    std::vector<xmlNodePtr> texts = svg.select("//svg:text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(textOf(texts[0]), "Run");
    EXPECT_EQ(attributeOf(texts[0], "transform"), "rotate(-30 10 -5)");
    EXPECT_EQ(attributeOf(texts[0], "y"), "-5");
    std::vector<xmlNodePtr> spans = svg.select("svg:tspan", texts[0]);
    ASSERT_EQ(spans.size(), 3u);
    // A tolerance is needed because these x values come out of sines and cosines, while the first
    // character's own position is compared as exact text.
    for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(number(spans[j], "x"), 10.0 + 12.0 * double(j), 1e-9);
}

// Each case changes one property of the second character and leaves the rest alike, so a wrong
// count points to the property that the merging ignored. The "alike" case shows that the pair does
// merge when nothing differs.
TEST(SvgText, OnlyCharactersThatLookAlikeAndShareABaselineMerge) {
    struct Case {
        const char* what;
        void (*change)(omb::Item&);
        size_t elements;
    } cases[] = {
        {"alike", [](omb::Item&) {}, 1},
        {"another face", [](omb::Item& i) { i.font.face = "Times New Roman"; }, 2},
        {"another size", [](omb::Item& i) { i.textHeight = 13; }, 2},
        {"another colour", [](omb::Item& i) { i.brush.color = 0xFF; }, 2},
        {"bold", [](omb::Item& i) { i.font.weight = 700; }, 2},
        {"italic", [](omb::Item& i) { i.font.italic = 1; }, 2},
        {"struck out", [](omb::Item& i) { i.font.strikeOut = 1; }, 2},
        {"another baseline", [](omb::Item& i) { i.points[0].y += 0.5; }, 2},
        {"turned",
         [](omb::Item& i) {
             // A rotation of 1e6 is one degree; even that small a turn must keep the characters
             // apart.
             i.rotated = true;
             i.rotation = 1e6;
         },
         2},
    };
    for (const Case& c : cases) {
        omb::Drawing drawing;
        drawing.layers.push_back({"Layer", 0});
        drawing.items.push_back(character('a', 0, 0, 12, "Arial"));
        omb::Item second = character('b', 10, 0, 12, "Arial");
        c.change(second);
        drawing.items.push_back(second);
        XmlDocument svg(svgOf(drawing, 100, 100));
        ASSERT_TRUE(svg.ok()) << svg.problem();
        EXPECT_EQ(svg.select("//svg:text").size(), c.elements) << c.what;
    }
}

TEST(SvgText, WeightSlantAndLinesAreWritten) {
    omb::Drawing drawing;
    drawing.layers.push_back({"Layer", 0});
    omb::Item c = character('A', 0, 0, 12, "Arial");
    c.font.weight = 700;
    c.font.italic = 1;
    c.font.underline = 1;
    c.font.strikeOut = 1;
    drawing.items.push_back(c);
    omb::Item plain = character('B', 20, 0, 12, "");
    // A hollow brush has no colour to give, so the fill comes from the pen: 0x0000FF is written as
    // #ff0000.
    plain.brush.style = 1;  // hollow: the pen's colour
    plain.pen = solidPen(0x0000FF, 0);
    drawing.items.push_back(plain);
    XmlDocument svg(svgOf(drawing, 100, 100));
    ASSERT_TRUE(svg.ok()) << svg.problem();
    std::vector<xmlNodePtr> texts = svg.select("//svg:text");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(attributeOf(texts[0], "font-weight"), "700");
    EXPECT_EQ(attributeOf(texts[0], "font-style"), "italic");
    EXPECT_EQ(attributeOf(texts[0], "text-decoration"), "underline line-through");
    // The plain character must have none of these attributes, so a default is left out and not
    // written as "normal" or "none".
    EXPECT_EQ(attributeOf(texts[1], "font-weight"), "");
    EXPECT_EQ(attributeOf(texts[1], "font-style"), "");
    EXPECT_EQ(attributeOf(texts[1], "text-decoration"), "");
    EXPECT_EQ(attributeOf(texts[1], "fill"), "#ff0000");
    // xml:space belongs to the namespace that XML reserves for the xml prefix, so it has to be
    // looked up by that URI. Its value "preserve" keeps blanks in the text from being collapsed.
    EXPECT_EQ(attributeOf(texts[1], "space", "http://www.w3.org/XML/1998/namespace"), "preserve");
}

}  // namespace
