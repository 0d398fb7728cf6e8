// SPDX-License-Identifier: MIT
// What every output of the drawing model decides the same way: which items
// are drawn at all, colours, whether a shape is filled or outlined, the
// outline's width and dashes, and how a poly-curve's points make figures.
// The Cairo painter and the SVG writer both follow these, so a drawing shows
// the same picture whichever way it leaves. Internal to the library.
#pragma once

#include <array>
#include <cstdint>

#include "toolkit/records/fields.h"
#include "toolkit/vector/cmyk.h"
#include "toolkit/vector/drawing.h"

namespace omb {

// Pen and brush styles of the records.
using layout::kBrushSolid;
using layout::kPenFirstDashed;
using layout::kPenLastDashed;
using layout::kPenNone;

// Point types of a poly-curve; the low bit closes the figure after the point.
constexpr uint8_t kMoveTo = layout::kPointMoveTo;
constexpr uint8_t kBezierTo = layout::kPointBezierTo;
constexpr uint8_t kCloseFigure = layout::kPointCloseFigure;

// The channels of a record's 0x00BBGGRR colour.
struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
};
inline Rgb rgbOf(uint32_t color) {
    return {uint8_t(color & 0xFF), uint8_t((color >> 8) & 0xFF), uint8_t((color >> 16) & 0xFF)};
}

// Whether every coordinate the item is drawn from is finite. Items that are
// not are left out of every output (Cairo's state breaks for good on one).
bool paintable(const Item& item);

// A solid brush fills the shape; a pen of any style but "none" outlines it.
inline bool fills(const Brush& brush) { return brush.style == kBrushSolid; }
inline bool outlines(const Pen& pen) { return pen.style != kPenNone; }
inline bool dashed(const Pen& pen) { return pen.style >= kPenFirstDashed && pen.style <= kPenLastDashed; }

// The miter limit of outlines with miter joins, as Cairo, SVG and PDF define
// it: the longest miter, over the outline's width. 10 is Cairo's and PDF's
// own default (SVG's is 4, so the SVG writer says it): joins of 11.5 degrees
// and wider keep their points, star tips and arrow heads among them, while a
// line that nearly turns back on itself is bevelled instead of shooting a
// spike many widths past the drawing.
constexpr double kMiterLimit = 10.0;

// How an outline is stroked on an output whose pixel is `pixel` points.
struct Stroke {
    double width = 0.0;  // points
    double alpha = 1.0;  // the colour's opacity
    double unit = 0.0;   // what one pen width of a dash pattern measures, points
};

// The thinnest outline painted on a picture of pixels, in pixels. Cairo's
// rasteriser gives a stroke of a quarter pixel and more its true ink, but
// loses ever more of a thinner one (of a thirtieth of a pixel nothing is
// left); widening a thin stroke to a whole pixel instead would spread it over
// its neighbours, and the outlines of a small shape, overlapping in its
// pixels, would show less ink than they have.
constexpr double kThinnestPainted = 0.25;

// The pen's width, or `pixel` (the thinnest visible line) for a pen of width
// 0. With `pixels`, as on pictures of pixels, an outline thinner than
// kThinnestPainted pixels is painted that wide at its coverage, its colour's
// opacity the width over that, so that it keeps its weight instead of
// turning a pixel dark or fading to nothing; SVG and PDF keep the width, for
// their viewers to draw at any size. Dashes keep the pen's own width as unit.
Stroke strokeOf(const Pen& pen, double pixel, bool pixels);

// The dash lengths of a dashed pen in points (`unit` for one pen width),
// into `out`; answers how many. The file's pattern when the pen carries one.
// Otherwise the library's dash-dot, which looks the same whatever the caps:
// with round or square caps, which grow every dash by one width, 4, 3, a
// hundredth (a dot) and 3 widths; with butt caps, 5, 2, 1 and 2.
constexpr int kMaxDashes = 8;
int dashLengths(const Pen& pen, double unit, std::array<double, kMaxDashes>& out);

// The colour a text's glyphs are filled with: a solid brush's colour, else
// the pen's, else black, so the character stays visible.
uint32_t textColour(const Item& item, const ColourShader& colours);

// Walks a poly-curve's points as figures, grouped by their types: `sink`
// gets moveTo(p), lineTo(p), curveTo(c1, c2, p) and close(). A figure that
// starts with a type other than move-to starts at its first point; a Bezier
// segment cut short by the end of the points becomes straight lines to all
// the points there are (closed as the last one says); types the records do
// not define draw lines.
template <class Sink>
void walkPolyCurve(const Item& item, Sink& sink) {
    const std::vector<Point>& pts = item.points;
    size_t n = pts.size() < item.pointTypes.size() ? pts.size() : item.pointTypes.size();
    bool current = false;
    size_t i = 0;
    while (i < n) {
        uint8_t type = item.pointTypes[i];
        uint8_t kind = uint8_t(type & ~kCloseFigure);
        bool close = (type & kCloseFigure) != 0;
        if (kind == kMoveTo || !current) {
            sink.moveTo(pts[i]);
            current = true;
            ++i;
        } else if (kind == kBezierTo) {
            if (i + 3 <= n) {
                sink.curveTo(pts[i], pts[i + 1], pts[i + 2]);
                close = (item.pointTypes[i + 2] & kCloseFigure) != 0;
                i += 3;
            } else {
                for (; i < n; ++i) {
                    sink.lineTo(pts[i]);
                    close = (item.pointTypes[i] & kCloseFigure) != 0;
                }
            }
        } else {
            sink.lineTo(pts[i]);
            ++i;
        }
        if (close) sink.close();
    }
}

}  // namespace omb
