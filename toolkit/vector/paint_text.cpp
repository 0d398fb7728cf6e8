// Painting text items with Cairo and the matched font.
#include "toolkit/vector/paint_text.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "toolkit/fonts/font_matcher.h"
#include "toolkit/records/vector.h"
#include "toolkit/vector/geometry.h"
#include "toolkit/vector/painter.h"

namespace omb {

namespace {

using layout::kBrushSolid;
using layout::kPenNone;
constexpr double kDescenderShare = 0.62;
// Glyphs taller than this many device pixels are not drawn: no output shows
// them, and Cairo's font matrices break down long before the doubles do.
constexpr double kMaxDevicePixels = 1 << 16;

// Every thread paints with the same cached FreeType faces, and Cairo loads
// and renders their glyphs without a lock of its own around FreeType, so
// two threads showing text at once would work on one face together. Glyph
// work is done under this lock.
std::mutex glyphLock;

// Characters come in the drawing's Windows code page: 0x80 to 0x9F hold
// punctuation and a few letters there, the rest is Latin-1.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string toUtf8(const std::string& text) {
    std::string out;
    for (char byte : text) {
        auto c = static_cast<unsigned char>(byte);
        uint32_t cp = c;
        if (c >= 0x80 && c < 0xA0) cp = kWindows1252High[c - 0x80];
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool isDescenderLetter(const std::string& text) {
    if (text.empty()) return false;
    char c = text[0];
    return c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y';
}

std::string faceOf(const Item& item) {
    return faceNameFromRecord(reinterpret_cast<const uint8_t*>(item.font.face.data()),
                              item.font.face.size());
}

double heightOf(const Item& item) { return std::fabs(item.textHeight); }

bool drawable(const Item& item) {
    double h = heightOf(item);
    return !item.text.empty() && !item.points.empty() && h > 0.0 && std::isfinite(h) &&
           std::isfinite(item.points[0].x) && std::isfinite(item.points[0].y);
}

// Solid brushes fill the glyph with their colour. A hollow brush leaves the
// colour to the pen, and to black when there is no pen either, so the
// character stays visible.
uint32_t colourOf(const Item& item) {
    if (item.brush.style == kBrushSolid) return item.brush.color;
    if (item.pen.style != kPenNone) return item.pen.color;
    return 0;
}

void setColour(cairo_t* cr, uint32_t color) {
    cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                         ((color >> 16) & 0xFF) / 255.0);
}

// A line across the glyph's advance, `position` and `size` in font units
// (y up from the baseline), in the glyph space set up by paintText (y down).
void lineAcross(cairo_t* cr, const MatchedFace& face, double h, double advance, int32_t position,
                int32_t size) {
    double scale = h / double(face.unitsPerEm);
    double thickness = std::max(double(size) * scale, h / 40.0);
    double centre = -double(position) * scale;
    cairo_rectangle(cr, 0.0, centre - thickness / 2.0, advance, thickness);
    cairo_fill(cr);
}

}  // namespace

Point textOrigin(const Item& item) {
    Point p = item.points.empty() ? Point{} : item.points[0];
    double lift = double(item.metrics.height);
    if (isDescenderLetter(item.text)) lift += double(item.metrics.descent) * kDescenderShare;
    return {p.x, p.y + lift};
}

bool textBounds(const Item& item, Point& min, Point& max) {
    if (!drawable(item)) return false;
    Point o = textOrigin(item);
    double h = heightOf(item);
    // Without a face the cell is taken as 0.9 of the height above the
    // baseline and 0.25 below.
    double above = 0.9 * h, below = 0.25 * h;
    if (const MatchedFace* face = matchFace(faceOf(item), item.font.weight, item.font.italic != 0)) {
        above = double(face->ascent) * h / double(face->unitsPerEm);
        below = double(face->descent) * h / double(face->unitsPerEm);
    }
    min = {o.x, o.y - below};
    max = {o.x + kTextWidthRatio * h, o.y + above};
    return true;
}

Point textRotationCentre(const Item& item) {
    if (item.hasCentre) {
        Point o = textOrigin(item);
        return {o.x + item.centre.x, o.y + item.centre.y};
    }
    Point min, max;
    if (!textBounds(item, min, max)) return textOrigin(item);
    return {(min.x + max.x) / 2.0, (min.y + max.y) / 2.0};
}

void paintText(cairo_t* cr, const Item& item) {
    if (!cr || !drawable(item)) return;
    std::string face = faceOf(item);
    bool italic = item.font.italic != 0;
    cairo_font_face_t* fontFace = cairoFontFace(face, item.font.weight, italic);
    if (!fontFace) return;
    const MatchedFace* matched = matchFace(face, item.font.weight, italic);
    std::string text = toUtf8(item.text);
    double h = heightOf(item);
    Point origin = textOrigin(item);

    double dx = 0.0, dy = h;
    cairo_user_to_device_distance(cr, &dx, &dy);
    if (!(std::hypot(dx, dy) <= kMaxDevicePixels)) return;

    cairo_matrix_t glyphSpace;
    cairo_get_matrix(cr, &glyphSpace);
    double angle = rotationRadians(item);
    if (angle != 0.0) {
        Point about = textRotationCentre(item);
        if (std::isfinite(about.x) && std::isfinite(about.y)) {
            cairo_matrix_translate(&glyphSpace, about.x, about.y);
            cairo_matrix_rotate(&glyphSpace, angle);
            cairo_matrix_translate(&glyphSpace, -about.x, -about.y);
        }
    }
    // Glyph space: the baseline origin at 0, y down as fonts expect, so the
    // glyph is upright although the drawing's y points up.
    cairo_matrix_translate(&glyphSpace, origin.x, origin.y);
    cairo_matrix_scale(&glyphSpace, 1.0, -1.0);
    // The glyphs are drawn at the font size in that space. A size too small
    // for Cairo to invert the glyphs' matrix puts the context in error once
    // the text is turned, so such a text is not drawn: it would be far below
    // a pixel anyway.
    cairo_matrix_t glyphMatrix = glyphSpace;
    cairo_matrix_scale(&glyphMatrix, h, h);
    if (!usableMatrix(glyphSpace) || !usableMatrix(glyphMatrix)) return;

    cairo_save(cr);
    cairo_set_matrix(cr, &glyphSpace);
    cairo_set_font_face(cr, fontFace);
    cairo_set_font_size(cr, h);
    setColour(cr, colourOf(item));
    cairo_new_path(cr);
    cairo_move_to(cr, 0.0, 0.0);
    std::lock_guard<std::mutex> glyphs(glyphLock);
    cairo_show_text(cr, text.c_str());

    if (matched && (item.font.underline != 0 || item.font.strikeOut != 0)) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text.c_str(), &extents);
        if (item.font.underline != 0) {
            lineAcross(cr, *matched, h, extents.x_advance, matched->underlinePosition,
                       matched->underlineSize);
        }
        if (item.font.strikeOut != 0) {
            lineAcross(cr, *matched, h, extents.x_advance, matched->strikeOutPosition,
                       matched->strikeOutSize);
        }
    }
    cairo_restore(cr);
}

}  // namespace omb
