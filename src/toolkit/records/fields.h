// SPDX-License-Identifier: MIT
// The one header through which every host record is read and written, by
// the module, the toolkit and the hosts alike. A record is a plain block of
// little-endian bytes whose fields sit at fixed positions; an address field
// holds the 32-bit HostAddress the kernel maps to a native pointer.
// Header-only, so that the module, which links no host library, reads
// records exactly as the toolkit and the hosts do.
//
// - omb::record: the accessors, each taking the record and a position.
// - omb::record::Fields: the same accessors as members of a type that holds
//   a record's bytes (a host's own records).
// - omb::layout: the positions of the records the vector library takes from
//   the module (layer and group descriptions, objects, pens, brushes, fonts,
//   the vector handle's own fields); the positions a host reads are in the
//   public headers (cmxfilter.h, ombkernel.h, ombvector.h).
#pragma once

#include <cstdint>
#include <cstring>

#include <cmxfilter/ombkernel.h>

namespace omb::record {

inline uint16_t u16(const void* record, int position) {
    const auto* b = static_cast<const uint8_t*>(record) + position;
    return uint16_t(b[0] | b[1] << 8);
}

inline uint32_t u32(const void* record, int position) {
    const auto* b = static_cast<const uint8_t*>(record) + position;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline int32_t i32(const void* record, int position) { return static_cast<int32_t>(u32(record, position)); }

inline double f64(const void* record, int position) {
    uint64_t bits = uint64_t(u32(record, position)) | uint64_t(u32(record, position + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void setU32(void* record, int position, uint32_t value) {
    auto* b = static_cast<uint8_t*>(record) + position;
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(value >> (8 * i));
}

inline void setU16(void* record, int position, uint16_t value) {
    auto* b = static_cast<uint8_t*>(record) + position;
    b[0] = uint8_t(value);
    b[1] = uint8_t(value >> 8);
}

inline void setI32(void* record, int position, int32_t value) {
    setU32(record, position, static_cast<uint32_t>(value));
}

inline void setF64(void* record, int position, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    setU32(record, position, uint32_t(bits));
    setU32(record, position + 4, uint32_t(bits >> 32));
}

// The native pointer an address field names, or null.
inline void* pointer(const void* record, int position) { return kernelPointerOf(u32(record, position)); }

// Stores the host address of `target` (0 for null).
inline void setPointer(void* record, int position, const void* target) {
    setU32(record, position, kernelAddressOf(target));
}

// The accessors as members of Holder, which gives its record's bytes with
// data(): `class MyRecord : public omb::record::Fields<MyRecord>`.
template <class Holder>
class Fields {
public:
    uint16_t u16(int position) const { return record::u16(bytes(), position); }
    uint32_t u32(int position) const { return record::u32(bytes(), position); }
    int32_t i32(int position) const { return record::i32(bytes(), position); }
    double f64(int position) const { return record::f64(bytes(), position); }
    void setU16(int position, uint16_t value) { record::setU16(bytes(), position, value); }
    void setU32(int position, uint32_t value) { record::setU32(bytes(), position, value); }
    void setI32(int position, int32_t value) { record::setI32(bytes(), position, value); }
    void setF64(int position, double value) { record::setF64(bytes(), position, value); }
    // The native pointer an address field names, or null.
    void* pointer(int position) const { return record::pointer(bytes(), position); }
    // Stores the host address of `target` (0 for null).
    void setPointer(int position, const void* target) { record::setPointer(bytes(), position, target); }

private:
    const void* bytes() const { return static_cast<const Holder*>(this)->data(); }
    void* bytes() { return static_cast<Holder*>(this)->data(); }
};

}  // namespace omb::record

namespace omb::layout {

// ---- The vector handle (973 bytes): the library keeps the address of its
// drawing and a magic value in the first eight bytes.
constexpr int kHandleDrawing = 0;
constexpr int kHandleMagic = 4;
constexpr uint32_t kHandleMagicValue = 0x56424D4F;  // "OMBV" in memory order
constexpr int kHandleRect = 16;                     // left, top, right, bottom (i32)

// ---- Layer (57 bytes) and group (49 bytes) descriptions.
constexpr int kLayerSize = 57;
constexpr int kGroupSize = 49;
constexpr int kNameSize = 0;  // u32, the description's size
constexpr int kName = 4;      // the name, zero-ended unless it fills the field
constexpr int kNameBytes = 41;
constexpr int kNameFlag = 45;  // u32, kept, not used for painting
constexpr int kLayerReserved1 = 49;
constexpr int kLayerReserved2 = 53;

// ---- Object descriptions: size and type, then 24 bytes of the library's.
constexpr int kObjectSize = 0;  // u32, must agree with the type
constexpr int kObjectType = 4;  // u32
constexpr int kObjectLibraryFirst = 8;
constexpr int kObjectLibraryEnd = 32;

constexpr uint32_t kTypeRectangle = 3;
constexpr uint32_t kTypeEllipse = 7;
constexpr uint32_t kTypePolyCurve = 13;
constexpr uint32_t kTypeText = 14;
constexpr uint32_t kTypeRaster = 15;

constexpr int kRectangleSize = 324;
constexpr int kEllipseSize = 312;
constexpr int kPolyCurveSize = 280;
constexpr int kTextSize = 384;
constexpr int kRasterSize = 256;

// A point: double x, double y, a third double (the angle of a rotation),
// then a u32 the library does not read.
constexpr int kPointBytes = 28;
constexpr int kPointX = 0;
constexpr int kPointY = 8;
constexpr int kPointThird = 16;
constexpr int kPointLast = 24;

// Rectangle.
constexpr int kRectCorner1 = 32;
constexpr int kRectCorner2 = 60;
constexpr int kRectPen = 88;
constexpr int kRectBrush = 152;
// Ellipse.
constexpr int kEllipseCentre = 32;
constexpr int kEllipsePen = 60;
constexpr int kEllipseBrush = 124;
constexpr int kEllipseRadiusX = 296;  // double
constexpr int kEllipseRadiusY = 304;  // double
// Poly-curve.
constexpr int kCurveFlags = 24;   // u32, kCurvePointsWritten once a point is written
constexpr int kCurvePoints = 32;  // address of count points
constexpr int kCurveCount = 36;   // u32
constexpr int kCurveTypes = 40;   // address of one point-type byte per point
constexpr int kCurvePen = 44;
constexpr int kCurveBrush = 108;
constexpr uint32_t kCurvePointsWritten = 32;
// Point types of a poly-curve.
constexpr uint8_t kPointMoveTo = 6;
constexpr uint8_t kPointLineTo = 2;
constexpr uint8_t kPointBezierTo = 4;     // takes three points
constexpr uint8_t kPointCloseFigure = 1;  // added to the point's type
// Text.
constexpr int kTextPosition = 32;   // point
constexpr int kTextString = 60;     // address of the character (a byte and a zero)
constexpr int kTextUnknown64 = 64;  // u32, always 36; purpose unknown
constexpr int kTextHeight = 68;     // double, points
constexpr int kTextUnknown76 = 76;  // double, always 0.0; purpose unknown
constexpr int kTextPen = 84;
constexpr int kTextBrush = 148;
constexpr int kTextFont = 324;
// Raster.
constexpr int kRasterCorner1 = 32;
constexpr int kRasterCorner2 = 60;
constexpr int kRasterUnknown88 = 88;  // u32, always 0; purpose unknown
constexpr int kRasterBitmap = 92;     // the kernel's bitmap record, 164 bytes

// ---- Pen (64 bytes). Beside the integer widths the module writes the
// unrounded widths in points, marked, into bytes that are otherwise zero.
constexpr int kPenBytes = 64;
constexpr int kPenSize = 0;                      // u32
constexpr int kPenStyle = 4;                     // u32
constexpr int kPenAspectWidth = 8;               // i32, points / 2.54 rounded up
constexpr int kPenWidth = 12;                    // i32, likewise
constexpr int kPenColour = 16;                   // u32, 0x00BBGGRR
constexpr int kPenExact = 20;                    // u32, kPenExactMark or 0
constexpr int kPenWidthPoints = 24;              // double
constexpr int kPenAspectWidthPoints = 32;        // double
constexpr uint32_t kPenExactMark = 0x31505850u;  // "PXP1" in memory order
// After the exact widths: which extras follow, the line ends (cap | join
// << 4), the colour's model and value bytes, and the dash lengths.
constexpr int kPenExtras = 40;     // u8, kPenHas*
constexpr int kPenEnds = 41;       // u8
constexpr int kPenModel = 42;      // u8
constexpr int kPenDashCount = 43;  // u8
constexpr int kPenValues = 44;     // 4 x u8
constexpr int kPenDash = 48;       // kPenDashMax x u16
constexpr int kPenDashMax = 8;
constexpr uint8_t kPenHasEnds = 1;
constexpr uint8_t kPenHasModel = 2;
constexpr uint8_t kPenHasDash = 4;
constexpr uint8_t kCapButt = 0, kCapRound = 1, kCapSquare = 2;
constexpr uint8_t kJoinMiter = 0, kJoinRound = 1, kJoinBevel = 2;
constexpr uint8_t kModelNone = 0, kModelRgb = 1, kModelCmyk = 2, kModelCmy = 3, kModelGrey = 4;
constexpr uint32_t kPenSolid = 0;
constexpr uint32_t kPenFirstDashed = 1;  // 1 to 4 are the dashed and dotted styles
constexpr uint32_t kPenDashed = 3;
constexpr uint32_t kPenLastDashed = 4;
constexpr uint32_t kPenNone = 5;

// ---- Brush (172 bytes).
constexpr int kBrushBytes = 172;
constexpr int kBrushSize = 0;     // u32
constexpr int kBrushKind = 4;     // u32, always 0 from the module; purpose unknown (kept)
constexpr int kBrushStyle = 8;    // u32
constexpr int kBrushColour = 12;  // u32, 0x00BBGGRR
constexpr int kBrushFlag = 16;    // u32, always 1 from the module; purpose unknown (kept)
// After the flag: the fill colour's model and value bytes.
constexpr int kBrushExtras = 20;  // u8, kBrushHasModel
constexpr int kBrushModel = 21;   // u8
constexpr int kBrushValues = 24;  // 4 x u8
constexpr uint8_t kBrushHasModel = 1;
constexpr uint32_t kBrushSolid = 0;
constexpr uint32_t kBrushHollow = 1;

// ---- Font (60 bytes, ombfonts.h).
constexpr int kFontBytes = 60;
constexpr int kFontHeight = 0;        // i32
constexpr int kFontWidth = 4;         // i32
constexpr int kFontEscapement = 8;    // i32
constexpr int kFontOrientation = 12;  // i32
constexpr int kFontWeight = 16;       // i32
constexpr int kFontItalic = 20;       // byte
constexpr int kFontFace = 28;
constexpr int kFontFaceBytes = 32;

// ---- The kernel's bitmap record (ombkernel.h), as a raster object carries it.
constexpr int kBitmapBytes = KERNEL_BITMAP_RECORD_SIZE;
constexpr int kBmWidth = KERNEL_BITMAP_WIDTH;
constexpr int kBmHeight = KERNEL_BITMAP_HEIGHT;
constexpr int kBmBits = KERNEL_BITMAP_BITS;
constexpr int kBmBytesPerRow = KERNEL_BITMAP_BYTES_PER_ROW;
constexpr int kBmImageBytes = KERNEL_BITMAP_IMAGE_BYTES;
constexpr int kBmPixels = KERNEL_BITMAP_PIXELS;
constexpr int kBmRowsStored = KERNEL_BITMAP_ROWS_STORED;

}  // namespace omb::layout
