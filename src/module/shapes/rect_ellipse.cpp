// SPDX-License-Identifier: MIT
#include "module/shapes/rect_ellipse.h"

#include "module/container/clamp.h"
#include "module/container/fields.h"
#include "module/container/result.h"
#include <cmxfilter/ombvector.h>
#include "module/shapes/layers.h"
#include "module/shapes/object_description.h"
#include "module/shapes/pen_brush.h"
#include "module/tables/attributes.h"
#include "toolkit/records/fields.h"

namespace record = omb::record;

namespace cmx {

namespace {

// Positions in the 324-byte rectangle description.
constexpr int kRectFirstCorner = omb::layout::kRectCorner1;
constexpr int kRectSecondCorner = omb::layout::kRectCorner2;
using omb::layout::kRectBrush;
using omb::layout::kRectPen;

// Positions in the 312-byte ellipse description.
using omb::layout::kEllipseBrush;
using omb::layout::kEllipseCentre;
using omb::layout::kEllipsePen;
using omb::layout::kEllipseRadiusX;
using omb::layout::kEllipseRadiusY;

constexpr uint8_t kTagAttributes = 1;
constexpr uint8_t kTagGeometry = 2;

// What each shape's record must hold for it to be drawn. Fixed layout: bytes
// after the attributes (four i16 and what follows them, not read). Tagged
// layout: the geometry tag's data up to and including the rotation (i32).
struct ShapeLayout {
    int16_t fixedMinimum;
    int64_t taggedMinimum;
    int64_t rotationAt;
};
constexpr ShapeLayout kRectangleLayout = {11, 24, 20};
constexpr ShapeLayout kEllipseLayout = {13, 28, 24};

// Centre, extent and rotation as the file gives them, in file units.
struct Geometry {
    int32_t cx, cy, w, h, angle;
};

using Emitter = int32_t (*)(CmxSession& session, const Geometry& g);

// Signed 32-bit arithmetic that wraps as the machine's would instead of
// overflowing.
int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

int32_t emitRectangleGeometry(CmxSession& session, const Geometry& g) {
    // Halves truncate toward zero, so an odd width loses one unit.
    int32_t halfW = g.w / 2;
    int32_t halfH = g.h / 2;
    return emitRectangle(session.vector, wrapSub(g.cx, halfW), wrapSub(g.cy, halfH), wrapAdd(g.cx, halfW),
                         wrapAdd(g.cy, halfH), g.angle, session.style, session.header.coordScale);
}

int32_t emitEllipseGeometry(CmxSession& session, const Geometry& g) {
    return emitEllipse(session.vector, g.cx, g.cy, g.w, g.h, g.angle, session.style, session.header.coordScale);
}

// Fixed layout: the attributes, then centre x, centre y, width, height (i16)
// and fields that are not read. No rotation.
int32_t handleFixedShape(CmxSession& session, const uint8_t* data, int32_t size, const ShapeLayout& layout,
                         Emitter emit) {
    int16_t available = clampToInt16(size);
    int16_t remaining = available;
    int32_t result = parseAttributes(session, data, remaining);
    if (result < 1) return result;
    if (remaining < layout.fixedMinimum) return kShort;

    FieldReader geometry = FieldReader(session, data, size).sub(int64_t(available) - remaining, remaining);
    if (!geometry.holds(0, 8)) return kShort;
    Geometry g{geometry.i16(0), geometry.i16(2), geometry.i16(4), geometry.i16(6), 0};
    result = emit(session, g);
    return result < 1 ? result : kDone;
}

// Tagged layout: tag 1 the attributes, tag 2 the geometry (i32 fields and the
// rotation); every other byte is stepped over one at a time. The walk ends at
// the end of the data, and at a tag whose header does not fit or whose size
// is below its own 3 header bytes.
int32_t handleTaggedShape(CmxSession& session, const uint8_t* data, int32_t size, const ShapeLayout& layout,
                          Emitter emit) {
    FieldReader view(session, data, size);
    int64_t p = 0;
    int16_t n = clampToInt16(size);
    while (n > 0 && p < view.size()) {
        uint8_t id = view.u8(p);
        if (id != kTagAttributes && id != kTagGeometry) {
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
        } else if (tag.data.holds(0, layout.taggedMinimum)) {
            const FieldReader& f = tag.data;
            Geometry g{f.i32(0), f.i32(4), f.i32(8), f.i32(12), f.i32(layout.rotationAt)};
            int32_t result = emit(session, g);
            if (result < 1) return result;
        }
        p += tag.size;
    }
    return kDone;
}

// Adds a described object to the active layer and turns it when the file
// gives a rotation. The angle goes to the library unchanged.
int32_t addAndRotate(void* vector, const uint8_t* description, int32_t angle) {
    int32_t result = ensureLayer(vector);
    if (result != 1) return result;

    uint32_t object = 0;
    result = vectorAddObject(vector, 0, int32_t(record::u32(description, kDescriptionType)), description, &object);
    if (angle == 0 || result != 1) return result;

    uint8_t rotation[kVectorPointSize] = {};
    writeVectorPoint(rotation, 0.0, 0.0, double(angle));
    return vectorRotateObject(vector, rotation, object, nullptr, 1);
}

}  // namespace

int32_t handleRectangle(CmxSession& session, const uint8_t* data, int32_t size) {
    if (isTagged(session)) return handleTaggedShape(session, data, size, kRectangleLayout, emitRectangleGeometry);
    return handleFixedShape(session, data, size, kRectangleLayout, emitRectangleGeometry);
}

int32_t handleEllipse(CmxSession& session, const uint8_t* data, int32_t size) {
    if (isTagged(session)) return handleTaggedShape(session, data, size, kEllipseLayout, emitEllipseGeometry);
    return handleFixedShape(session, data, size, kEllipseLayout, emitEllipseGeometry);
}

int32_t emitRectangle(void* vector, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t angle,
                      const GraphicState& state, double coordScale) {
    uint8_t description[kRectangleDescriptionSize] = {};
    (void)vectorInitObject(description);  // its answer is not examined for shapes
    record::setU32(description, kDescriptionSize, kRectangleDescriptionSize);
    record::setU32(description, kDescriptionType, kObjectRectangle);
    buildPen(description + kRectPen, coordScale, state);
    buildBrush(description + kRectBrush, &state);
    writeVectorPoint(description + kRectFirstCorner, double(x1) * coordScale, double(y1) * coordScale);
    writeVectorPoint(description + kRectSecondCorner, double(x2) * coordScale, double(y2) * coordScale);
    return addAndRotate(vector, description, angle);
}

int32_t emitEllipse(void* vector, int32_t cx, int32_t cy, int32_t dx, int32_t dy, int32_t angle,
                    const GraphicState& state, double coordScale) {
    uint8_t description[kEllipseDescriptionSize] = {};
    (void)vectorInitObject(description);  // its answer is not examined for shapes
    record::setU32(description, kDescriptionSize, kEllipseDescriptionSize);
    record::setU32(description, kDescriptionType, kObjectEllipse);
    buildPen(description + kEllipsePen, coordScale, state);
    buildBrush(description + kEllipseBrush, &state);
    writeVectorPoint(description + kEllipseCentre, double(cx) * coordScale, double(cy) * coordScale);
    // Diameters halve with truncation toward zero, as the rectangle's extent does.
    record::setF64(description, kEllipseRadiusX, double(dx / 2) * coordScale);
    record::setF64(description, kEllipseRadiusY, double(dy / 2) * coordScale);
    return addAndRotate(vector, description, angle);
}

}  // namespace cmx
