// SPDX-License-Identifier: MIT
#include "apps/cmxtool/json_dump.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>

#include "toolkit/vector/text_encoding.h"

namespace cmxtool {

namespace {

Json pointJson(const omb::Point& p) { return Json::array({p.x, p.y}); }

Json pointsJson(const std::vector<omb::Point>& points) {
    Json list = Json::array();
    for (const omb::Point& p : points) list.push_back(pointJson(p));
    return list;
}

// Beside the record's colour: the model the file gave it in and its values
// there (CMYK and CMY in percent, RGB 0..255, grey its one byte).
void addColourSpec(Json& j, const omb::ColourSpec& spec) {
    static constexpr const char* kModels[] = {nullptr, "rgb", "cmyk", "cmy", "grey"};
    static constexpr int kValues[] = {0, 3, 4, 3, 1};
    if (spec.model == 0 || spec.model >= std::size(kModels)) return;
    j["model"] = kModels[spec.model];
    Json values = Json::array();
    for (int i = 0; i < kValues[spec.model]; ++i) values.push_back(spec.values[i]);
    j["components"] = values;
}

Json penJson(const omb::Pen& pen) {
    static constexpr const char* kCaps[] = {"butt", "round", "square"};
    static constexpr const char* kJoins[] = {"miter", "round", "bevel"};
    Json j = Json::object();
    j["style"] = pen.style;
    j["aspectWidth"] = pen.aspectWidth;
    j["width"] = pen.width;
    j["color"] = colourText(pen.color);
    addColourSpec(j, pen.spec);
    if (pen.exact) {
        j["widthPt"] = pen.widthPoints;
        j["aspectWidthPt"] = pen.aspectWidthPoints;
    }
    j["cap"] = kCaps[size_t(pen.cap)];
    j["join"] = kJoins[size_t(pen.join)];
    if (pen.dashCount > 0) {
        Json dash = Json::array();
        for (int i = 0; i < pen.dashCount; ++i) dash.push_back(pen.dash[i]);
        j["dash"] = dash;
    }
    return j;
}

Json brushJson(const omb::Brush& brush) {
    Json j = Json::object();
    j["style"] = brush.style;
    j["color"] = colourText(brush.color);
    addColourSpec(j, brush.spec);
    return j;
}

Json fontJson(const omb::Font& font) {
    Json j = Json::object();
    j["height"] = font.height;
    j["weight"] = font.weight;
    j["italic"] = font.italic;
    j["underline"] = font.underline;
    j["strikeOut"] = font.strikeOut;
    j["face"] = bytesAsText(font.face);
    return j;
}

std::string crcText(const std::vector<uint8_t>& bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt at a time.
    size_t done = 0;
    while (done < bytes.size()) {
        size_t n = std::min<size_t>(bytes.size() - done, 1u << 30);
        crc = crc32(crc, bytes.data() + done, uInt(n));
        done += n;
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
    return text;
}

Json bitmapJson(const omb::Raster& r) {
    Json j = Json::object();
    j["width"] = r.width;
    j["height"] = r.height;
    j["recordBits"] = r.recordBits;
    j["bits"] = r.bits;
    j["bytesPerRow"] = r.bytesPerRow;
    j["rows"] = r.rows;
    j["imageBytes"] = r.imageBytes;
    j["rowsCrc32"] = crcText(r.pixels);
    return j;
}

// The names of the pen and brush styles the records define.
const char* penStyleName(uint32_t style) {
    switch (style) {
        case 0:
            return "solid";
        case 3:
            return "dashed";
        case 5:
            return "none";
    }
    return "unknown";
}

const char* brushStyleName(uint32_t style) {
    switch (style) {
        case 0:
            return "solid";
        case 1:
            return "hollow";
    }
    return "unknown";
}

// The point types as letters, one a point, as a path's data writes them:
// M move, L line, C a point of a Bezier segment, ? a type the records do not
// define; Z follows a point that closes its figure.
std::string pointLetters(const std::vector<uint8_t>& types) {
    constexpr uint8_t kClose = 1;
    std::string letters;
    for (uint8_t type : types) {
        switch (type & ~kClose) {
            case 6:
                letters += 'M';
                break;
            case 2:
                letters += 'L';
                break;
            case 4:
                letters += 'C';
                break;
            default:
                letters += '?';
                break;
        }
        if (type & kClose) letters += 'Z';
    }
    return letters;
}

// The style names beside the pen and the brush.
void addStyleNames(Json& j, const omb::Item& item) {
    j["penStyle"] = penStyleName(item.pen.style);
    j["brushStyle"] = brushStyleName(item.brush.style);
}

omb::Point pointAt(const omb::Item& item, size_t index) {
    return index < item.points.size() ? item.points[index] : omb::Point{};
}

Json itemJson(const omb::Item& item) {
    Json j = Json::object();
    j["layer"] = item.layer;
    j["kind"] = kindName(item.kind);
    switch (item.kind) {
        case omb::ItemKind::Group:
            j["name"] = omb::nameToUtf8(item.name);
            return j;
        case omb::ItemKind::PolyCurve:
            j["type"] = item.type;
            j["points"] = pointsJson(item.points);
            j["pointTypes"] = item.pointTypes;
            j["pointLetters"] = pointLetters(item.pointTypes);
            j["pen"] = penJson(item.pen);
            j["brush"] = brushJson(item.brush);
            addStyleNames(j, item);
            break;
        case omb::ItemKind::Rectangle:
            j["type"] = item.type;
            j["corners"] = Json::array({pointJson(pointAt(item, 0)), pointJson(pointAt(item, 1))});
            j["pen"] = penJson(item.pen);
            j["brush"] = brushJson(item.brush);
            addStyleNames(j, item);
            break;
        case omb::ItemKind::Ellipse:
            j["type"] = item.type;
            j["center"] = pointJson(pointAt(item, 0));
            j["radii"] = pointJson(item.radii);
            j["pen"] = penJson(item.pen);
            j["brush"] = brushJson(item.brush);
            addStyleNames(j, item);
            break;
        case omb::ItemKind::Text: {
            j["type"] = item.type;
            j["text"] = bytesAsText(item.text);
            j["position"] = pointJson(pointAt(item, 0));
            j["height"] = item.textHeight;
            j["font"] = fontJson(item.font);
            Json metrics = Json::object();
            metrics["height"] = item.metrics.height;
            metrics["descent"] = item.metrics.descent;
            j["metrics"] = metrics;
            j["pen"] = penJson(item.pen);
            j["brush"] = brushJson(item.brush);
            addStyleNames(j, item);
            break;
        }
        case omb::ItemKind::Raster:
            j["type"] = item.type;
            j["corners"] = Json::array({pointJson(pointAt(item, 0)), pointJson(pointAt(item, 1))});
            j["bitmap"] = bitmapJson(item.raster);
            break;
    }
    if (item.rotated) j["rotation"] = item.rotation;
    return j;
}

}  // namespace

const char* kindName(omb::ItemKind kind) {
    switch (kind) {
        case omb::ItemKind::Group:
            return "group";
        case omb::ItemKind::PolyCurve:
            return "polycurve";
        case omb::ItemKind::Rectangle:
            return "rectangle";
        case omb::ItemKind::Ellipse:
            return "ellipse";
        case omb::ItemKind::Text:
            return "text";
        case omb::ItemKind::Raster:
            return "raster";
    }
    return "unknown";
}

std::string colourText(uint32_t color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", unsigned(color & 0xFF), unsigned((color >> 8) & 0xFF),
                  unsigned((color >> 16) & 0xFF));
    return text;
}

std::string bytesAsText(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char byte : bytes) {
        auto c = static_cast<unsigned char>(byte);
        if (c < 0x80) {
            text += char(c);
        } else {
            text += char(0xC0 | (c >> 6));
            text += char(0x80 | (c & 0x3F));
        }
    }
    return text;
}

