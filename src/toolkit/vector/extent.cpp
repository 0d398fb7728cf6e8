// SPDX-License-Identifier: MIT
// The drawing's extent and natural size.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "toolkit/vector/geometry.h"
#include "toolkit/vector/paint_style.h"
#include "toolkit/vector/paint_text.h"

namespace omb {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPointsPerInch = 72.0;
constexpr double kPenUnitsToPoints = 2.54;

bool finite(double v) { return std::isfinite(v); }

// The box of a rotated ellipse: exact, from its radii and the angle.
Box rotatedEllipseBox(const Item& item, double angle, const Point& about) {
    Point c = item.points.empty() ? Point{} : item.points[0];
    double rx = std::fabs(item.radii.x), ry = std::fabs(item.radii.y);
    double cs = std::cos(angle), sn = std::sin(angle);
    double dx = c.x - about.x, dy = c.y - about.y;
    double cx = about.x + dx * cs - dy * sn;
    double cy = about.y + dx * sn + dy * cs;
    double hw = std::sqrt(rx * rx * cs * cs + ry * ry * sn * sn);
    double hh = std::sqrt(rx * rx * sn * sn + ry * ry * cs * cs);
    // Radii beyond about 1e154 overflow their squares: the box would be left
    // out of the drawing's extent while the ellipse is still painted, so far
    // beyond the picture fitted to the rest that outlining it took thousands
    // of times a picture's time (found by fuzzing).
    if (!finite(hw)) hw = std::hypot(rx * cs, ry * sn);
    if (!finite(hh)) hh = std::hypot(rx * sn, ry * cs);
    Box box;
    box.add(cx - hw, cy - hh);
    box.add(cx + hw, cy + hh);
    return box;
}

// The box of the item as painted, rotation included, outline excluded.
Box placedBox(const Item& item) {
    Box own = ownBox(item);
    if (own.empty || !item.rotated) return own;
    double angle = rotationRadians(item);
    if (angle == 0.0) return own;
    Point about = rotationCentre(item);
    if (item.kind == ItemKind::Ellipse) return rotatedEllipseBox(item, angle, about);
    double cs = std::cos(angle), sn = std::sin(angle);
    Box box;
    const double xs[2] = {own.minX, own.maxX};
    const double ys[2] = {own.minY, own.maxY};
    for (double x : xs) {
        for (double y : ys) {
            double dx = x - about.x, dy = y - about.y;
            box.add(about.x + dx * cs - dy * sn, about.y + dx * sn + dy * cs);
        }
    }
    return box;
}

int32_t pixelsFor(double points, double dpi) {
    double px = std::ceil(points * dpi / kPointsPerInch);
    if (!(px >= 1.0)) return 1;  // also catches NaN
    if (px >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(px);
}

}  // namespace

void Box::add(double x, double y) {
    if (!finite(x) || !finite(y)) return;
    if (empty) {
        minX = maxX = x;
        minY = maxY = y;
        empty = false;
        return;
    }
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
}

void Box::add(const Box& other) {
    if (other.empty) return;
    add(other.minX, other.minY);
    add(other.maxX, other.maxY);
}

void Box::grow(double by) {
    if (empty || !finite(by) || by <= 0.0) return;
    minX -= by;
    minY -= by;
    maxX += by;
    maxY += by;
}

namespace {

double cubicAt(double p0, double p1, double p2, double p3, double t) {
    double u = 1.0 - t;
    return u * u * u * p0 + 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t * p3;
}

// Adds what a cubic Bezier from p0 through p1 and p2 to p3 reaches: its ends
// and the points where it turns in x or in y, not its control points.
void addCubic(Box& box, const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
    box.add(p0.x, p0.y);
    box.add(p3.x, p3.y);
    auto turningPoints = [&](double q0, double q1, double q2, double q3, double* ts) {
        // The derivative over 3: a t^2 + b t + c.
        double a = q3 - 3.0 * q2 + 3.0 * q1 - q0;
        double b = 2.0 * (q2 - 2.0 * q1 + q0);
        double c = q1 - q0;
        int count = 0;
        if (std::fabs(a) < 1e-12) {
            if (std::fabs(b) > 1e-12) ts[count++] = -c / b;
        } else {
            double d = b * b - 4.0 * a * c;
            if (d >= 0.0) {
                double r = std::sqrt(d);
                ts[count++] = (-b + r) / (2.0 * a);
                ts[count++] = (-b - r) / (2.0 * a);
            }
        }
        return count;
    };
    double ts[4];
    int count = turningPoints(p0.x, p1.x, p2.x, p3.x, ts);
    count += turningPoints(p0.y, p1.y, p2.y, p3.y, ts + count);
    for (int i = 0; i < count; ++i) {
        double t = ts[i];
        if (t > 0.0 && t < 1.0) {
            box.add(cubicAt(p0.x, p1.x, p2.x, p3.x, t), cubicAt(p0.y, p1.y, p2.y, p3.y, t));
        }
    }
}

// The box of a poly-curve as the painter draws it: the same figures, so
// Bezier control points count only where the curve reaches.
struct BoxPath {
    Box box;
    Point at, start;
    void moveTo(const Point& p) {
        at = start = p;
        box.add(p.x, p.y);
    }
    void lineTo(const Point& p) {
        at = p;
        box.add(p.x, p.y);
    }
    void curveTo(const Point& a, const Point& b, const Point& p) {
        addCubic(box, at, a, b, p);
        at = p;
    }
    void close() { at = start; }
};

Box polyCurveBox(const Item& item) {
    BoxPath path;
    walkPolyCurve(item, path);
    return path.box;
}

}  // namespace

Box ownBox(const Item& item) {
    Box box;
    switch (item.kind) {
        case ItemKind::Group:
            break;
        case ItemKind::PolyCurve:
            box = polyCurveBox(item);
            break;
        case ItemKind::Rectangle:
        case ItemKind::Raster:
            for (const Point& p : item.points) box.add(p.x, p.y);
            break;
        case ItemKind::Ellipse:
            if (!item.points.empty()) {
                const Point& c = item.points[0];
                double rx = std::fabs(item.radii.x), ry = std::fabs(item.radii.y);
                box.add(c.x - rx, c.y - ry);
                box.add(c.x + rx, c.y + ry);
            }
            break;
        case ItemKind::Text: {
            // The glyph's cell around its baseline, where the painter draws it.
            Point min, max;
            if (textBounds(item, min, max)) {
                box.add(min.x, min.y);
                box.add(max.x, max.y);
            }
            break;
        }
    }
    return box;
}

Point rotationCentre(const Item& item) {
    if (item.kind == ItemKind::Text) return textRotationCentre(item);
    if (item.hasCentre) {
        Point anchor = item.points.empty() ? Point{} : item.points[0];
        return {anchor.x + item.centre.x, anchor.y + item.centre.y};
    }
    Box own = ownBox(item);
    if (own.empty) return {};
    return {(own.minX + own.maxX) / 2.0, (own.minY + own.maxY) / 2.0};
}

double rotationDegrees(const Item& item) {
    if (!item.rotated || !finite(item.rotation)) return 0.0;
    // Reduce whole turns first so large values keep their precision.
    return std::fmod(item.rotation / kRotationUnitsPerDegree, 360.0);
}

double rotationRadians(const Item& item) { return rotationDegrees(item) * kPi / 180.0; }

// The exact width when the record carries it. Otherwise the integer width,
// kept in units of 2.54 points rounded up, so a width w stands for any width
// above w - 1 units and up to w units; the middle of that range is painted: a
// 1 pt outline is stored as 1 and paints at 1.27 pt, not 2.54 pt. 0 and below
// paint the thinnest visible line.
double penWidthPoints(const Pen& pen) {
    if (pen.exact) return std::max(0.0, pen.widthPoints);
    if (pen.width <= 0) return 0.0;
    return (double(pen.width) - 0.5) * kPenUnitsToPoints;
}

double outlineHalfWidth(const Item& item) {
    switch (item.kind) {
        case ItemKind::PolyCurve:
        case ItemKind::Rectangle:
        case ItemKind::Ellipse:
            if (!outlines(item.pen)) return 0.0;
            return std::max(0.0, penWidthPoints(item.pen) / 2.0);
        default:
            return 0.0;
    }
}

namespace {

double lengthOf(const Point& v) { return std::hypot(v.x, v.y); }

// A direction of unit length, or none (0, 0) for a vector of no length.
Point unit(const Point& v) {
    double l = lengthOf(v);
    if (!(l > 0.0) || !finite(l)) return {};
    return {v.x / l, v.y / l};
}

bool hasDirection(const Point& d) { return d.x != 0.0 || d.y != 0.0; }

// What a stroke reaches beyond half its width of the path: the points of
// miter joins and the corners of square caps, in the item's own frame.
// Segments of no length are passed over, as the stroker passes them; each
// figure's joins are taken between the directions at which its segments
// meet (a curve's tangents at its ends).
class StrokeReach {
public:
    StrokeReach(const Pen& pen, double half) : pen_(pen), half_(half) {}

