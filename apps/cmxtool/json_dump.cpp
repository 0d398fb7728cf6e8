// SPDX-License-Identifier: MIT
#include "apps/cmxtool/json_dump.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace cmxtool {

namespace {

// Text appended the way nlohmann's compact dump with ensure_ascii writes it.
class JsonText {
public:
    // Text is appended to the caller's string and nothing already there is cleared, so an item can
    // follow its separator in one buffer. Only a reference is kept, so the string has to outlive
    // this writer.
    explicit JsonText(std::string& out) : out_(out) {}

    // Goes out unescaped. The caller answers for brackets, commas and balance, as nothing here
    // tracks nesting.
    JsonText& raw(const char* text) {
        out_ += text;
        return *this;
    }
    JsonText& raw(char c) {
        out_ += c;
        return *this;
    }
    // `"key":`, after a comma unless it is the first member.
    JsonText& key(const char* name, bool first = false) {
        // The first member after a '{' must pass first = true, or the object would open with a
        // comma. Names are not escaped either, so they have to be plain ASCII without quotes or
        // backslashes.
        if (!first) out_ += ',';
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return *this;
    }
    JsonText& integer(int64_t value) {
        // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no
        // terminator, so the length comes from the end pointer.
        char text[24];
        const char* end = std::to_chars(text, text + sizeof text, value).ptr;
        out_.append(text, size_t(end - text));
        return *this;
    }
    // Shortest round-trip digits, ".0" on whole numbers, null when not finite.
    JsonText& number(double value) {
        // JSON has no NaN or infinity, and the digit routine below requires a finite value, so
        // this test must come first.
        if (!std::isfinite(value)) return raw("null");
        char text[64];
        char* end = nlohmann::detail::to_chars(text, text + sizeof text, value);
        out_.append(text, size_t(end - text));
        return *this;
    }
    JsonText& point(double x, double y) {
        raw('[').number(x).raw(',').number(y);
        return raw(']');
    }
    // A UTF-8 string, escaped as JSON with every character above 0x7F as
    // \uXXXX (a pair of surrogates above 0xFFFF).
    JsonText& string(const char* text, size_t length) {
        out_ += '"';
        for (size_t i = 0; i < length;) {
            // Where char is signed, a byte above 0x7F would be negative and pass the ASCII test
            // below; the cast prevents that.
            auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                escapeAscii(char(c));
                ++i;
                continue;
            }
            size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            uint32_t code = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
            // The test on i + k keeps a sequence cut off at the end of the text from reading past
            // it; i then passes length and the loop ends.
            for (size_t k = 1; k < n && i + k < length; ++k) code = (code << 6) | (uint8_t(text[i + k]) & 0x3F);
            i += n;
            if (code > 0xFFFF) {
                code -= 0x10000;
                hex(0xD800 + (code >> 10));
                hex(0xDC00 + (code & 0x3FF));
            } else {
                hex(code);
            }
        }
        out_ += '"';
        return *this;
    }
    JsonText& string(const std::string& text) { return string(text.data(), text.size()); }

private:
    void hex(uint32_t code) {
        char text[16];
        std::snprintf(text, sizeof text, "\\u%04x", unsigned(code & 0xFFFF));
        out_ += text;
    }
    void escapeAscii(char c) {
        switch (c) {
            case '"':
                out_ += "\\\"";
                return;
            case '\\':
                out_ += "\\\\";
                return;
            case '\b':
                out_ += "\\b";
                return;
            case '\f':
                out_ += "\\f";
                return;
            case '\n':
                out_ += "\\n";
                return;
            case '\r':
                out_ += "\\r";
                return;
            case '\t':
                out_ += "\\t";
                return;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    hex(static_cast<unsigned char>(c));
                else
                    out_ += c;
        }
    }

    std::string& out_;
};

}  // namespace

