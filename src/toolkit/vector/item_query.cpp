// SPDX-License-Identifier: MIT
// What a host may ask of a filled handle item by item, in C records: its
// layers, each item's fields and the box it paints, the item under a point.
#include <algorithm>
#include <array>
#include <cstring>

#include <cmxfilter/ombvector.h>
#include "toolkit/edge.h"
#include "toolkit/vector/cmyk.h"
#include "toolkit/vector/drawing.h"
#include "toolkit/vector/geometry.h"
#include "toolkit/vector/paint_style.h"
#include "toolkit/vector/painter.h"

using namespace omb;

namespace {

// Answers a host's questions about a filled handle by reading the drawing model and changing
// nothing in it. The C functions at the end turn the handle into a Drawing, check the arguments,
// and answer 1 with the outputs filled or 0 with them untouched. Both item queries go through
// describe, which builds a record aside and then copies it over the host's. Item indexes mean the
// same in the count, the item query and the hit test. Exceptions end at each function's catch, so
// none reaches the C caller.
static_assert(sizeof(Point) == 2 * sizeof(double), "points are read as x, y pairs of doubles");

// The fields a host of the first version knows end with the raster's bytes.
constexpr uint32_t kFirstInfoSize = uint32_t(sizeof(VectorItemInfo));

int32_t kindOf(ItemKind kind) {
    switch (kind) {
        case ItemKind::Group:
            return VECTOR_ITEM_GROUP;
        case ItemKind::PolyCurve:
            return VECTOR_ITEM_POLYCURVE;
        case ItemKind::Rectangle:
            return VECTOR_ITEM_RECTANGLE;
        case ItemKind::Ellipse:
            return VECTOR_ITEM_ELLIPSE;
        case ItemKind::Text:
            return VECTOR_ITEM_TEXT;
        case ItemKind::Raster:
            return VECTOR_ITEM_RASTER;
    }
    // Reached only by a value outside the enumerators, which is then reported as a group.
    return VECTOR_ITEM_GROUP;
}

// The kinds whose fill and outline come from their own brush and pen; text is handled apart, and
// groups and rasters keep those fields at zero.
bool isShape(ItemKind kind) {
    return kind == ItemKind::PolyCurve || kind == ItemKind::Rectangle || kind == ItemKind::Ellipse;
}

// The item's fields; with `shader`, the colours as the drawing shows them.
void describe(const Item& item, VectorItemInfo& out, const ColourShader* shader) {
    // Zeroed first, so a field that no branch below sets reads as 0 or null.
    VectorItemInfo info{};
    // The host's own size is carried along, so the copy at the end does not replace it with zero.
    info.size = out.size;
    info.kind = kindOf(item.kind);
    info.layer = item.layer;
    info.type = item.kind == ItemKind::Group ? 0 : item.type;
    // When nothing is painted, paints stays 0 and the box stays all zeros, so a host must look at
    // paints before it uses the box.
    if (item.kind != ItemKind::Group && paintable(item)) {
        Extent box;
        extendBy(box, item);
        if (!box.empty) {
            info.paints = 1;
            info.box[0] = box.minX;
            info.box[1] = box.minY;
            info.box[2] = box.maxX;
            info.box[3] = box.maxY;
        }
    }
    // Names, points, text, face, pixels and dashes are handed out as pointers into the item, not
    // copies; they hold only while the item lives unchanged.
    info.name = item.name.data();
    info.nameLength = uint32_t(item.name.size());
    // The count is of points, not doubles: 3 points are 6 doubles, with point i at 2 * i and 2 * i
    // + 1.
    info.points = item.points.empty() ? nullptr : reinterpret_cast<const double*>(item.points.data());
    info.pointCount = uint32_t(item.points.size());
    info.pointTypes = item.pointTypes.empty() ? nullptr : item.pointTypes.data();
    info.radiusX = item.radii.x;
    info.radiusY = item.radii.y;
    info.rotated = item.rotated ? 1 : 0;
    info.rotation = item.rotation;
    info.penStyle = item.pen.style;
    info.penAspectWidth = item.pen.aspectWidth;
    info.penWidth = item.pen.width;
    info.penColour = item.pen.color;
    info.penExact = item.pen.exact ? 1 : 0;
    info.penWidthPoints = item.pen.widthPoints;
    info.penAspectWidthPoints = item.pen.aspectWidthPoints;
    info.brushStyle = item.brush.style;
    info.brushColour = item.brush.color;
    if (isShape(item.kind)) {
        info.filled = fills(item.brush) ? 1 : 0;
        info.fillColour = item.brush.color;
        info.outlined = outlines(item.pen) ? 1 : 0;
        info.outlineWidth = info.outlined ? penWidthPoints(item.pen) : 0.0;
        info.dashed = info.outlined && dashed(item.pen) ? 1 : 0;
    } else if (item.kind == ItemKind::Text) {
        // A character's glyphs are filled, in the colour the painter picks.
        info.filled = 1;
        // Without a shader, brush style 0 gives the brush's colour and any other style the pen's.
        info.fillColour = shader ? textColour(item, *shader) : item.brush.style == 0 ? item.brush.color : item.pen.color;
    }
    info.text = item.text.data();
    info.textLength = uint32_t(item.text.size());
    info.textHeight = item.textHeight;
    info.fontHeight = item.font.height;
    info.fontWeight = item.font.weight;
    info.fontItalic = item.font.italic;
    info.fontUnderline = item.font.underline;
    info.fontStrikeOut = item.font.strikeOut;
    info.face = item.font.face.data();
    info.faceLength = uint32_t(item.font.face.size());
    info.metricsHeight = item.metrics.height;
    info.metricsDescent = item.metrics.descent;
    const Raster& r = item.raster;
    info.rasterWidth = r.width;
    info.rasterHeight = r.height;
    info.rasterRecordBits = r.recordBits;
    // Unlike the record's own depth above, this one is worked out by decodeRaster from the row
    // length: 10 pixels in 40 bytes give 32, since 24 bits would pad to 32 bytes.
    info.rasterBits = r.bits;
    info.rasterBytesPerRow = r.bytesPerRow;
    // May be fewer than the height, as decodeRaster cuts the rows to what the storage holds: 1000
    // bytes at 300 a row leave 3.
    info.rasterRows = r.rows;
    info.rasterImageBytes = r.imageBytes;
    info.rasterData = r.pixels.empty() ? nullptr : r.pixels.data();
    info.rasterDataSize = r.pixels.size();
    info.penCap = int32_t(item.pen.cap);
    info.penJoin = int32_t(item.pen.join);
    info.dashCount = item.pen.dashCount;
    info.dash = item.pen.dashCount ? item.pen.dash : nullptr;
    info.penModel = item.pen.spec.model;
    info.brushModel = item.brush.spec.model;
    for (int i = 0; i < 4; ++i) {
        info.penValues[i] = item.pen.spec.values[i];
        info.brushValues[i] = item.brush.spec.values[i];
    }
    // The plain colours stand unless a shader replaces them for a shape; for text, the fill colour
    // was already settled above.
    info.shownFill = info.fillColour;
    info.shownPen = item.pen.color;
    if (shader && isShape(item.kind)) {
        info.shownFill = shader->shown(item.brush);
        info.shownPen = shader->shown(item.pen);
    }
    if (info.dashed) {
        std::array<double, kMaxDashes> lengths{};
        // A pen without a positive width is measured as 1 point wide, so its dashes do not scale
        // from zero.
        int n = dashLengths(item.pen, penWidthPoints(item.pen) > 0.0 ? penWidthPoints(item.pen) : 1.0, lengths);
        // Clamped before the cast, as a negative answer would become a huge unsigned count and run
        // the loop past the array.
        info.dashPointCount = uint32_t(std::clamp(n, 0, kMaxDashes));
        for (uint32_t i = 0; i < info.dashPointCount; ++i) info.dashPoints[i] = lengths[i];
    }
    // A later host's larger record keeps its further fields as they were.
    std::memcpy(&out, &info, std::min<size_t>(out.size, sizeof info));
    out.size = info.size;
}

}  // namespace