    // The points found are turned by `angle` about `about`, as the item is.
    void turn(double angle, const Point& about) {
        cos_ = std::cos(angle);
        sin_ = std::sin(angle);
        about_ = about;
    }

    void moveTo(const Point& p) {
        endFigure(false);
        start_ = at_ = p;
        open_ = true;
    }
    void lineTo(const Point& p) {
        const Point d = unit({p.x - at_.x, p.y - at_.y});
        segment(p, d, d);
    }
    void curveTo(const Point& a, const Point& b, const Point& p) {
        Point in = unit({a.x - at_.x, a.y - at_.y});
        if (!hasDirection(in)) in = unit({b.x - at_.x, b.y - at_.y});
        if (!hasDirection(in)) in = unit({p.x - at_.x, p.y - at_.y});
        Point out = unit({p.x - b.x, p.y - b.y});
        if (!hasDirection(out)) out = unit({p.x - a.x, p.y - a.y});
        if (!hasDirection(out)) out = unit({p.x - at_.x, p.y - at_.y});
        segment(p, in, out);
    }
    void close() {
        lineTo(start_);
        endFigure(true);
    }
    Box finish() {
        endFigure(false);
        return box_;
    }

private:
    void segment(const Point& to, const Point& in, const Point& out) {
        if (!open_) moveTo(at_);
        if (!hasDirection(in)) return;
        if (hasDirection(last_)) {
            join(at_, last_, in);
        } else {
            first_ = in;
        }
        last_ = out;
        at_ = to;
    }

