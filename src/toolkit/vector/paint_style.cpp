// SPDX-License-Identifier: MIT
#include "toolkit/vector/paint_style.h"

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
    if (!finitePoint(item.radii) || !finitePoint(item.centre)) return false;
    return std::isfinite(item.textHeight);
}

double outlineWidth(const Pen& pen, double thinnest, bool raise) {
    double width = penWidthPoints(pen);
    if (!(width > 0.0) || (raise && !(width > thinnest))) width = thinnest;
    return width;
}

std::array<double, 4> dashPattern(double width) { return {4.0 * width, 3.0 * width, 0.01 * width, 3.0 * width}; }

uint32_t textColour(const Item& item) {
    if (fills(item.brush)) return item.brush.color;
    if (outlines(item.pen)) return item.pen.color;
    return 0;
}

}  // namespace omb