extern "C" {

int32_t vectorCountItems(void* handle, uint32_t* count) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !count) return 0;
    *count = uint32_t(drawing->items.size());
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

// The host must set info->size before the call, as it is read to learn how much of the record may
// be written.
int32_t vectorGetItemInfo(void* handle, uint32_t index, VectorItemInfo* info) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !info || info->size < kFirstInfoSize || index >= drawing->items.size()) return 0;
    ColourShader shader(*drawing);
    describe(drawing->items[index], *info, &shader);
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

// The pointer is cast to an Item unchecked, so it must really be one. With no drawing at hand
// there is no shader, and the shown colours equal the plain ones.
int32_t vectorDescribeItem(const void* item, VectorItemInfo* info) try {
    if (!item || !info || info->size < kFirstInfoSize) return 0;
    describe(*static_cast<const Item*>(item), *info, nullptr);
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorCountLayers(void* handle, uint32_t* count) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !count) return 0;
    *count = uint32_t(drawing->layers.size());
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

// The name stays the drawing's own memory and is to be read together with its length.
int32_t vectorGetLayerName(void* handle, uint32_t index, const char** name, uint32_t* length) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !name || !length || index >= drawing->layers.size()) return 0;
    *name = drawing->layers[index].name.data();
    *length = uint32_t(drawing->layers[index].name.size());
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

// A miss still answers 1, with the index at -1; 0 means the question itself was not valid.
int32_t vectorHitTest(void* handle, double x, double y, int32_t* index) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !index) return 0;
    *index = -1;
    // Searched from the last item down, so where items 2 and 5 both cover the point, 5 is the
    // answer. The unsigned counter runs one above the index, which lets the loop end at 0 without
    // wrapping.
    for (size_t i = drawing->items.size(); i > 0; --i) {
        const Item& item = drawing->items[i - 1];
        // An item on a layer that is not shown is passed over, so one beneath it can still be hit.
        if (!layerShown(*drawing, item.layer)) continue;
        if (covers(item, x, y)) {
            *index = int32_t(i - 1);
            break;
        }
    }
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

}  // extern "C"
