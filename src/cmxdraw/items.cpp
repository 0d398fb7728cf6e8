// SPDX-License-Identifier: MIT
// The drawing's objects in C: layers, items as drawn and as recorded, the
// item under a point, and the matrix from page points to a picture.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cmxdraw/entry.h"
#include <cmxfilter/ombvector.h>
#include "toolkit/vector/text_encoding.h"

namespace cmxdraw {

namespace {

// Any kind without a case here, a group's own included, comes out as a group, so fillRecord also
// gives such an item a name.
int kindOf(int32_t vectorKind) {
    switch (vectorKind) {
        case VECTOR_ITEM_POLYCURVE:
            return CMXDRAW_ITEM_POLYCURVE;
        case VECTOR_ITEM_RECTANGLE:
            return CMXDRAW_ITEM_RECTANGLE;
        case VECTOR_ITEM_ELLIPSE:
            return CMXDRAW_ITEM_ELLIPSE;
        case VECTOR_ITEM_TEXT:
            return CMXDRAW_ITEM_TEXT;
        case VECTOR_ITEM_RASTER:
            return CMXDRAW_ITEM_RASTER;
        default:
            return CMXDRAW_ITEM_GROUP;
    }
}

// 0xAARRGGBB, opaque, of a record's 0x00BBGGRR.
uint32_t argbOf(uint32_t bgr) {
    // Red and blue change places and green stays: 0x00112233 gives 0x33 shifted to 0x330000,
    // 0x2200 as it is and 0x11 at the bottom, so 0xFF332211. The record's top byte is dropped.
    return 0xFF000000u | ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}

// The toolkit's record of an item, filled to its size.
bool infoOf(void* vectorHandle, int index, VectorItemInfo& info) {
    // The reset comes first so that no field of an earlier item survives when the caller reuses
    // `info`, as depthsOf does in its loop. The size has to be set after it and before the call.
    info = VectorItemInfo{};
    info.size = sizeof info;
    return vectorGetItemInfo(vectorHandle, uint32_t(index), &info) == 1;
}

// Copies pointers, not data: points, dashes, text, face and raster bytes still belong to whatever
// `info` points at. The exception is r.name, which points into the caller's `name`, so that string
// must outlive every use of r.name.
void fillRecord(const VectorItemInfo& info, cmxdraw_item_record& r, std::string& name) {
    // The caller's size is saved around the reset, which would otherwise zero it. It must
    // therefore be set before this is called.
    const size_t size = r.size;
    r = cmxdraw_item_record{};
    r.size = size;
    r.kind = kindOf(info.kind);
    r.layer = info.layer;
    r.type = int(info.type);
    // For the other kinds r.name stays null and `name` is untouched; cmxdraw_get_item_record
    // relies on that null to tell whether there is a string to keep.
    if (r.kind == CMXDRAW_ITEM_GROUP) {
        name = omb::nameToUtf8(std::string_view(info.name, info.nameLength));
        r.name = name.c_str();
    }
    r.points = info.points;
    r.point_types = info.pointTypes;
    r.point_count = info.pointCount;
    r.radius_x = info.radiusX;
    r.radius_y = info.radiusY;
    r.rotated = info.rotated;
    r.rotation = info.rotation;
    r.pen_style = int(info.penStyle);
    r.pen_aspect_width = info.penAspectWidth;
    r.pen_width = info.penWidth;
    r.pen_colour = info.penColour;
    r.pen_exact = info.penExact;
    r.pen_width_pt = info.penWidthPoints;
    r.pen_aspect_width_pt = info.penAspectWidthPoints;
    r.brush_style = int(info.brushStyle);
    r.brush_colour = info.brushColour;
    r.pen_cap = info.penCap;
    r.pen_join = info.penJoin;
    r.pen_dash_count = info.dashCount;
    r.pen_dash = info.dash;
    r.pen_colour_model = int(info.penModel);
    r.brush_colour_model = int(info.brushModel);
    // All four values are copied whatever the colour model; how many of them mean something
    // depends on the model, as in fillPaint.
    for (int i = 0; i < 4; ++i) {
        r.pen_colour_values[i] = int(info.penValues[i]);
        r.brush_colour_values[i] = int(info.brushValues[i]);
    }
    r.text_bytes = info.text;
    r.text_length = info.textLength;
    r.text_height = info.textHeight;
    r.font_height = info.fontHeight;
    r.font_weight = info.fontWeight;
    r.font_italic = info.fontItalic;
    r.font_underline = info.fontUnderline;
    r.font_strike_out = info.fontStrikeOut;
    r.font_face = info.face;
    r.metrics_height = info.metricsHeight;
    r.metrics_descent = info.metricsDescent;
    r.raster_width = info.rasterWidth;
    r.raster_height = info.rasterHeight;
    r.raster_record_bits = info.rasterRecordBits;
    r.raster_bits = info.rasterBits;
    r.raster_bytes_per_row = info.rasterBytesPerRow;
    r.raster_rows = info.rasterRows;
    r.raster_image_bytes = info.rasterImageBytes;
    r.raster_data = info.rasterData;
    r.raster_data_size = info.rasterDataSize;
}

// Items after a group in its layer are in the group, up to the next group
// or the next layer.
const std::vector<uint8_t>& depthsOf(cmxdraw_handle* handle) {
    // The list is built once for each page drawn and kept in the handle, so asking for the items
    // one after another does not walk the whole page each time.
    Document& document = *handle->document;
    if (handle->depthsPage == document.drawnPage()) return handle->depths;
    handle->depths.clear();
    // The key is cleared before the rebuild and set again only at its end. If an allocation throws
    // in between, the emptied list is not taken for a page's depths.
    handle->depthsPage = -1;
    uint32_t count = 0;
    (void)vectorCountItems(document.vectorHandle(), &count);
    std::vector<uint8_t> depths(count, 0);
    int32_t groupLayer = INT32_MIN;  // the layer of the group open, none yet
    VectorItemInfo info;
    // For a group in layer 0 followed by items in layers 0, 1 and 0, the depths are 0, 1, 0, 0:
    // the item in layer 1 closes the group, and going back to layer 0 does not open it again.
    for (uint32_t i = 0; i < count; ++i) {
        // An item that cannot be described ends the walk. It and the items after it keep depth 0,
        // and the list still has one entry for each item counted.
        if (!infoOf(document.vectorHandle(), int(i), info)) break;
        if (info.kind == VECTOR_ITEM_GROUP) {
            groupLayer = info.layer;
            continue;
        }
        depths[i] = info.layer == groupLayer ? 1 : 0;
        if (info.layer != groupLayer) groupLayer = INT32_MIN;
    }
    handle->depths = std::move(depths);
    handle->depthsPage = document.drawnPage();
    return handle->depths;
}

// A fill or outline: the record's colour, and the file's model and values
// (CMYK and CMY in percent, RGB and grey 0 to 255) as fractions.
void fillPaint(cmxdraw_paint& paint, bool present, uint32_t bgr, uint32_t model, const uint32_t* values) {
    // Starting from an empty paint means that an absent fill or outline leaves present, colour,
    // model and components all zero.
    paint = cmxdraw_paint{};
    if (!present) return;
    paint.present = 1;
    paint.argb = argbOf(bgr);
    constexpr int kValues[] = {0, 3, 4, 3, 1};  // by model
    // A model outside the table leaves `paint.model` and the components at zero, so only the argb
    // value tells the colour. The test also keeps the index into kValues in range.
    if (model == 0 || model > CMXDRAW_MODEL_GREY) return;
    paint.model = int(model);
    double scale = model == CMXDRAW_MODEL_CMYK || model == CMXDRAW_MODEL_CMY ? 100.0 : 255.0;
    // A CMYK value of 50 becomes 0.5 and an RGB value of 51 becomes 0.2. Values above the scale,
    // such as 120 percent, are held at 1.0.
    for (int i = 0; i < kValues[model]; ++i) paint.components[i] = std::min(1.0, double(values[i]) / scale);
}

// The outline's dashes in points, as the painter draws them.
std::vector<double> dashOf(const VectorItemInfo& info) {
    // At most 8 lengths are taken, even when the count says more.
    return std::vector<double>(info.dashPoints, info.dashPoints + std::min<uint32_t>(info.dashPointCount, 8));
}

// Text, face and dash pointers in `item` lead to strings and lists kept in the handle, not to
// `info`, which is gone when withItem returns. The caller must have drawn the page already, since
// both the depths and the string key go by drawnPage().
void fillItem(cmxdraw_handle* handle, int index, const VectorItemInfo& info, const PageExtent& extent,
              cmxdraw_item& item) {
    const size_t size = item.size;
    item = cmxdraw_item{};
    item.size = size;
    item.kind = kindOf(info.kind);
    item.layer = info.layer;
    const std::vector<uint8_t>& depths = depthsOf(handle);
    item.depth = size_t(index) < depths.size() ? depths[size_t(index)] : 0;
    if (info.paints && extent.paints) {
        // Page points: from the top left corner of the page's box, y down.
        item.x0 = info.box[0] - extent.minX;
        item.x1 = info.box[2] - extent.minX;
        // The y axis is flipped, so the box's upper edge gives y0: with maxY 800 and a box from
        // 100 to 300, y0 is 500 and y1 is 700. When the item or the page paints nothing, all four
        // stay zero.
        item.y0 = extent.maxY - info.box[3];
        item.y1 = extent.maxY - info.box[1];
    }
    // A text's glyphs take the pen's colour when the brush is hollow.
    bool brushColour = info.kind != VECTOR_ITEM_TEXT || info.fillColour == info.brushColour;
    // The argb value is shownFill in either case; only the model and its values switch between
    // brush and pen.
    fillPaint(item.fill, info.filled != 0, info.shownFill, brushColour ? info.brushModel : info.penModel,
              brushColour ? info.brushValues : info.penValues);
    fillPaint(item.outline, info.outlined != 0, info.shownPen, info.penModel, info.penValues);
    item.outline_width = info.outlined ? info.outlineWidth : 0.0;
    item.cap = info.outlined ? info.penCap : 0;
    item.join = info.outlined ? info.penJoin : 0;
    bool text = info.kind == VECTOR_ITEM_TEXT;
    if (text || info.dashed) {
        // The first request for an item makes its entry and later ones find it again, so the
        // conversion to UTF-8 is normally done once.
        ItemStrings& kept = handle->itemStrings[{handle->document->drawnPage(), index}];
        // Strings already kept are not assigned again, because that could move the characters
        // under a pointer handed out by an earlier call.
        if (text && kept.text.empty() && kept.face.empty()) {
            kept.text = omb::codePageToUtf8(std::string_view(info.text, info.textLength));
            kept.face = omb::nameToUtf8(std::string_view(info.face, info.faceLength));
        }
        if (info.dashed && kept.dash.empty()) kept.dash = dashOf(info);
        if (text) {
            item.text = kept.text.c_str();
            item.face = kept.face.c_str();
            item.text_size = info.textHeight;
        }
        if (info.dashed) {
            item.dash = kept.dash.data();
            item.dash_count = kept.dash.size();
        }
    }
    if (info.kind == VECTOR_ITEM_RASTER) {
        item.raster_width = info.rasterWidth;
        item.raster_height = info.rasterHeight;
    }
}

// Draws the page and checks the index against its items.
int itemIndex(cmxdraw_handle* handle, int page, int index, const char* call) {
    // Drawing comes before the index check because the count is that of the page the document
    // holds. After success the vector handle holds this page, which withItem needs for infoOf.
    int status = drawn(handle, page);
    if (status != CMXDRAW_OK) return status;
    uint32_t count = 0;
    (void)vectorCountItems(handle->document->vectorHandle(), &count);
    if (index < 0 || uint32_t(index) >= count)
        return fail(handle, CMXDRAW_EINVAL,
                    std::string(call) + ": index " + std::to_string(index) + " is not an item of the page (it has " +
                        std::to_string(count) + ")");
    return CMXDRAW_OK;
}

// The page's layer names: those of the page held, even one whose items went
// to a stream (the handle keeps a streamed page's layers), else those kept of
// the page when it was drawn whole, else those of the page drawn now; null
// with the status in `status` when it cannot be drawn.
const std::vector<std::string>* layersDrawn(cmxdraw_handle* handle, int page, int& status) {
    Document& document = *handle->document;
    status = CMXDRAW_OK;
    // A negative page matches neither the page held nor a kept one, so it goes straight to
    // drawn(), whose status is the answer.
    if (page >= 0) {
        // The page held answers even when it failed part way: the layers
        // added before the failure are its layers.
        const int32_t used = document.pageUsed(page == 0 ? 1 : page);
        if (document.drawnPage() >= 0 && document.drawnPage() == used) return &document.layerNames();
        if (const auto* kept = document.keptLayerNames(used)) return kept;
    }
    status = drawn(handle, page);
    return status == CMXDRAW_OK ? &document.layerNames() : nullptr;
}

}  // namespace

// Describes one item and hands it to the caller's `items` callback. An item that cannot be
// described returns 1 without reaching the callback; otherwise the callback's own result is passed
// back unchanged.
int takeRecord(void* closure, const void* item) {
    auto* options = static_cast<cmxdraw_open_options*>(closure);
    VectorItemInfo info{};
    info.size = sizeof info;
    if (vectorDescribeItem(item, &info) != 1) return 1;
    cmxdraw_item_record record;
    record.size = sizeof record;
    // The name and the record live on this stack frame, so the callback must copy what it wants to
    // keep.
    std::string name;
    fillRecord(info, record, name);
    return options->items(options->items_closure, &record);
}

}  // namespace cmxdraw