std::string bytesAsText(const char* bytes, size_t length) {
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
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

std::string crcText(const uint8_t* bytes, size_t size) {
    // This call returns zlib's starting value, so empty data gives "00000000" and its pointer is
    // never read.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt at a time.
    size_t done = 0;
    while (done < size) {
        // Pieces of at most 1 GiB fit a uInt. Feeding each result into the next call gives the
        // same checksum as one call over all the bytes.
        size_t n = std::min<size_t>(size - done, 1u << 30);
        crc = crc32(crc, bytes + done, uInt(n));
        done += n;
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFul));
    return text;
}

// The names of the pen and brush styles the records define.
const char* penStyleName(int style) {
    // A style without a name here loses nothing in the dump, because penAndBrush also writes the
    // number itself.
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

const char* brushStyleName(int style) {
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
std::string pointLetters(const uint8_t* types, size_t count) {
    // The lowest bit marks a closing point and is masked off before the type is matched. Types 6,
    // 2, 3 give "MLZ": 3 is a line (2) with the close bit set. The result can therefore be longer
    // than count.
    constexpr uint8_t kClose = 1;
    std::string letters;
    for (size_t i = 0; i < count; ++i) {
        uint8_t type = types[i];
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

// Point `index` of the item, 0, 0 past its points.
void pointAt(JsonText& j, const cmxdraw_item_record& item, size_t index) {
    // Points lie as x, y pairs, so point 1 is elements 2 and 3. The fallback keeps the JSON shape
    // fixed: a rectangle record with one point still gets two corners, the second [0.0,0.0].
    if (index < item.point_count)
        j.point(item.points[2 * index], item.points[2 * index + 1]);
    else
        j.point(0.0, 0.0);
}

// Beside a record's colour: the model the file gave it in and its values
// there (CMYK and CMY in percent, RGB 0..255, grey its one byte).
void colourSpec(JsonText& j, int model, const int* values) {
    // Both tables are indexed by the model number and have to grow together. kValues tells how
    // many entries of values are read, so CMYK (2) needs four.
    static constexpr const char* kModels[] = {nullptr, "rgb", "cmyk", "cmy", "grey"};
    static constexpr int kValues[] = {0, 3, 4, 3, 1};
    // Model 0 and numbers outside the table write nothing, so "model" and "components" are then
    // both absent. Otherwise they start with a comma, so another member must already stand in the
    // open object.
    if (model <= 0 || model >= int(std::size(kModels))) return;
    j.key("model").string(std::string(kModels[model])).key("components").raw('[');
    for (int i = 0; i < kValues[model]; ++i) {
        if (i) j.raw(',');
        j.integer(values[i]);
    }
    j.raw(']');
}

void penAndBrush(JsonText& j, const cmxdraw_item_record& item) {
    static constexpr const char* kCaps[] = {"butt", "round", "square"};
    static constexpr const char* kJoins[] = {"miter", "round", "bevel"};
    j.key("pen").raw('{').key("style", true).integer(item.pen_style);
    j.key("aspectWidth").integer(item.pen_aspect_width).key("width").integer(item.pen_width);
    j.key("color").string(colourText(item.pen_colour));
    colourSpec(j, item.pen_colour_model, item.pen_colour_values);
    // The widths in points appear only when the record flags them as exact; a reader has to expect
    // them to be missing.
    if (item.pen_exact) j.key("widthPt").number(item.pen_width_pt).key("aspectWidthPt").number(item.pen_aspect_width_pt);
    // Clamping keeps the table index valid whatever the record holds: a cap of 7 reads "square",
    // one of -1 "butt".
    j.key("cap").string(std::string(kCaps[std::clamp(item.pen_cap, 0, 2)]));
    j.key("join").string(std::string(kJoins[std::clamp(item.pen_join, 0, 2)]));
    if (item.pen_dash_count > 0 && item.pen_dash) {
        j.key("dash").raw('[');
        for (size_t i = 0; i < item.pen_dash_count; ++i) {
            if (i) j.raw(',');
            j.integer(item.pen_dash[i]);
        }
        j.raw(']');
    }
    j.raw('}');
    j.key("brush").raw('{').key("style", true).integer(item.brush_style);
    j.key("color").string(colourText(item.brush_colour));
    colourSpec(j, item.brush_colour_model, item.brush_colour_values);
    j.raw('}');
    // By now both objects are closed, so the style names are members of the item itself, beside
    // "pen" and "brush".
    j.key("penStyle").string(std::string(penStyleName(item.pen_style)));
    j.key("brushStyle").string(std::string(brushStyleName(item.brush_style)));
}

void corners(JsonText& j, const cmxdraw_item_record& item) {
    j.key("corners").raw('[');
    pointAt(j, item, 0);
    j.raw(',');
    pointAt(j, item, 1);
    j.raw(']');
}

void polyCurve(JsonText& j, const cmxdraw_item_record& item) {
    j.key("points").raw('[');
    for (size_t i = 0; i < item.point_count; ++i) {
        if (i) j.raw(',');
        pointAt(j, item, i);
    }
    j.raw(']').key("pointTypes").raw('[');
    // There is one entry per point even without a type array: the types are then all 0 and
    // "pointLetters" is empty.
    for (size_t i = 0; i < item.point_count; ++i) {
        if (i) j.raw(',');
        j.integer(item.point_types ? item.point_types[i] : 0);
    }
    j.raw(']');
    j.key("pointLetters").string(item.point_types ? pointLetters(item.point_types, item.point_count) : "");
}

void itemBody(JsonText& j, const cmxdraw_item_record& item) {
    j.raw('{').key("layer", true).integer(item.layer);
    j.key("kind").string(std::string(kindName(item.kind)));
    // A group ends here with only its layer, kind and name; it gets no type, pen, brush or
    // rotation.
    if (item.kind == CMXDRAW_ITEM_GROUP) {
        j.key("name").string(item.name ? std::string(item.name) : std::string());
        j.raw('}');
        return;
    }
    j.key("type").integer(item.type);
    switch (item.kind) {
        case CMXDRAW_ITEM_POLYCURVE:
            polyCurve(j, item);
            penAndBrush(j, item);
            break;
        case CMXDRAW_ITEM_RECTANGLE:
            corners(j, item);
            penAndBrush(j, item);
            break;
        case CMXDRAW_ITEM_ELLIPSE:
            j.key("center");
            pointAt(j, item, 0);
            j.key("radii").point(item.radius_x, item.radius_y);
            penAndBrush(j, item);
            break;
        case CMXDRAW_ITEM_TEXT:
            j.key("text").string(bytesAsText(item.text_bytes, item.text_length));
            j.key("position");
            pointAt(j, item, 0);
            j.key("height").number(item.text_height);
            j.key("font").raw('{').key("height", true).integer(item.font_height);
            j.key("weight").integer(item.font_weight).key("italic").integer(item.font_italic);
            j.key("underline").integer(item.font_underline).key("strikeOut").integer(item.font_strike_out);
            // strlen needs a terminated string and must not see null, so a missing face is passed
            // with length 0 and comes out as "".
            j.key("face").string(bytesAsText(item.font_face, item.font_face ? std::strlen(item.font_face) : 0));
            j.raw('}');
            j.key("metrics").raw('{').key("height", true).integer(item.metrics_height);
            j.key("descent").integer(item.metrics_descent).raw('}');
            penAndBrush(j, item);
            break;
        case CMXDRAW_ITEM_RASTER:
            corners(j, item);
            j.key("bitmap").raw('{').key("width", true).integer(item.raster_width);
            j.key("height").integer(item.raster_height).key("recordBits").integer(item.raster_record_bits);
            j.key("bits").integer(item.raster_bits).key("bytesPerRow").integer(item.raster_bytes_per_row);
            j.key("rows").integer(item.raster_rows).key("imageBytes").integer(item.raster_image_bytes);
            // The pixels themselves are not dumped; the checksum lets two dumps be compared for
            // changed image data.
            j.key("rowsCrc32").string(crcText(item.raster_data, item.raster_data_size)).raw('}');
            break;
        // An unlisted kind still yields a complete object, with its layer, the kind "unknown" and
        // its type.
        default:
            break;
    }
    // Left out when the item is not rotated, so absence is not the same as a stored angle of 0.
    if (item.rotated) j.key("rotation").number(item.rotation);
    j.raw('}');
}

}  // namespace

const char* kindName(int kind) {
    switch (kind) {
        case CMXDRAW_ITEM_GROUP:
            return "group";
        case CMXDRAW_ITEM_POLYCURVE:
            return "polycurve";
        case CMXDRAW_ITEM_RECTANGLE:
            return "rectangle";
        case CMXDRAW_ITEM_ELLIPSE:
            return "ellipse";
        case CMXDRAW_ITEM_TEXT:
            return "text";
        case CMXDRAW_ITEM_RASTER:
            return "raster";
    }
    return "unknown";
}

std::string colourText(uint32_t color) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(7, '#');
    // Red is the lowest byte and is written first: 0x00336699 gives 99, 66, 33 and so "#996633".
    // The top byte is ignored.
    for (int i = 0; i < 3; ++i) {
        const unsigned channel = (color >> (8 * i)) & 0xFF;
        text[size_t(1 + 2 * i)] = kDigits[channel >> 4];
        text[size_t(2 + 2 * i)] = kDigits[channel & 0xF];
    }
    return text;
}

namespace {

// An indent of -1 keeps the value on one line, and true escapes non-ASCII characters. Strings must
// be valid UTF-8, as dump by default throws on anything else.
std::string compact(const Json& value) { return value.dump(-1, ' ', true); }

// Where the elements of a top-level array member go on their lines: each
// after its separator, the array's end after the last.
const char* elementSeparator(size_t index) { return index == 0 ? "\n    " : ",\n    "; }
std::string memberStart(const char* key, size_t count) {
    // The leading comma means another member must come before this one. With a count of 0 the
    // array is already closed here, so callers must then leave out kArrayEnd.
    return ",\n  " + compact(Json(key)) + ": " + (count == 0 ? "[]" : "[");
}
const char* const kArrayEnd = "\n  ]";

}  // namespace

// head needs at least one member, because the "layers" text that follows it starts with a comma.
// When write answers false, what was already given to it stays written.
bool writeDocumentStart(const Json& head, const std::vector<std::string>& layers, size_t items,
                        const TextWriter& write) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : head.items()) {
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += compact(Json(key)) + ": " + compact(value);
    }
    text += memberStart("layers", layers.size());
    if (!write(text)) return false;
    for (size_t i = 0; i < layers.size(); ++i) {
        Json l = Json::object();
        l["name"] = layers[i];
        if (!write(elementSeparator(i) + compact(l))) return false;
    }
    // Closes "layers" if it was left open, then opens "items" for the appendItemText calls. The
    // count must be known by now, since it decides between "[" and "[]".
    return write((layers.empty() ? std::string() : kArrayEnd) + memberStart("items", items));
}

void appendItemText(std::string& out, const cmxdraw_item_record& item, size_t index) {
    // The separator goes before the element, so no call needs to know whether it is the last.
    // Indexes must start at 0 and follow the order of writing, or a comma is missing or misplaced.
    out += elementSeparator(index);
    JsonText j(out);
    itemBody(j, item);
}

bool writeDocumentEnd(size_t items, const TextWriter& write) {
    // items must agree with the count given to writeDocumentStart. With 0 there the text already
    // ends in "[]", and a second bracket would break the JSON.
    return write((items == 0 ? std::string() : kArrayEnd) + "\n}\n");
}

// Line breaks inside strings are escaped, so the newline added here is the only one and marks the
// end of the document.
std::string jsonLine(const Json& document) { return document.dump(-1, ' ', true) + "\n"; }

}  // namespace cmxtool
