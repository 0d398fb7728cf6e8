// SPDX-License-Identifier: MIT
// Painting a vector handle into a bitmap's device context (band by band on
// the toolkit's threads: a band's 24-bit rows go onto a Cairo image, the
// drawing is painted over them, and the pixels go back) or onto a caller's
// Cairo context.
#include <algorithm>
#include <cstdint>

#include <cairo.h>

#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/edge.h"
#include "toolkit/vector/paint_bands.h"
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

// A band's pixels from the bitmap (rows bottom-up, blue-green-red) onto its
// surface (Cairo RGB24, top row first), and back once painted.
void bandIn(void* closure, int32_t top, int32_t rows, int32_t left, int32_t columns, unsigned char* to,
            int32_t stride) {
    const auto& bm = *static_cast<const DeviceBitmap*>(closure);
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* src = bm.pixels + int64_t(bm.height - 1 - (top + y)) * bm.bytesPerRow + int64_t(left) * 3;
        auto* dst = reinterpret_cast<uint32_t*>(to + int64_t(y) * stride);
        for (int32_t x = 0; x < columns; ++x) {
            const uint8_t* p = src + int64_t(x) * kBytesPerPixel;
            dst[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
        }
    }
}

void bandOut(void* closure, int32_t top, int32_t rows, int32_t left, int32_t columns, const unsigned char* from,
             int32_t stride) {
    const auto& bm = *static_cast<const DeviceBitmap*>(closure);
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* dst = bm.pixels + int64_t(bm.height - 1 - (top + y)) * bm.bytesPerRow + int64_t(left) * 3;
        const auto* src = reinterpret_cast<const uint32_t*>(from + int64_t(y) * stride);
        for (int32_t x = 0; x < columns; ++x) {
            uint8_t* p = dst + int64_t(x) * kBytesPerPixel;
            uint32_t v = src[x];
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
        }
    }
}

// Rows of a band of a bitmap: a 32nd of it, so that the cores share the
// work, but at least 64 (a band paints four rows more above and below its
// own) and at most 4 MiB of pixels. They follow the bitmap's size alone, so
// that its pixels are the same on any number of threads.
int32_t bitmapBandRows(int32_t width, int32_t height) {
    constexpr int64_t kMostBytes = int64_t(4) << 20;
    constexpr int64_t kFewestRows = 64;
    constexpr int64_t kBandsAimedFor = 32;
    const int64_t byBytes = std::max<int64_t>(1, kMostBytes / (int64_t(width) * 4));
    const int64_t wanted = std::max(kFewestRows, (int64_t(height) + kBandsAimedFor - 1) / kBandsAimedFor);
    return int32_t(std::max<int64_t>(1, std::min({wanted, byBytes, int64_t(height)})));
}

// The handle's rectangle (CMX_VH_RECT: left, top, right, bottom).
Placement rectOf(const void* handle) {
    const auto* h = static_cast<const uint8_t*>(handle);
    const double left = record::i32(h, kHandleRect), top = record::i32(h, kHandleRect + 4);
    const double right = record::i32(h, kHandleRect + 8), bottom = record::i32(h, kHandleRect + 12);
    return {left, top, right - left, bottom - top};
}

// Paints the drawing fitted into the handle's rectangle; false when Cairo
// reports an error on the context afterwards.
bool paintIntoRect(cairo_t* cr, const Drawing& drawing, const void* handle) {
    const Placement rect = rectOf(handle);
    paintDrawing(cr, drawing, rect.x, rect.y, rect.width, rect.height);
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

    // Painted in bands on the toolkit's threads, each band over the
    // bitmap's own rows, fitted into the handle's rectangle as one surface
    // of the whole bitmap would be.
    const VectorBandPicture picture{bm.width, bm.height, CAIRO_FORMAT_RGB24, 0, 0, bm.height,
                                    bitmapBandRows(bm.width, bm.height), 0};
    const BandRowsIo io{&bm, bandIn, bandOut};
    int32_t painted = paintBandsOver(*drawing, picture, rectOf(handle), io);
    return painted == 1 || painted == -1 ? painted : 0;
} catch (...) {
    return omb_edge::edgeAnswer();
}
