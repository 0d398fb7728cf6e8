// SPDX-License-Identifier: MIT
// Painting a drawing with Cairo, onto a bitmap's device context or onto any
// Cairo surface (PNG, SVG, PDF).
#pragma once

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "toolkit/vector/drawing.h"

namespace omb {

// Fits the drawing's extent into the device rectangle (x, y, width, height),
// less the drawing's margin on every side, with one scale for both axes,
// centred, the y axis pointing up as in the file, and paints every item in
// order. An empty drawing paints nothing.
void paintDrawing(cairo_t* cr, const Drawing& drawing, double x, double y, double width, double height);

// Where a drawing is fitted: a rectangle of the device's user space.
struct Placement {
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
};

// The rectangle x, y, width, height less the drawing's margin
// (vectorSetMargin) on every side; 0 wide or high when it leaves nothing.
Placement insideMargin(const Drawing& drawing, double x, double y, double width, double height);

// The rows of a picture an item may paint: first to end (exclusive).
struct ItemRows {
    int32_t first;
    int32_t end;
};

// Shared by the threads painting one picture's bands: the items they have
// gone through, and whether they are to stop. Only the caller's thread tells
// the drawing's progress hook (one call at a time); when the hook asks to
// stop, every thread sees `stop` between two items and leaves its band.
struct BandWatch {
    BandWatch(const Drawing& of, uint64_t items) : drawing(of), total(items) {}
    const Drawing& drawing;
    const uint64_t total;  // items gone through by all the bands together
    std::atomic<uint64_t> seen{0};
    std::atomic<bool> stop{false};
    // On the caller's thread: tells the hook how far the bands are; false
    // (and stop set) when it asked to stop or had before.
    bool tell();
};

// A drawing fitted into a picture of width x height pixels, as paintDrawing
// fits it into (0, 0, width, height) (less its margin), ready to be painted in bands of rows:
// each band paints only the items whose box (with a margin for
// anti-aliasing) meets its rows, with the same Cairo calls as the whole
// picture, so the pixels of the bands put together are those of one surface
// (but for the points Cairo works out from the band's own coordinates, such
// as a miter's tip, which may round differently).
// Built once per picture; paint may run on several threads at once, each on
// its own context. The drawing must not change while the plan is used.
class BandPlan {
public:
    BandPlan(const Drawing& drawing, double width, double height)
        : BandPlan(drawing, {0.0, 0.0, width, height}, width, height) {}
    // Fitted into the rectangle `rect` of a picture of pictureWidth x
    // pictureHeight pixels, as paintDrawing fits it there (and clipped to it).
    BandPlan(const Drawing& drawing, const Placement& rect, double pictureWidth, double pictureHeight);
    // Paints rows [top, top + rows) onto `cr`, whose user space is the
    // picture's pixels (a band's surface has the device offset (0, -top)).
    // With `watch`, counts the items gone through in it, leaves the band when
    // it says stop, and, on the caller's thread (`caller`), tells progress.
    void paint(cairo_t* cr, int32_t top, int32_t rows, BandWatch* watch = nullptr, bool caller = false) const;
    // The items each band goes through.
    size_t items() const { return drawing_.items.size(); }

private:
    const Drawing& drawing_;
    Placement inside_;  // the picture less the margin
    // Whether the bands are clipped to inside_: not when it holds the whole
    // picture, whose bands' surfaces hold nothing else but margins that are
    // dropped. (A clip is copied at every item's cairo_save, through one
    // pool of Cairo's that every painting thread shares.)
    bool clips_ = true;
    Extent extent_;
    std::vector<ItemRows> rows_;  // per item; empty when nothing paints
};

// Whether the item's fill or outline, as painted, covers the point x, y of
// drawing space (points, y up); a text or a raster covers its box, a group
// nothing.
bool covers(const Item& item, double x, double y);

// Turns `cr`'s user space (drawing space: points, y up) by the item's rotation
// about its rotation point, when the item was rotated. The angle is the value
// vectorRotateObject was given, in millionths of a degree, counter-clockwise;
// the point is the item's anchor (a text's position, a shape's first point)
// moved by the centre the rotation was given, or the centre of the item's own
// box when none was. paintDrawing applies it to every item but text, whose
// painter applies it itself.
void applyRotation(cairo_t* cr, const Item& item);

// Whether Cairo takes `matrix` as a context's (or a font's) matrix: finite,
// and invertible as Cairo itself judges it, by a finite determinant other
// than 0. (cairo_matrix_invert is not that test: it inverts a pure scale
// whose determinant overflows.) A context given a matrix that fails here is
// in error for good, and so is the caller's.
bool usableMatrix(const cairo_matrix_t& matrix);

// Makes a record's 0x00BBGGRR colour the source.
void setSourceColour(cairo_t* cr, uint32_t color);

}  // namespace omb
