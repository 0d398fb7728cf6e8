// SPDX-License-Identifier: MIT
#include "toolkit/vector/paint_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "toolkit/vector/painter.h"

namespace omb {

namespace {

// Cairo's image surfaces hold at most 32767 pixels on a side, and pictures
// near that size fail to paint through its fixed-point pattern arithmetic;
// a picture is also never expanded into more than 16 Mi pixels (64 MiB).
// Larger pictures are sampled down to fit: no output shows more detail.
constexpr int64_t kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(1) << 24;

// One pixel of a stored row as 0x00RRGGBB. Rows without a palette are grey
// levels; 24- and 32-bit rows are blue, green, red (and an unused byte).
uint32_t pixelAt(const uint8_t* row, int32_t bits, int64_t column) {
    auto grey = [](uint32_t v) { return (v << 16) | (v << 8) | v; };
    switch (bits) {
        case 1:
            return (row[column >> 3] >> (7 - (column & 7))) & 1 ? grey(255) : grey(0);
        case 4: {
            uint8_t pair = row[column >> 1];
            return grey(17u * ((column & 1) ? pair & 0x0F : pair >> 4));
        }
        case 8:
            return grey(row[column]);
        case 24: {
            const uint8_t* p = row + 3 * column;
            return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        case 32: {
            const uint8_t* p = row + 4 * column;
            return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        default:
            return 0;
    }
}

bool knownBits(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }

}  // namespace

cairo_surface_t* rasterPicture(const Item& item) {
    const Raster& raster = item.raster;
    if (item.points.size() < 2 || !knownBits(raster.bits) || raster.bytesPerRow <= 0) return nullptr;

    // Rows too short for the width have no known layout; of the rows, only
    // those the pixel buffer really holds are shown.
    int64_t bytesPerRow = raster.bytesPerRow;
    int64_t columns = raster.width;
    if (columns <= 0 || (columns * raster.bits + 7) / 8 > bytesPerRow) return nullptr;
    int64_t rows = std::min<int64_t>(raster.rows, int64_t(raster.pixels.size()) / bytesPerRow);
    if (rows <= 0) return nullptr;

    const Point& first = item.points[0];
    const Point& second = item.points[1];
    double boxWidth = second.x - first.x;
    double boxHeight = second.y - first.y;
    if (!std::isfinite(first.x) || !std::isfinite(first.y) || !std::isfinite(boxWidth) || !std::isfinite(boxHeight) ||
        boxWidth == 0.0 || boxHeight == 0.0)
        return nullptr;

    int64_t surfaceWidth = std::min(columns, kMaxSide);
    int64_t surfaceHeight = std::min(rows, kMaxSide);
    if (surfaceWidth * surfaceHeight > kMaxPixels) {
        double shrink = std::sqrt(double(kMaxPixels) / double(surfaceWidth * surfaceHeight));
        surfaceWidth = std::max<int64_t>(1, int64_t(double(surfaceWidth) * shrink));
        surfaceHeight = std::max<int64_t>(1, int64_t(double(surfaceHeight) * shrink));
    }

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(surfaceWidth), int(surfaceHeight));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);

    // Stored rows are bottom-up, as in the picture they came from: row 0 is
    // the bottom row. The surface's first row is the picture's top row.
    for (int64_t y = 0; y < surfaceHeight; ++y) {
        int64_t stored = rows - 1 - y * rows / surfaceHeight;
        const uint8_t* row = raster.pixels.data() + stored * bytesPerRow;
        auto* out = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int64_t x = 0; x < surfaceWidth; ++x) out[x] = pixelAt(row, raster.bits, x * columns / surfaceWidth);
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// The painter has already turned `cr` by the item's rotation, if any.
void paintRaster(cairo_t* cr, const Item& item) {
    // The first corner is the picture's top-left, the second its
    // bottom-right (y up); corners the other way round mirror the picture.
    // rasterPicture has checked both.
    if (item.points.size() < 2) return;
    const Point& first = item.points[0];
    const Point& second = item.points[1];
    double boxWidth = second.x - first.x;
    double boxHeight = second.y - first.y;  // negative when the first corner is on top
    cairo_surface_t* surface = rasterPicture(item);
    if (!surface) return;
    int surfaceWidth = cairo_image_surface_get_width(surface);
    int surfaceHeight = cairo_image_surface_get_height(surface);

    double scaleX = boxWidth / double(surfaceWidth);
    double scaleY = boxHeight / double(surfaceHeight);
    double determinant = scaleX * scaleY;
    // A matrix Cairo cannot invert would put the whole context in error, and
    // nothing after it would paint. The picture's own scale may be fine while
    // the context's matrix times it is not (a tiny box in a huge drawing
    // underflows), so the product is checked, as Cairo would check it.
    cairo_matrix_t placed;
    cairo_get_matrix(cr, &placed);
    cairo_matrix_translate(&placed, first.x, first.y);
    cairo_matrix_scale(&placed, scaleX, scaleY);
    if (!std::isfinite(determinant) || determinant == 0.0 || !usableMatrix(placed)) {
        cairo_surface_destroy(surface);
        return;
    }

    cairo_save(cr);
    cairo_translate(cr, first.x, first.y);
    cairo_scale(cr, scaleX, scaleY);
    // The pattern is our own: a context in error answers cairo_get_source
    // with a new pattern that nobody frees.
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    // Padding keeps the picture's edges sharp instead of fading them out.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // A picture shown larger than its pixels keeps them as crisp squares, as
    // a drawing program shows a magnified bitmap; a picture shown smaller is
    // filtered so that its detail averages instead of aliasing.
    double dx = 1.0, dy = 0.0, ex = 0.0, ey = 1.0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    cairo_user_to_device_distance(cr, &ex, &ey);
    bool magnified = std::hypot(dx, dy) >= 2.0 && std::hypot(ex, ey) >= 2.0;
    cairo_pattern_set_filter(pattern, magnified ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_rectangle(cr, 0.0, 0.0, double(surfaceWidth), double(surfaceHeight));
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

}  // namespace omb
