// SPDX-License-Identifier: MIT
#include "module/shapes/polycurve.h"

#include <cstring>

#include "module/container/clamp.h"
#include "module/container/fields.h"
#include "module/container/owners.h"
#include "module/container/result.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "module/shapes/layers.h"
#include "module/shapes/object_description.h"
#include "module/shapes/pen_brush.h"
#include "module/tables/attributes.h"
#include "toolkit/records/fields.h"

namespace record = omb::record;

namespace cmx {

namespace {

// Positions in the 280-byte poly-curve description.
constexpr int kPolyFlags = omb::layout::kCurveFlags;    // u32, 32 once a point has been written
constexpr int kPolyPoints = omb::layout::kCurvePoints;  // address of count VectorPoints
constexpr int kPolyCount = omb::layout::kCurveCount;    // u32
constexpr int kPolyTypes = omb::layout::kCurveTypes;    // address of count point-type bytes
constexpr int kPolyPen = omb::layout::kCurvePen;
constexpr int kPolyBrush = omb::layout::kCurveBrush;

constexpr uint32_t kPointsWritten = omb::layout::kCurvePointsWritten;

// Node kind bits as stored in the file.
constexpr uint8_t kKindClosesFigure = 0x08;

// Point types the library draws with.
using omb::layout::kPointBezierTo;
using omb::layout::kPointCloseFigure;  // added to the point's type
using omb::layout::kPointLineTo;
using omb::layout::kPointMoveTo;

// Tags of the tagged instruction.
constexpr uint8_t kTagAttributes = 1;
constexpr uint8_t kTagPoints = 2;
// Tags 3 and 4 are stepped over whole; what they hold is not known.
constexpr uint8_t kTagUnused3 = 3;
constexpr uint8_t kTagUnused4 = 4;

uint8_t pointType(uint8_t kind) {
    switch (kind >> 6) {
        case 0:
            return kPointMoveTo;
        case 1:
            return kPointLineTo;
        default:
            return kPointBezierTo;  // 2 and 3
    }
}

// A zeroed array of `count` points from the kernel; none when refused.
KernelBlock<CurvePoint> allocCurvePoints(int32_t count) {
    uint64_t bytes = uint64_t(count) * sizeof(CurvePoint);
    if (bytes > UINT32_MAX) return {};
    KernelBlock<CurvePoint> points{uint32_t(bytes)};
    if (points && bytes > 0) std::memset(points.get(), 0, size_t(bytes));
    return points;
}

// Reads the coordinates (x then y, `width` bytes each) of the points in turn
// from `pos` on while the view holds them, then one node kind byte per point
// from the first point on while bytes remain. What the view does not hold
// stays 0. Answers the position after the last byte read.
int64_t readCurvePoints(const FieldReader& view, int64_t pos, int width, int32_t count, CurvePoint* points) {
    int64_t q = pos;
    bool coordinatesLeft = true;
    for (int32_t i = 0; i < count && coordinatesLeft; ++i) {
        int32_t* fields[2] = {&points[i].x, &points[i].y};
        for (int32_t* field : fields) {
            if (!view.holds(q, width)) {
                coordinatesLeft = false;
                break;
            }
            *field = width == 2 ? int32_t(view.i16(q)) : view.i32(q);
            q += width;
        }
    }
    for (int32_t i = 0; i < count && view.holds(q, 1); ++i) points[i].kind = view.u8(q++);
    return q;
}

// Fixed layout: attributes, then count (i16), count pairs of i16, count kind bytes.
int32_t handleFixedPolyCurve(CmxSession& session, const uint8_t* data, int32_t size) {
    int16_t available = clampToInt16(size);
    int16_t remaining = available;
    int32_t result = parseAttributes(session, data, remaining);
    if (result < 1) return result;

    if (remaining < 2) return kShort;
    FieldReader curve = FieldReader(session, data, size).sub(int64_t(available) - remaining, remaining);
    if (!curve.holds(0, 2)) return kShort;
    int32_t count = curve.i16(0);
    if (count < 0) return kErrFormat;
    if (!curve.holds(2, 1)) return kShort;

    KernelBlock<CurvePoint> points = allocCurvePoints(count);
    if (!points) return kErrMemory;
    readCurvePoints(curve, 2, 2, count, points.get());
    result = emitPolyCurve(session.vector, count, points.get(), session.style, session.header.coordScale);
    return result < 1 ? result : kDone;
}

// Tagged layout: the attributes tag, then any number of point tags, each a
// curve of its own: count (i16), count pairs of i32, count kind bytes.
int32_t handleTaggedPolyCurve(CmxSession& session, const uint8_t* data, int32_t size) {
    FieldReader view(session, data, size);
    int64_t p = 0;
    int16_t n = clampToInt16(size);
    // The walk also ends at the end of the data, and at a tag whose header
    // does not fit or whose size is below its own 3 header bytes: such a tag
    // has no extent to step over.
    while (n > 0 && p < view.size()) {
        uint8_t id = view.u8(p);
        if (id != kTagAttributes && id != kTagPoints && id != kTagUnused3 && id != kTagUnused4) {
            p += 1;
            n = int16_t(n - 1);
            continue;
        }
        Tag tag{0, 0, view};
        if (!readTag(view, p, tag) || tag.size < 3) break;
        n = int16_t(n - tag.size);

        if (id == kTagAttributes) {
            // A tag that runs past the data is read only as far as the data goes.
            int16_t attributes = clampToInt16(tag.data.size());
            int32_t result = parseAttributes(session, tag.data.data(), attributes);
            if (result < 1) return result;
            p += tag.size;
        } else if (id == kTagPoints) {
            int64_t start = p;
            p += 3;
            if (tag.size - 3 <= 0) continue;
            // A count cut off by the tag's end: the tag holds no curve.
            if (!tag.data.holds(0, 2)) {
                p = start + tag.size;
                continue;
            }
            int32_t count = tag.data.i16(0);
            if (count < 0) return kErrFormat;
            p += 2;
            if (!tag.data.holds(2, 1)) continue;

            KernelBlock<CurvePoint> points = allocCurvePoints(count);
            if (!points) return kErrMemory;
            // The walk goes on right after what the points used.
            p = start + 3 + readCurvePoints(tag.data, 2, 4, count, points.get());
            int32_t result =
                emitPolyCurve(session.vector, count, points.get(), session.style, session.header.coordScale);
            if (result < 1) return result;
        } else {
            p += tag.size;
        }
    }
    return kDone;
}

}  // namespace

int32_t handlePolyCurve(CmxSession& session, const uint8_t* data, int32_t size) {
    if (isTagged(session)) return handleTaggedPolyCurve(session, data, size);
    return handleFixedPolyCurve(session, data, size);
}

int32_t emitPolyCurve(void* vector, int32_t count, const CurvePoint* points, const GraphicState& state,
                      double coordScale) {
    if (count < 0) return kErrFormat;

    uint8_t description[kPolyCurveDescriptionSize] = {};
    int32_t result = vectorInitObject(description);
    if (result < 1) return result;

    record::setU32(description, kDescriptionSize, kPolyCurveDescriptionSize);
    record::setU32(description, kDescriptionType, kObjectPolyCurve);
    buildPen(description + kPolyPen, coordScale, state);
    // Hollow until a point closes its figure: only closed curves are filled.
    buildBrush(description + kPolyBrush, nullptr);
    record::setU32(description, kPolyCount, uint32_t(count));

    // count is at most 2^31 - 1, so the product fits in 64 bits; the kernel
    // refuses anything unreasonably large. On every way out the type block
    // is released first, then the point block.
    uint64_t pointBytes = uint64_t(count) * kVectorPointSize;
    if (pointBytes > UINT32_MAX) return kErrMemory;
    KernelBlock<> pointOwner{uint32_t(pointBytes)};
    if (!pointOwner) return kErrMemory;
    KernelBlock<> typeOwner{uint32_t(count)};
    if (!typeOwner) return kErrMemory;
    uint8_t* pointBlock = pointOwner.get();
    uint8_t* typeBlock = typeOwner.get();
    record::setU32(description, kPolyPoints, kernelAddressOf(pointBlock));
    record::setU32(description, kPolyTypes, kernelAddressOf(typeBlock));

    for (int32_t i = 0; i < count; ++i) {
        writeVectorPoint(pointBlock + int64_t(i) * kVectorPointSize, double(points[i].x) * coordScale,
                         double(points[i].y) * coordScale);
        record::setU32(description, kPolyFlags, kPointsWritten);
        uint8_t type = pointType(points[i].kind);
        if (points[i].kind & kKindClosesFigure) {
            type += kPointCloseFigure;
            buildBrush(description + kPolyBrush, &state);
        }
        typeBlock[i] = type;
    }

    result = ensureLayer(vector);
    if (result == 1) {
        uint32_t object = 0;
        result = vectorAddObject(vector, 0, int32_t(record::u32(description, kDescriptionType)), description, &object);
    }
    return result;  // the library has taken what it needs of both blocks
}

}  // namespace cmx