namespace {

std::string compact(const Json& value) { return value.dump(-1, ' ', true); }

// Where the elements of a top-level array member go on their lines: each
// after its separator, the array's end after the last.
std::string elementSeparator(size_t index) { return index == 0 ? "\n    " : ",\n    "; }
std::string memberStart(const char* key, size_t count) {
    return ",\n  " + compact(Json(key)) + ": " + (count == 0 ? "[]" : "[");
}
const char* const kArrayEnd = "\n  ]";

}  // namespace

bool writeDocumentStart(const Json& head, const omb::Drawing* drawing, size_t items, const TextWriter& write) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : head.items()) {
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += compact(Json(key)) + ": " + compact(value);
    }
    size_t layers = drawing ? drawing->layers.size() : 0;
    text += memberStart("layers", layers);
    if (!write(text)) return false;
    for (size_t i = 0; i < layers; ++i) {
        Json l = Json::object();
        l["name"] = omb::nameToUtf8(drawing->layers[i].name);
        if (!write(elementSeparator(i) + compact(l))) return false;
    }
    return write((layers == 0 ? std::string() : kArrayEnd) + memberStart("items", items));
}

std::string itemText(const omb::Item& item, size_t index) { return elementSeparator(index) + compact(itemJson(item)); }

bool writeDocumentEnd(size_t items, const TextWriter& write) {
    return write((items == 0 ? std::string() : kArrayEnd) + "\n}\n");
}

std::string jsonLine(const Json& document) { return document.dump(-1, ' ', true) + "\n"; }

}  // namespace cmxtool
