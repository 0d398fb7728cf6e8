// SPDX-License-Identifier: MIT
// Painting a vector handle into a bitmap's device context (the bitmap's
// 24-bit rows go into a Cairo image, the drawing is painted over them, and
// the pixels go back) or onto a caller's Cairo context.
#include <cstdint>
#include <memory>

#include <cairo.h>

#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/edge.h"
#include "toolkit/vector/painter.h"
#include "toolkit/records/fields.h"

using namespace omb;
using namespace omb::layout;

namespace {

constexpr int32_t kDeviceBits = 24;
constexpr int kBytesPerPixel = 3;

struct DeviceBitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerRow = 0;
    uint8_t* pixels = nullptr;  // rows bottom-up, blue-green-red
};

// The bitmap's rows, bottom row first, into the image, top row first.
void copyIn(const DeviceBitmap& bm, cairo_surface_t* surface) {
    uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < bm.height; ++y) {
        const uint8_t* src = bm.pixels + int64_t(bm.height - 1 - y) * bm.bytesPerRow;
        auto* dst = reinterpret_cast<uint32_t*>(data + int64_t(y) * stride);
        for (int32_t x = 0; x < bm.width; ++x) {
            const uint8_t* p = src + int64_t(x) * kBytesPerPixel;
            dst[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
        }
    }
    cairo_surface_mark_dirty(surface);
}

void copyOut(cairo_surface_t* surface, const DeviceBitmap& bm) {
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < bm.height; ++y) {
        uint8_t* dst = bm.pixels + int64_t(bm.height - 1 - y) * bm.bytesPerRow;
        const auto* src = reinterpret_cast<const uint32_t*>(data + int64_t(y) * stride);
        for (int32_t x = 0; x < bm.width; ++x) {
            uint8_t* p = dst + int64_t(x) * kBytesPerPixel;
            uint32_t v = src[x];
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
        }
    }
}

// Paints the drawing fitted into the handle's rectangle; false when Cairo
// reports an error on the context afterwards.
bool paintIntoRect(cairo_t* cr, const Drawing& drawing, const void* handle) {
    const auto* h = static_cast<const uint8_t*>(handle);
    double left = record::i32(h, kHandleRect), top = record::i32(h, kHandleRect + 4);
    double right = record::i32(h, kHandleRect + 8), bottom = record::i32(h, kHandleRect + 12);
    paintDrawing(cr, drawing, left, top, right - left, bottom - top);
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

extern "C" int32_t vectorPaintCairo(struct _cairo* cr, void* handle, int32_t) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !cr) return 0;
    if (paintIntoRect(cr, *drawing, handle)) return 1;
    return cairo_status(cr) == CAIRO_STATUS_NO_MEMORY ? -1 : 0;
} catch (...) {
    return omb_edge::edgeAnswer();
}

extern "C" int32_t vectorPaintCairoInto(struct _cairo* cr, void* handle, double x, double y, double width,
                                        double height) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !cr) return 0;
    paintDrawing(cr, *drawing, x, y, width, height);
    cairo_status_t status = cairo_status(cr);
    if (status == CAIRO_STATUS_SUCCESS) return 1;
    return status == CAIRO_STATUS_NO_MEMORY ? -1 : 0;
} catch (...) {
    return omb_edge::edgeAnswer();
}

extern "C" int32_t vectorPaint(void* dc, void* handle, int32_t) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !dc) return 0;
    const auto* record = static_cast<const uint8_t*>(kernelBitmapOfDC(dc));
    if (!record) return 0;
    DeviceBitmap bm;
    bm.width = record::i32(record, kBmWidth);
    bm.height = record::i32(record, kBmHeight);
    bm.bytesPerRow = record::i32(record, kBmBytesPerRow);
    if (record::i32(record, kBmBits) != kDeviceBits) return 0;
    if (bm.width <= 0 || bm.height <= 0) return 1;  // nothing to paint into
    if (int64_t(bm.bytesPerRow) < int64_t(bm.width) * kBytesPerPixel) return 0;
    bm.pixels = kernelBitmapPixels(record);
    if (!bm.pixels) return 0;
    // Every row is read and written, so the storage must hold them all.
    if (uint64_t(kernelBitmapBytes(record)) < uint64_t(bm.height) * uint64_t(bm.bytesPerRow)) return 0;
    if (drawing->items.empty()) return 1;

    // Held so that painting that runs out of memory part way leaves nothing behind.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, bm.width, bm.height), cairo_surface_destroy);
    cairo_status_t made = cairo_surface_status(surface.get());
    if (made != CAIRO_STATUS_SUCCESS) return made == CAIRO_STATUS_NO_MEMORY ? -1 : 0;
    copyIn(bm, surface.get());
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
    bool painted = paintIntoRect(cr.get(), *drawing, handle);
    cairo_status_t status = cairo_status(cr.get());
    cr.reset();
    copyOut(surface.get(), bm);
    if (painted) return 1;
    return status == CAIRO_STATUS_NO_MEMORY ? -1 : 0;
} catch (...) {
    return omb_edge::edgeAnswer();
}
