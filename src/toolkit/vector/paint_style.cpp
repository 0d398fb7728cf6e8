// SPDX-License-Identifier: MIT
#include "toolkit/vector/paint_style.h"

#include <algorithm>
#include <cmath>

#include "toolkit/vector/geometry.h"

namespace omb {

namespace {

bool finitePoint(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

bool paintable(const Item& item) {
    for (const Point& p : item.points) {
        if (!finitePoint(p)) return false;
    }
    // Checked whatever the item's kind, so a non-finite radius drops even an item without points.
    if (!finitePoint(item.radii) || !finitePoint(item.centre)) return false;
    return std::isfinite(item.textHeight);
}

Stroke strokeOf(const Pen& pen, double pixel, bool pixels) {
    Stroke stroke;
    const double own = penWidthPoints(pen);
    stroke.width = own > 0.0 ? own : pixel;
    // Taken before the widening below, so that a thin pen's dashes keep their length.
    stroke.unit = stroke.width;
    const double thinnest = pixel * kThinnestPainted;
    // With a pixel of 1 point, a pen 0.1 wide is painted 0.25 wide at opacity 0.4; a zero-width
    // pen already has a whole pixel.
    if (pixels && own > 0.0 && own < thinnest) {
        stroke.alpha = own / thinnest;
        stroke.width = thinnest;
    }
    return stroke;
}

int dashLengths(const Pen& pen, double unit, std::array<double, kMaxDashes>& out) {
    // A pattern of no length (a record written by another host) would put
    // Cairo's context in error: the library's is drawn instead.
    const int count = std::min<int>(pen.dashCount, kMaxDashes);
    double total = 0.0;
    for (int i = 0; i < count; ++i) total += out[size_t(i)] = pen.dash[i] * unit;
    // A pen without dashes also sums to 0 and falls through, as does a sum that overflows or is
    // not a number.
    if (total > 0.0 && std::isfinite(total)) return count;
    if (pen.cap == LineCap::Butt) {
        out[0] = 5.0 * unit, out[1] = 2.0 * unit, out[2] = 1.0 * unit, out[3] = 2.0 * unit;
    } else {
        // Caps add half a width at each end, so these show as 5, 2, about 1 and 2 widths, like the
        // butt pattern.
        out[0] = 4.0 * unit, out[1] = 3.0 * unit, out[2] = 0.01 * unit, out[3] = 3.0 * unit;
    }
    return 4;
}

uint32_t textColour(const Item& item, const ColourShader& colours) {
    if (fills(item.brush)) return colours.shown(item.brush);
    if (outlines(item.pen)) return colours.shown(item.pen);
    return 0;
}

}  // namespace omb