    // The point of a miter join at `v` between the directions `in` and
    // `out`, when the miter limit keeps it (a bevel stays within half the
    // width of the path).
    void join(const Point& v, const Point& in, const Point& out) {
        if (pen_.join != LineJoin::Miter) return;
        double halfSine = std::sqrt(std::max(0.0, (1.0 + in.x * out.x + in.y * out.y) / 2.0));
        if (!(halfSine > 0.0) || 1.0 / halfSine > kMiterLimit) return;
        Point outward = unit({in.x - out.x, in.y - out.y});
        if (!hasDirection(outward)) return;
        double reach = half_ / halfSine;
        add(v.x + outward.x * reach, v.y + outward.y * reach);
    }

    void squareEnd(const Point& p, const Point& d) {
        add(p.x + (d.x - d.y) * half_, p.y + (d.y + d.x) * half_);
        add(p.x + (d.x + d.y) * half_, p.y + (d.y - d.x) * half_);
    }

    void endFigure(bool closed) {
        if (!open_) return;
        open_ = false;
        if (closed && hasDirection(first_)) {
            join(start_, last_, first_);
        } else if (!closed && pen_.cap == LineCap::Square) {
            if (hasDirection(first_)) {
                squareEnd(start_, {-first_.x, -first_.y});
                squareEnd(at_, last_);
            } else {
                // A figure of no length is drawn as a square about its point.
                add(start_.x - half_, start_.y - half_);
                add(start_.x + half_, start_.y + half_);
            }
        }
        first_ = last_ = {};
    }

    void add(double x, double y) {
        double dx = x - about_.x, dy = y - about_.y;
        box_.add(about_.x + dx * cos_ - dy * sin_, about_.y + dx * sin_ + dy * cos_);
    }

    const Pen& pen_;
    double half_;
    double cos_ = 1.0, sin_ = 0.0;
    Point about_;
    Box box_;
    Point start_, at_, first_, last_;
    bool open_ = false;
};

// The miter points and square corners of the item's outline, placed as the
// item is (rotation included). A rectangle's miters count too: turned, its
// corners' points reach past half the width of its turned box.
Box strokeReach(const Item& item) {
    double half = outlineHalfWidth(item);
    const Pen& pen = item.pen;
    if (!(half > 0.0) || (pen.join != LineJoin::Miter && pen.cap != LineCap::Square)) return {};
    StrokeReach reach(pen, half);
    double angle = rotationRadians(item);
    if (angle != 0.0) {
        Point about = rotationCentre(item);
        if (!finite(about.x) || !finite(about.y)) return {};
        reach.turn(angle, about);
    }
    if (item.kind == ItemKind::PolyCurve) {
        walkPolyCurve(item, reach);
    } else if (item.kind == ItemKind::Rectangle && item.points.size() >= 2) {
        const Point& a = item.points[0];
        const Point& b = item.points[1];
        reach.moveTo(a);
        reach.lineTo({b.x, a.y});
        reach.lineTo(b);
        reach.lineTo({a.x, b.y});
        reach.close();
    } else {
        return {};
    }
    return reach.finish();
}

}  // namespace

void extendBy(Extent& extent, const Item& item) {
    Box all;
    all.empty = extent.empty;
    all.minX = extent.minX;
    all.minY = extent.minY;
    all.maxX = extent.maxX;
    all.maxY = extent.maxY;
    Box box = placedBox(item);
    box.grow(outlineHalfWidth(item));
    all.add(box);
    all.add(strokeReach(item));
    extent.empty = all.empty;
    extent.minX = all.minX;
    extent.minY = all.minY;
    extent.maxX = all.maxX;
    extent.maxY = all.maxY;
}

Extent drawingExtent(const Drawing& drawing) {
    Extent extent = drawing.handedExtent;
    for (const Item& item : drawing.items) extendBy(extent, item);
    return extent;
}

void naturalSize(const Drawing& drawing, double dpi, int32_t& width, int32_t& height) {
    Extent extent = drawingExtent(drawing);
    if (extent.empty) {
        width = 0;
        height = 0;
        return;
    }
    if (!(dpi > 0.0) || !finite(dpi)) dpi = 96.0;
    width = pixelsFor(extent.maxX - extent.minX, dpi);
    height = pixelsFor(extent.maxY - extent.minY, dpi);
}

}  // namespace omb
