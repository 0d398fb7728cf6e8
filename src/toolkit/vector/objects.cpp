// SPDX-License-Identifier: MIT
// Object descriptions into the drawing model. Everything an object needs is
// copied out, so the caller may free its blocks as soon as the object is in.
#include "toolkit/vector/objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <cmxfilter/ombfonts.h>
#include "toolkit/records/fields.h"

namespace omb {

namespace {

using namespace layout;

// Points and pixel rows beyond these are not taken: no drawing the filter can
// produce comes near them, and they keep every size computation in range.
constexpr uint32_t kMaxPoints = 1u << 24;
constexpr int64_t kMaxPixelBytes = int64_t(1) << 31;

// A text's string is its character and a terminator; no more is read.
constexpr int kMaxTextBytes = 2;

Point readPoint(const uint8_t* p) { return {record::f64(p, kPointX), record::f64(p, kPointY)}; }

// Whether a width in points is one the integer width (points / 2.54 rounded
// up) was made from: above units - 1 and at most units, give or take the
// rounding of the division.
bool agreesWithUnits(double points, int32_t units) {
    double scaled = points / 2.54;
    double slack = 1e-9 * std::max(1.0, std::fabs(scaled));
    return scaled > double(units) - 1.0 - slack && scaled <= double(units) + slack;
}

// The exact widths are taken when the record is marked as carrying them,
// both are numbers and both agree with the integer widths beside them. A
// record written without them, or whose integer widths a host changed since,
// is painted from the integers.
// A model the records do not name is none: the RGB value alone.
ColourSpec readSpec(const uint8_t* model, const uint8_t* values) {
    ColourSpec spec;
    if (*model > kModelGrey) return spec;
    spec.model = *model;
    std::memcpy(spec.values, values, sizeof spec.values);
    return spec;
}

Pen readPen(const uint8_t* p) {
    Pen pen;
    pen.style = record::u32(p, kPenStyle);
    pen.aspectWidth = record::i32(p, kPenAspectWidth);
    pen.width = record::i32(p, kPenWidth);
    pen.color = record::u32(p, kPenColour);
    if (record::u32(p, kPenExact) == kPenExactMark) {
        double width = record::f64(p, kPenWidthPoints);
        double aspectWidth = record::f64(p, kPenAspectWidthPoints);
        if (std::isfinite(width) && std::isfinite(aspectWidth) && agreesWithUnits(width, pen.width) &&
            agreesWithUnits(aspectWidth, pen.aspectWidth)) {
            pen.exact = true;
            pen.widthPoints = width;
            pen.aspectWidthPoints = aspectWidth;
        }
    }
    const uint8_t extras = p[kPenExtras];
    if (extras & kPenHasEnds) {
        // Values the records do not name are butt, or miter.
        const uint8_t cap = p[kPenEnds] & 0x0F, join = uint8_t(p[kPenEnds] >> 4);
        pen.cap = cap <= kCapSquare ? LineCap(cap) : LineCap::Butt;
        pen.join = join <= kJoinBevel ? LineJoin(join) : LineJoin::Miter;
    }
    if (extras & kPenHasModel) pen.spec = readSpec(p + kPenModel, p + kPenValues);
    if (extras & kPenHasDash) {
        pen.dashCount = uint8_t(std::min<int>(p[kPenDashCount], kPenDashMax));
        for (int i = 0; i < pen.dashCount; ++i) pen.dash[i] = record::u16(p, kPenDash + 2 * i);
    }
    return pen;
}

Brush readBrush(const uint8_t* p) {
    Brush brush;
    brush.kind = record::u32(p, kBrushKind);
    brush.style = record::u32(p, kBrushStyle);
    brush.color = record::u32(p, kBrushColour);
    brush.flag = record::u32(p, kBrushFlag);
    if (p[kBrushExtras] & kBrushHasModel) brush.spec = readSpec(p + kBrushModel, p + kBrushValues);
    return brush;
}

// A zero-terminated string within a fixed field, never read past it.
std::string fieldString(const uint8_t* p, int bytes) {
    int n = 0;
    while (n < bytes && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

Font readFont(const uint8_t* p) {
    Font font;
    font.height = record::i32(p, kFontHeight);
    font.width = record::i32(p, kFontWidth);
    font.escapement = record::i32(p, kFontEscapement);
    font.orientation = record::i32(p, kFontOrientation);
    font.weight = record::i32(p, kFontWeight);
    font.italic = p[kFontItalic];
    font.underline = p[21];
    font.strikeOut = p[22];
    font.charSet = p[23];
    font.outPrecision = p[24];
    font.clipPrecision = p[25];
    font.quality = p[26];
    font.pitchAndFamily = p[27];
    font.face = fieldString(p + kFontFace, kFontFaceBytes);
    return font;
}

uint32_t expectedSize(uint32_t type) {
    switch (type) {
        case kTypeRectangle:
            return kRectangleSize;
        case kTypeEllipse:
            return kEllipseSize;
        case kTypePolyCurve:
            return kPolyCurveSize;
        case kTypeText:
            return kTextSize;
        case kTypeRaster:
            return kRasterSize;
        default:
            return 0;
    }
}

bool decodePolyCurve(const uint8_t* d, Item& item) {
    item.kind = ItemKind::PolyCurve;
    uint32_t count = record::u32(d, kCurveCount);
    if (count > kMaxPoints) return false;
    if (count > 0) {
        const auto* points = static_cast<const uint8_t*>(kernelPointerOf(record::u32(d, kCurvePoints)));
        const auto* types = static_cast<const uint8_t*>(kernelPointerOf(record::u32(d, kCurveTypes)));
        if (!points || !types) return false;
        item.points.reserve(count);
        for (uint32_t i = 0; i < count; ++i) item.points.push_back(readPoint(points + size_t(i) * kPointBytes));
        item.pointTypes.assign(types, types + count);
    }
    item.pen = readPen(d + kCurvePen);
    item.brush = readBrush(d + kCurveBrush);
    return true;
}

bool decodeRectangle(const uint8_t* d, Item& item) {
    item.kind = ItemKind::Rectangle;
    item.points = {readPoint(d + kRectCorner1), readPoint(d + kRectCorner2)};
    item.pen = readPen(d + kRectPen);
    item.brush = readBrush(d + kRectBrush);
    return true;
}

bool decodeEllipse(const uint8_t* d, Item& item) {
    item.kind = ItemKind::Ellipse;
    item.points = {readPoint(d + kEllipseCentre)};
    item.radii = {record::f64(d, kEllipseRadiusX), record::f64(d, kEllipseRadiusY)};
    item.pen = readPen(d + kEllipsePen);
    item.brush = readBrush(d + kEllipseBrush);
    return true;
}

bool decodeText(const uint8_t* d, Item& item) {
    item.kind = ItemKind::Text;
    const auto* text = static_cast<const uint8_t*>(kernelPointerOf(record::u32(d, kTextString)));
    if (!text) return false;
    item.text = fieldString(text, kMaxTextBytes);
    item.points = {readPoint(d + kTextPosition)};
    item.textHeight = record::f64(d, kTextHeight);
    item.pen = readPen(d + kTextPen);
    item.brush = readBrush(d + kTextBrush);
    item.font = readFont(d + kTextFont);
    int32_t height = 0, descent = 0;
    int32_t found = fontQueryMetrics(d + kTextFont, &height, &descent);
    // Out of memory while matching the font: the object cannot be made as
    // it should be, and the caller's edge answers the failure.
    if (found < 0) throw std::bad_alloc();
    if (found == 1) {
        item.metrics.height = height;
        item.metrics.descent = descent;
    }
    return true;
}

bool decodeRaster(const uint8_t* d, Item& item, HostAddress& storage) {
    item.kind = ItemKind::Raster;
    item.points = {readPoint(d + kRasterCorner1), readPoint(d + kRasterCorner2)};
    const uint8_t* bm = d + kRasterBitmap;
    Raster& r = item.raster;
    r.width = record::i32(bm, kBmWidth);
    r.height = record::i32(bm, kBmHeight);
    r.recordBits = record::i32(bm, kBmBits);
    r.bytesPerRow = record::i32(bm, kBmBytesPerRow);
    r.imageBytes = record::i32(bm, kBmImageBytes);
    r.rows = record::i32(bm, kBmRowsStored);
    if (r.rows < 0 || r.bytesPerRow < 0) return false;
    HostAddress address = record::u32(bm, kBmPixels);
    const uint8_t* pixels = nullptr;
    int64_t held = 0;
    if (address != 0) {
        // The storage must be the kernel's own, as only that is taken over.
        pixels = kernelBitmapPixels(bm);
        if (!pixels) return false;
        held = int64_t(kernelBitmapBytes(bm));
    }
    // Only rows the storage really holds are taken, whatever the record says.
    if (r.bytesPerRow == 0) {
        r.rows = 0;
    } else if (int64_t(r.rows) * r.bytesPerRow > held) {
        r.rows = int32_t(held / r.bytesPerRow);
    }
    int64_t bytes = int64_t(r.rows) * r.bytesPerRow;
    if (bytes > kMaxPixelBytes) return false;
    if (bytes > 0) r.pixels.assign(pixels, pixels + bytes);
    r.bits = bitsFromRowSize(r.width, r.bytesPerRow);
    storage = address;
    return true;
}

}  // namespace

int32_t bitsFromRowSize(int32_t width, int32_t bytesPerRow) {
    if (width <= 0 || bytesPerRow <= 0) return 0;
    // Narrow pictures fit several depths (3 pixels of 24 or of 32 bits both
    // pad to 12 bytes); 24 bits, the common depth, goes first.
    static constexpr int32_t kCandidates[] = {24, 32, 8, 4, 1};
    for (int32_t bits : kCandidates) {
        int64_t padded = (int64_t(bits) * width + 31) / 32 * 4;
        if (padded == bytesPerRow) return bits;
    }
    for (int32_t bits : kCandidates) {
        int64_t unpadded = (int64_t(bits) * width + 7) / 8;
        if (unpadded == bytesPerRow) return bits;
    }
    return 0;
}

bool decodeObject(uint32_t type, const uint8_t* description, Item& item, HostAddress& storage) {
    storage = 0;
    if (!description) return false;
    uint32_t size = expectedSize(type);
    if (size == 0 || record::u32(description, kObjectSize) != size || record::u32(description, kObjectType) != type) return false;
    item.type = type;
    switch (type) {
        case kTypePolyCurve:
            return decodePolyCurve(description, item);
        case kTypeRectangle:
            return decodeRectangle(description, item);
        case kTypeEllipse:
            return decodeEllipse(description, item);
        case kTypeText:
            return decodeText(description, item);
        case kTypeRaster:
            return decodeRaster(description, item, storage);
        default:
            return false;
    }
}

}  // namespace omb
