// Positions and little-endian accessors for the records the vector library
// reads: handles, layer and group descriptions, object descriptions with their
// pens, brushes and points, and bitmap records. Internal to the library.
#pragma once

#include <cstdint>
#include <cstring>

#include "cmxfilter.h"

namespace omb::rec {

inline uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t i32(const uint8_t* p) { return int32_t(u32(p)); }
inline double f64(const uint8_t* p) {
    uint64_t bits = uint64_t(u32(p)) | (uint64_t(u32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline void putU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The vector handle (973 bytes). The library keeps the address of its
// drawing and a magic value in the first eight bytes.
constexpr int kHandleDrawing = 0;
constexpr int kHandleMagic = 4;
constexpr uint32_t kMagic = 0x56424D4F;  // "OMBV" in memory order
constexpr int kHandleRect = 16;           // left, top, right, bottom (i32)

// Layer (57 bytes) and group (49 bytes) descriptions.
constexpr uint32_t kLayerSize = 57;
constexpr uint32_t kGroupSize = 49;
constexpr int kNamePos = 4;
constexpr int kNameBytes = 41;
constexpr int kNameFlagPos = 45;

// Object descriptions: size and type, then the library's 24 bytes.
constexpr int kObjSize = 0;
constexpr int kObjType = 4;
constexpr int kObjLibraryFirst = 8;
constexpr int kObjLibraryEnd = 32;

constexpr uint32_t kTypeRectangle = 3;
constexpr uint32_t kTypeEllipse = 7;
constexpr uint32_t kTypePolyCurve = 13;
constexpr uint32_t kTypeText = 14;
constexpr uint32_t kTypeRaster = 15;

constexpr uint32_t kRectangleSize = 324;
constexpr uint32_t kEllipseSize = 312;
constexpr uint32_t kPolyCurveSize = 280;
constexpr uint32_t kTextSize = 384;
constexpr uint32_t kRasterSize = 256;

// A point: x, y, a third double, a u32.
constexpr int kPointBytes = 28;
constexpr int kPointX = 0;
constexpr int kPointY = 8;
constexpr int kPointThird = 16;

// Rectangle.
constexpr int kRectCorner1 = 32;
constexpr int kRectCorner2 = 60;
constexpr int kRectPen = 88;
constexpr int kRectBrush = 152;
// Ellipse.
constexpr int kEllipseCentre = 32;
constexpr int kEllipsePen = 60;
constexpr int kEllipseBrush = 124;
constexpr int kEllipseRadiusX = 296;
constexpr int kEllipseRadiusY = 304;
// Poly-curve.
constexpr int kCurvePoints = 32;
constexpr int kCurveCount = 36;
constexpr int kCurveTypes = 40;
constexpr int kCurvePen = 44;
constexpr int kCurveBrush = 108;
// Text.
constexpr int kTextPosition = 32;
constexpr int kTextString = 60;
constexpr int kTextHeight = 68;
constexpr int kTextPen = 84;
constexpr int kTextBrush = 148;
constexpr int kTextFont = 324;
// Raster.
constexpr int kRasterCorner1 = 32;
constexpr int kRasterCorner2 = 60;
constexpr int kRasterBitmap = 92;

// Pen (64 bytes, described in cmxfilter.h) and brush (172 bytes).
constexpr int kPenStyle = CMX_PEN_STYLE;
constexpr int kPenAspectWidth = CMX_PEN_ASPECT_WIDTH;
constexpr int kPenWidth = CMX_PEN_WIDTH;
constexpr int kPenColor = CMX_PEN_COLOUR;
constexpr int kPenExact = CMX_PEN_EXACT;
constexpr uint32_t kPenExactMark = CMX_PEN_EXACT_MARK;
constexpr int kPenWidthPoints = CMX_PEN_WIDTH_POINTS;
constexpr int kPenAspectWidthPoints = CMX_PEN_ASPECT_WIDTH_POINTS;
constexpr int kBrushKind = 4;
constexpr int kBrushStyle = 8;
constexpr int kBrushColor = 12;
constexpr int kBrushFlag = 16;

// Font (60 bytes).
constexpr int kFontBytes = 60;
constexpr int kFontFace = 28;
constexpr int kFontFaceBytes = 32;

// Bitmap record (164 bytes).
constexpr int kBitmapBytes = 164;
constexpr int kBmWidth = 12;
constexpr int kBmHeight = 16;
constexpr int kBmBits = 20;
constexpr int kBmBytesPerRow = 24;
constexpr int kBmImageBytes = 56;
constexpr int kBmPixels = 60;
constexpr int kBmRowsStored = 64;

}  // namespace omb::rec