using namespace cmxdraw;

extern "C" {

int cmxdraw_get_layer_count(cmxdraw_handle* handle, int page, int* count) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!count) return fail(handle, CMXDRAW_EINVAL, "count is null");
    return guarded(handle, [&] {
        int status = CMXDRAW_OK;
        const std::vector<std::string>* names = layersDrawn(handle, page, status);
        if (!names) return status;
        *count = int(names->size());
        // The cast gives this return the same type as `status`; a lambda with no stated return
        // type needs all its returns to agree.
        return int(CMXDRAW_OK);
    });
}

// The name handed out is not a copy: it points into the document's own list of layer names and
// lasts no longer than that list.
int cmxdraw_get_layer_name(cmxdraw_handle* handle, int page, int index, const char** name) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!name) return fail(handle, CMXDRAW_EINVAL, "name is null");
    return guarded(handle, [&] {
        int status = CMXDRAW_OK;
        const std::vector<std::string>* kept = layersDrawn(handle, page, status);
        if (!kept) return status;
        const std::vector<std::string>& names = *kept;
        // The sign is tested before the cast, which would turn a negative index into a huge one.
        if (index < 0 || size_t(index) >= names.size())
            return fail(handle, CMXDRAW_EINVAL,
                        "index " + std::to_string(index) + " is not a layer of the page (it has " +
                            std::to_string(names.size()) + ")");
        *name = names[size_t(index)].c_str();
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_get_item_count(cmxdraw_handle* handle, int page, int* count) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!count) return fail(handle, CMXDRAW_EINVAL, "count is null");
    return guarded(handle, [&] {
        int status = drawn(handle, page);
        if (status != CMXDRAW_OK) return status;
        // The count is unsigned and is capped at INT32_MAX below, so it cannot turn negative in
        // the caller's int.
        uint32_t n = 0;
        (void)vectorCountItems(handle->document->vectorHandle(), &n);
        *count = int(std::min<uint32_t>(n, INT32_MAX));
        return int(CMXDRAW_OK);
    });
}

}  // extern "C"

