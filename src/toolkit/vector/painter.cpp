// SPDX-License-Identifier: MIT
// Painting the drawing model with Cairo.
#include "toolkit/vector/painter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "toolkit/vector/geometry.h"
#include "toolkit/vector/paint_raster.h"
#include "toolkit/vector/paint_style.h"
#include "toolkit/vector/paint_text.h"

namespace omb {

namespace {

constexpr double kTwoPi = 6.28318530717958647692;

bool finitePoint(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A poly-curve's figures as a Cairo path.
struct CairoPath {
    cairo_t* cr;
    void moveTo(const Point& p) { cairo_move_to(cr, p.x, p.y); }
    void lineTo(const Point& p) { cairo_line_to(cr, p.x, p.y); }
    void curveTo(const Point& a, const Point& b, const Point& p) { cairo_curve_to(cr, a.x, a.y, b.x, b.y, p.x, p.y); }
    void close() { cairo_close_path(cr); }
};

void rectanglePath(cairo_t* cr, const Item& item) {
    if (item.points.size() < 2) return;
    const Point& a = item.points[0];
    const Point& b = item.points[1];
    double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    cairo_rectangle(cr, x, y, std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

void ellipsePath(cairo_t* cr, const Item& item) {
    if (item.points.empty()) return;
    const Point& c = item.points[0];
    double rx = std::fabs(item.radii.x), ry = std::fabs(item.radii.y);
    if (rx == 0.0 || ry == 0.0) {
        // A flat ellipse is the line across it (scaling by 0 would break the matrix).
        cairo_move_to(cr, c.x - rx, c.y - ry);
        cairo_line_to(cr, c.x + rx, c.y + ry);
        return;
    }
    // The path keeps device coordinates, so the matrix goes back before the
    // outline is stroked and the pen stays round.
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    // Radii that are tiny beside the context's scale make a matrix Cairo
    // cannot invert, which would put the caller's whole context in error;
    // such an ellipse is drawn from four quarter arcs in user space instead.
    cairo_matrix_t placed = saved;
    cairo_matrix_translate(&placed, c.x, c.y);
    cairo_matrix_scale(&placed, rx, ry);
    if (!usableMatrix(placed)) {
        // The control points of a quarter arc lie this fraction of the radius
        // from its ends.
        constexpr double kQuarter = 0.5522847498307936;
        double kx = kQuarter * rx, ky = kQuarter * ry;
        cairo_new_sub_path(cr);
        cairo_move_to(cr, c.x + rx, c.y);
        cairo_curve_to(cr, c.x + rx, c.y + ky, c.x + kx, c.y + ry, c.x, c.y + ry);
        cairo_curve_to(cr, c.x - kx, c.y + ry, c.x - rx, c.y + ky, c.x - rx, c.y);
        cairo_curve_to(cr, c.x - rx, c.y - ky, c.x - kx, c.y - ry, c.x, c.y - ry);
        cairo_curve_to(cr, c.x + kx, c.y - ry, c.x + rx, c.y - ky, c.x + rx, c.y);
        cairo_close_path(cr);
        return;
    }
    // The matrix checked above, set whole: Cairo's own scale refuses radii
    // whose product underflows, even where the matrix they make is sound.
    cairo_set_matrix(cr, &placed);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0.0, 0.0, 1.0, 0.0, kTwoPi);
    cairo_close_path(cr);
    cairo_set_matrix(cr, &saved);
}

cairo_line_cap_t cairoCap(LineCap cap) {
    switch (cap) {
        case LineCap::Butt:
            return CAIRO_LINE_CAP_BUTT;
        case LineCap::Square:
            return CAIRO_LINE_CAP_SQUARE;
        case LineCap::Round:
            break;
    }
    return CAIRO_LINE_CAP_ROUND;
}

cairo_line_join_t cairoJoin(LineJoin join) {
    switch (join) {
        case LineJoin::Miter:
            return CAIRO_LINE_JOIN_MITER;
        case LineJoin::Bevel:
            return CAIRO_LINE_JOIN_BEVEL;
        case LineJoin::Round:
            break;
    }
    return CAIRO_LINE_JOIN_ROUND;
}

// One device pixel in user units. The inverse of a matrix that shrinks a
// drawing of astronomic coordinates into a picture underflows (its
// determinant is below the smallest double) and gives no number; the length
// of a user unit on the device gives it instead.
double devicePixel(cairo_t* cr) {
    double dx = 1.0, dy = 0.0;
    cairo_device_to_user_distance(cr, &dx, &dy);
    double pixel = std::hypot(dx, dy);
    if (std::isfinite(pixel) && pixel > 0.0) return pixel;
    double ux = 1.0, uy = 0.0;
    cairo_user_to_device_distance(cr, &ux, &uy);
    return 1.0 / std::hypot(ux, uy);
}

// Whether Cairo can dash a path under the context's matrix. A drawing of
// astronomic coordinates fitted into a picture has a matrix whose
// determinant is near the smallest double; Cairo's dasher then walks the
// path without end (found by fuzzing: a 1.5 kB file kept a render busy for
// minutes). Such outlines are drawn solid: their dashes would be far below
// anything a reader could tell apart from the figure's size anyway.
bool dashable(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    double determinant = std::fabs(m.xx * m.yy - m.xy * m.yx);
    return determinant > 1e-200 && determinant < 1e200;
}

// Cairo keeps a path in fixed-point device coordinates of 24 bits and a
// fraction, and clamps what lies beyond. Dashing a path that reaches out
// there (a shape of astronomic size beside a small one: found by fuzzing,
// a 1.5 kB file kept a 1000-px export busy for 17 s) takes time without
// bound and gives no true picture, so such an outline is drawn solid: no
// picture of the largest size comes near the limit.
constexpr double kFarthestDashedPixel = 4.0e6;

bool withinDashingRange(cairo_t* cr) {
    // The path's box on the device, read as Cairo holds it: turning its
    // user-space box back through the matrix would lose every digit when
    // the matrix moves astronomic coordinates back to the picture.
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    cairo_identity_matrix(cr);
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
    cairo_path_extents(cr, &x1, &y1, &x2, &y2);
    cairo_set_matrix(cr, &saved);
    for (double v : {x1, y1, x2, y2}) {
        if (!(std::fabs(v) < kFarthestDashedPixel)) return false;
    }
    return true;
}

// Sets the outline's width, ends, joins, dashes and colour; false when the
// outline has no width that can be drawn (a width that is no number would
// keep Cairo's dasher walking the path for ever).
bool setPen(cairo_t* cr, const Pen& pen, const ColourShader& colours) {
    // Width 0 is the thinnest visible line, one device pixel; on a picture of
    // pixels a thinner outline is one pixel at its coverage.
    bool pixels = cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE;
    Stroke stroke = strokeOf(pen, devicePixel(cr), pixels);
    if (!std::isfinite(stroke.width) || !(stroke.width > 0.0)) return false;
    cairo_set_line_width(cr, stroke.width);
    cairo_set_line_cap(cr, cairoCap(pen.cap));
    cairo_set_line_join(cr, cairoJoin(pen.join));
    cairo_set_miter_limit(cr, kMiterLimit);
    if (dashed(pen) && dashable(cr) && withinDashingRange(cr)) {
        std::array<double, kMaxDashes> dashes{};
        int count = dashLengths(pen, stroke.unit, dashes);
        cairo_set_dash(cr, dashes.data(), count, 0.0);
    } else {
        cairo_set_dash(cr, nullptr, 0, 0.0);
    }
    Rgb rgb = rgbOf(colours.shown(pen));
    cairo_set_source_rgba(cr, rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, stroke.alpha);
    return true;
}

// The shape's path (a poly-curve, rectangle or ellipse); false for an item
// of another kind.
bool shapePath(cairo_t* cr, const Item& item) {
    cairo_new_path(cr);
    switch (item.kind) {
        case ItemKind::PolyCurve: {
            CairoPath path{cr};
            walkPolyCurve(item, path);
            return true;
        }
        case ItemKind::Rectangle:
            rectanglePath(cr, item);
            return true;
        case ItemKind::Ellipse:
            ellipsePath(cr, item);
            return true;
        default:
            return false;
    }
}

void paintShape(cairo_t* cr, const Item& item, const ColourShader& colours) {
    if (!shapePath(cr, item)) return;
    if (fills(item.brush)) {
        // Even-odd: a figure inside another figure of the same curve is a
        // hole whichever way either runs, as combined shapes expect.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        setSourceColour(cr, colours.shown(item.brush));
        cairo_fill_preserve(cr);
    }
    if (outlines(item.pen) && setPen(cr, item.pen, colours)) cairo_stroke_preserve(cr);
    cairo_new_path(cr);
}

void paintItem(cairo_t* cr, const Item& item, const ColourShader& colours, bool textAsPaths) {
    if (item.kind == ItemKind::Group || !paintable(item)) return;
    cairo_save(cr);
    switch (item.kind) {
        case ItemKind::Text:
            paintText(cr, item, colours, textAsPaths);
            break;
        case ItemKind::Raster:
            applyRotation(cr, item);
            paintRaster(cr, item);
            break;
        default:
            applyRotation(cr, item);
            paintShape(cr, item, colours);
            break;
    }
    cairo_restore(cr);
}

}  // namespace

bool usableMatrix(const cairo_matrix_t& m) {
    double determinant = m.xx * m.yy - m.yx * m.xy;
    if (!std::isfinite(determinant) || determinant == 0.0 || !std::isfinite(m.x0) || !std::isfinite(m.y0)) return false;
    // Cairo keeps the inverse beside the matrix: it must be numbers too.
    cairo_matrix_t inverse = m;
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return false;
    for (double v : {inverse.xx, inverse.yx, inverse.xy, inverse.yy, inverse.x0, inverse.y0}) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

void setSourceColour(cairo_t* cr, uint32_t color) {
    Rgb rgb = rgbOf(color);
    cairo_set_source_rgb(cr, rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0);
}

void applyRotation(cairo_t* cr, const Item& item) {
    double angle = rotationRadians(item);
    if (angle == 0.0) return;
    Point about = rotationCentre(item);
    if (!finitePoint(about)) return;
    cairo_translate(cr, about.x, about.y);
    cairo_rotate(cr, angle);
    cairo_translate(cr, -about.x, -about.y);
}

namespace {

// The one scale for both axes that fits the extent into width x height; 0
// when none does.
double fittingScale(const Extent& extent, double width, double height) {
    if (!(width > 0.0) || !(height > 0.0) || !std::isfinite(width) || !std::isfinite(height)) return 0.0;
    if (extent.empty) return 0.0;
    double ew = extent.maxX - extent.minX;
    double eh = extent.maxY - extent.minY;
    double scale = 1.0;
    if (ew > 0.0 && eh > 0.0) {
        scale = std::min(width / ew, height / eh);
    } else if (ew > 0.0) {
        scale = width / ew;
    } else if (eh > 0.0) {
        scale = height / eh;
    }
    if (!std::isfinite(scale) || !(scale > 0.0)) return 0.0;
    return scale;
}

// `base` turned into the drawing's placement: the extent's centre at the
// rectangle's centre, y up.
cairo_matrix_t placedMatrix(cairo_matrix_t base, const Extent& extent, double x, double y, double width, double height,
                            double scale) {
    cairo_matrix_translate(&base, x + width / 2.0, y + height / 2.0);
    cairo_matrix_scale(&base, scale, -scale);
    cairo_matrix_translate(&base, -(extent.minX + extent.maxX) / 2.0, -(extent.minY + extent.maxY) / 2.0);
    return base;
}

// Paints the items (those that `rows` says meet [top, bottom) when it is
// given) fitted into the rectangle, clipped to it unless `clip` is false (a
// band of a picture the rectangle holds whole). Every band of a picture runs
// the Cairo calls one surface would, so that its pixels are the same.
void paintPlaced(cairo_t* cr, const Drawing& drawing, const Extent& extent, double x, double y, double width,
                 double height, const std::vector<ItemRows>* rows, int32_t top, int32_t bottom,
                 BandWatch* watch = nullptr, bool caller = false, bool clip = true) {
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
    double scale = fittingScale(extent, width, height);
    if (scale == 0.0) return;
    // A drawing whose extent is tiny beside the rectangle (or huge) scales
    // the context's matrix past what Cairo can invert, which would put the
    // caller's context in error for good: such a drawing paints nothing.
    cairo_matrix_t base;
    cairo_get_matrix(cr, &base);
    if (!usableMatrix(placedMatrix(base, extent, x, y, width, height, scale))) return;

    cairo_save(cr);
    if (clip) {
        cairo_rectangle(cr, x, y, width, height);
        cairo_clip(cr);
    }
    // The extent's centre goes to the rectangle's centre; y points up.
    cairo_translate(cr, x + width / 2.0, y + height / 2.0);
    cairo_scale(cr, scale, -scale);
    cairo_translate(cr, -(extent.minX + extent.maxX) / 2.0, -(extent.minY + extent.maxY) / 2.0);
    const ColourShader colours(drawing);
    const size_t count = drawing.items.size();
    size_t counted = 0;  // items of this band added to the watch's count
    for (size_t i = 0; i < count; ++i) {
        // Progress is told from the caller's thread only. A picture painted
        // in bands on several threads counts the items every band goes
        // through; the caller's thread tells the count as it paints its own
        // bands and while it waits for the others'.
        if (!rows && drawing.progress.tell && i % kProgressEvery == 0 &&
            drawing.progress.tell(drawing.progress.context, 1, i, count) != 0)
            break;
        if (watch) {
            if (watch->stop.load(std::memory_order_relaxed)) break;
            if (i % kProgressEvery == 0 && i > 0) {
                watch->seen.fetch_add(i - counted, std::memory_order_relaxed);
                counted = i;
                if (caller && !watch->tell()) break;
            }
        }
        if (rows && ((*rows)[i].end <= top || (*rows)[i].first >= bottom)) continue;
        const Item& item = drawing.items[i];
        if (!layerShown(drawing, item.layer)) continue;
        paintItem(cr, item, colours, drawing.textAsPaths);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) break;
    }
    if (watch) watch->seen.fetch_add(count - counted, std::memory_order_relaxed);
    cairo_restore(cr);
}

// Rows around an item's box that it may still reach: anti-aliasing, an
// outline drawn a pixel wide however thin, a picture's smoothing.
constexpr double kRowMargin = 3.0;

// The rows an item's box covers in the picture under `placed`, with the
// margin; every row for an item whose box is not known.
ItemRows rowsOf(const Item& item, const cairo_matrix_t& placed) {
    constexpr ItemRows kEveryRow{INT32_MIN, INT32_MAX};
    Extent box;
    extendBy(box, item);
    if (box.empty) return kEveryRow;
    double grow = 0.0;
    // A glyph may reach beyond its cell (accents, italic overhang): a whole
    // cell more each way.
    if (item.kind == ItemKind::Text) grow = std::max(box.maxY - box.minY, box.maxX - box.minX);
    const double xs[2] = {box.minX - grow, box.maxX + grow};
    const double ys[2] = {box.minY - grow, box.maxY + grow};
    double low = INFINITY, high = -INFINITY;
    for (double bx : xs) {
        for (double by : ys) {
            double dx = bx, dy = by;
            cairo_matrix_transform_point(&placed, &dx, &dy);
            low = std::min(low, dy);
            high = std::max(high, dy);
        }
    }
    low = std::floor(low - kRowMargin);
    high = std::ceil(high + kRowMargin);
    if (!(low > double(INT32_MIN)) || !(high < double(INT32_MAX))) return kEveryRow;
    return {int32_t(low), int32_t(high)};
}

}  // namespace

void paintDrawing(cairo_t* cr, const Drawing& drawing, double x, double y, double width, double height) {
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
    const Placement inside = insideMargin(drawing, x, y, width, height);
    paintPlaced(cr, drawing, drawingExtent(drawing), inside.x, inside.y, inside.width, inside.height, nullptr, 0, 0);
}

Placement insideMargin(const Drawing& drawing, double x, double y, double width, double height) {
    const double m = drawing.margin;
    if (!(m > 0.0)) return {x, y, width, height};
    return {x + m, y + m, std::max(0.0, width - 2.0 * m), std::max(0.0, height - 2.0 * m)};
}

BandPlan::BandPlan(const Drawing& drawing, const Placement& rect, double pictureWidth, double pictureHeight)
    : drawing_(drawing),
      inside_(insideMargin(drawing, rect.x, rect.y, rect.width, rect.height)),
      clips_(!(inside_.x <= 0.0 && inside_.y <= 0.0 && inside_.x + inside_.width >= pictureWidth &&
               inside_.y + inside_.height >= pictureHeight)),
      extent_(drawingExtent(drawing)) {
    double scale = fittingScale(extent_, inside_.width, inside_.height);
    if (scale == 0.0) return;
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_matrix_t placed = placedMatrix(identity, extent_, inside_.x, inside_.y, inside_.width, inside_.height, scale);
    if (!usableMatrix(placed)) return;
    rows_.reserve(drawing.items.size());
    for (const Item& item : drawing.items) rows_.push_back(rowsOf(item, placed));
}

void BandPlan::paint(cairo_t* cr, int32_t top, int32_t rows, BandWatch* watch, bool caller) const {
    if (rows_.size() != drawing_.items.size()) {  // nothing to paint
        if (watch) watch->seen.fetch_add(drawing_.items.size(), std::memory_order_relaxed);
        return;
    }
    paintPlaced(cr, drawing_, extent_, inside_.x, inside_.y, inside_.width, inside_.height, &rows_, top, top + rows,
                watch, caller, clips_);
}

bool BandWatch::tell() {
    if (stop.load()) return false;
    if (!drawing.progress.tell) return true;
    const uint64_t done = std::min(seen.load(), total);
    if (drawing.progress.tell(drawing.progress.context, 1, done, total) != 0) stop.store(true);
    return !stop.load();
}

bool covers(const Item& item, double x, double y) {
    if (item.kind == ItemKind::Group || !paintable(item)) return false;
    if (item.kind == ItemKind::Text || item.kind == ItemKind::Raster) {
        Extent box;
        extendBy(box, item);
        return !box.empty && x >= box.minX && x <= box.maxX && y >= box.minY && y <= box.maxY;
    }
    // The item's own path on a context of drawing points, as the painter
    // builds it; Cairo answers whether the fill or the stroke holds the point.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    applyRotation(cr, item);
    shapePath(cr, item);
    bool hit = false;
    if (fills(item.brush)) {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        hit = cairo_in_fill(cr, x, y);
    }
    if (!hit && outlines(item.pen)) {
        // A hairline is found within half a point of its path.
        cairo_set_line_width(cr, strokeOf(item.pen, 1.0, false).width);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        hit = cairo_in_stroke(cr, x, y);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return hit;
}

}  // namespace omb