namespace {

// The item's record from the toolkit, for a call on item `index` of `page`
// that fills `out` (its size checked by the caller), by `fill`.
template <typename Struct, typename Fill>
int withItem(cmxdraw_handle* handle, int page, int index, Struct* out, const char* call, const char* name,
             Fill fill) {
    // `fill` runs only when the struct, the page, the index and the toolkit's record have all
    // passed, so this function writes nothing to `out` on a failure.
    if (!handle) return CMXDRAW_EINVAL;
    std::string why;
    if (!writableStruct(out, name, why)) return fail(handle, CMXDRAW_EINVAL, why);
    return guarded(handle, [&] {
        int status = itemIndex(handle, page, index, call);
        if (status != CMXDRAW_OK) return status;
        VectorItemInfo info;
        // The index is known to be in range by now, so a refusal here is reported as internal and
        // not as the caller's mistake.
        if (!infoOf(handle->document->vectorHandle(), index, info)) return fail(handle, CMXDRAW_EINTERNAL);
        fill(info);
        return int(CMXDRAW_OK);
    });
}

}  // namespace

extern "C" {

int cmxdraw_get_item(cmxdraw_handle* handle, int page, int index, cmxdraw_item* item) {
    return withItem(handle, page, index, item, "cmxdraw_get_item", "cmxdraw_item", [&](const VectorItemInfo& info) {
        // The page's extent is asked once for all its items.
        if (handle->extentPage != handle->document->drawnPage()) {
            PageExtent e = extentOf(*handle->document);
            handle->extentPaints = e.paints;
            handle->extent[0] = e.minX;
            handle->extent[1] = e.minY;
            handle->extent[2] = e.maxX;
            handle->extent[3] = e.maxY;
            // The key is set last, once all the values it vouches for are in place.
            handle->extentPage = handle->document->drawnPage();
        }
        PageExtent e;
        e.paints = handle->extentPaints;
        e.minX = handle->extent[0];
        e.minY = handle->extent[1];
        e.maxX = handle->extent[2];
        e.maxY = handle->extent[3];
        fillItem(handle, index, info, e, *item);
    });
}

int cmxdraw_get_item_record(cmxdraw_handle* handle, int page, int index, cmxdraw_item_record* record) {
    return withItem(handle, page, index, record, "cmxdraw_get_item_record", "cmxdraw_item_record",
                    [&](const VectorItemInfo& info) {
                        // A group's name as UTF-8 is kept with the item's other strings.
                        ItemStrings& kept = handle->itemStrings[{handle->document->drawnPage(), index}];
                        // fillRecord leaves record->name pointing into this local string, so it
                        // must be pointed at the kept copy before the lambda ends.
                        std::string name;
                        fillRecord(info, *record, name);
                        if (record->name) {
                            // `kept.text` can serve both uses without a clash: fillItem fills it
                            // for text items only, and a name is set for groups only.
                            if (kept.text.empty()) kept.text = std::move(name);
                            record->name = kept.text.c_str();
                        }
                    });
}

// Undoes the conversion of fillItem: with maxY 800, a y_pt of 500 becomes 300 in the drawing's own
// coordinates. A page that paints nothing gives index -1 with an OK status, not an error.
int cmxdraw_item_at(cmxdraw_handle* handle, int page, double x_pt, double y_pt, int* index) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!index) return fail(handle, CMXDRAW_EINVAL, "index is null");
    // NaN and infinities are turned away before the page is drawn, as no comparison with a box
    // would mean anything for them.
    if (!std::isfinite(x_pt) || !std::isfinite(y_pt))
        return fail(handle, CMXDRAW_EINVAL, "the point is not finite");
    return guarded(handle, [&] {
        int status = drawn(handle, page);
        if (status != CMXDRAW_OK) return status;
        PageExtent extent = extentOf(*handle->document);
        if (!extent.paints) {
            *index = -1;
            return int(CMXDRAW_OK);
        }
        int32_t found = -1;
        if (vectorHitTest(handle->document->vectorHandle(), x_pt + extent.minX, extent.maxY - y_pt, &found) != 1)
            return fail(handle, CMXDRAW_ENOMEM);
        *index = found;
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_get_page_matrix(cmxdraw_handle* handle, const cmxdraw_options* options, double matrix[6]) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!matrix) return fail(handle, CMXDRAW_EINVAL, "matrix is null");
    return guarded(handle, [&] {
        cmxdraw_options o;
        std::string why;
        if (!readOptions(options, o, why)) return fail(handle, CMXDRAW_EINVAL, why);
        SizeChoice choice;
        PixelSize natural;
        int status = pictureSize(handle, o, choice, natural);
        if (status != CMXDRAW_OK) return status;
        PageExtent extent = extentOf(*handle->document);
        double w = choice.picture.width, h = choice.picture.height;
        double ew = extent.width(), eh = extent.height();
        // As the painter fits the page: one scale, centred.
        double scale = 1.0;
        // A page with no width or no height, such as a single straight line, is scaled by the side
        // it has, which avoids a division by zero. With neither, the scale stays 1.
        if (extent.paints) {
            if (ew > 0.0 && eh > 0.0)
                scale = std::min(w / ew, h / eh);
            else if (ew > 0.0)
                scale = w / ew;
            else if (eh > 0.0)
                scale = h / eh;
        }
        // A page of 200 by 100 in a picture of 400 by 300 gets the scale min(2, 3) = 2 and the
        // offsets 0 and 50, so its corner (200, 100) lands on (400, 250).
        double m[6] = {scale, 0.0, 0.0, scale, (w - scale * ew) / 2.0, (h - scale * eh) / 2.0};
        // With nothing painted the scale is still 1, so zero offsets make this the identity
        // matrix.
        if (!extent.paints) m[4] = m[5] = 0.0;
        // The size is taken from `m`, since `matrix` is a pointer here and its sizeof would not
        // cover six doubles.
        std::memcpy(matrix, m, sizeof m);
        return int(CMXDRAW_OK);
    });
}

}  // extern "C"
