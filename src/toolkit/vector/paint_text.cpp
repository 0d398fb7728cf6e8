// SPDX-License-Identifier: MIT
// Painting text items with Cairo and the matched font.
#include "toolkit/vector/paint_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "toolkit/fonts/font_matcher.h"
#include "toolkit/vector/geometry.h"
#include "toolkit/vector/paint_style.h"
#include "toolkit/vector/painter.h"
#include "toolkit/vector/text_encoding.h"

namespace omb {

namespace {

constexpr double kDescenderShare = 0.62;
// Glyphs taller than this many device pixels are not drawn: no output shows
// them, and Cairo's font matrices break down long before the doubles do.
constexpr double kMaxDevicePixels = 1 << 16;

// Every thread paints with the same cached FreeType faces, and Cairo loads
// and renders their glyphs without a lock of its own around FreeType, so
// two threads showing text at once would work on one face together. Glyph
// work is done under this lock.
std::mutex glyphLock;

bool isDescenderLetter(const std::string& text) {
    if (text.empty()) return false;
    char c = text[0];
    return c == 'g' || c == 'j' || c == 'p' || c == 'q' || c == 'y';
}

// A line across the glyph's advance, `position` and `size` in font units
// (y up from the baseline), in the glyph space set up by paintText (y down).
void lineAcross(cairo_t* cr, const MatchedFace& face, double h, double advance, int32_t position, int32_t size) {
    double scale = h / double(face.unitsPerEm);
    double thickness = std::max(double(size) * scale, h / 40.0);
    double centre = -double(position) * scale;
    cairo_rectangle(cr, 0.0, centre - thickness / 2.0, advance, thickness);
    cairo_fill(cr);
}

}  // namespace

std::string textFace(const Item& item) {
    return faceNameFromRecord(reinterpret_cast<const uint8_t*>(item.font.face.data()), item.font.face.size());
}

double textSize(const Item& item) { return std::fabs(item.textHeight); }

bool textDrawable(const Item& item) {
    double h = textSize(item);
    return !item.text.empty() && !item.points.empty() && h > 0.0 && std::isfinite(h) &&
           std::isfinite(item.points[0].x) && std::isfinite(item.points[0].y);
}

Point textOrigin(const Item& item) {
    Point p = item.points.empty() ? Point{} : item.points[0];
    double lift = double(item.metrics.height);
    if (isDescenderLetter(item.text)) lift += double(item.metrics.descent) * kDescenderShare;
    return {p.x, p.y + lift};
}

bool textBounds(const Item& item, Point& min, Point& max) {
    if (!textDrawable(item)) return false;
    Point o = textOrigin(item);
    double h = textSize(item);
    // Without a face the cell is taken as 0.9 of the height above the
    // baseline and 0.25 below.
    double above = 0.9 * h, below = 0.25 * h;
    if (const MatchedFace* face = matchFace(textFace(item), item.font.weight, item.font.italic != 0)) {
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

void paintText(cairo_t* cr, const Item& item, const ColourShader& colours, bool asPaths) {
    if (!cr || !textDrawable(item)) return;
    std::string face = textFace(item);
    bool italic = item.font.italic != 0;
    cairo_font_face_t* fontFace = cairoFontFace(face, item.font.weight, italic);
    if (!fontFace) return;
    const MatchedFace* matched = matchFace(face, item.font.weight, italic);
    std::string text = codePageToUtf8(item.text);
    double h = textSize(item);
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
    // Cairo also checks the font's own matrix (the size alone): a size whose
    // square overflows (a text 1e160 tall in a drawing scaled down to a few
    // pixels) fails there and would leave the context in error. A size whose
    // square is 0 is refused too; it could only be seen under a matrix that
    // fails above.
    cairo_matrix_t fontMatrix;
    cairo_matrix_init_scale(&fontMatrix, h, h);
    if (!usableMatrix(glyphSpace) || !usableMatrix(glyphMatrix) || !usableMatrix(fontMatrix)) return;

    cairo_save(cr);
    cairo_set_matrix(cr, &glyphSpace);
    cairo_set_font_face(cr, fontFace);
    cairo_set_font_size(cr, h);
    setSourceColour(cr, textColour(item, colours));
    cairo_new_path(cr);
    cairo_move_to(cr, 0.0, 0.0);
    std::lock_guard<std::mutex> glyphs(glyphLock);
    if (asPaths) {
        cairo_text_path(cr, text.c_str());
        cairo_fill(cr);
    } else {
        cairo_show_text(cr, text.c_str());
    }

    if (matched && (item.font.underline != 0 || item.font.strikeOut != 0)) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text.c_str(), &extents);
        if (item.font.underline != 0) {
            lineAcross(cr, *matched, h, extents.x_advance, matched->underlinePosition, matched->underlineSize);
        }
        if (item.font.strikeOut != 0) {
            lineAcross(cr, *matched, h, extents.x_advance, matched->strikeOutPosition, matched->strikeOutSize);
        }
    }
    cairo_restore(cr);
}

namespace {

// A coordinate of path data: to a hundredth of a point, without trailing zeros.
void appendNumber(std::string& d, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::fabs(value) < 0.005 ? 0.0 : value);
    std::string number = text;
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.') number.pop_back();
    d += number;
}

}  // namespace

std::string textOutline(const Item& item, const cairo_matrix_t& glyphSpace) {
    if (!textDrawable(item)) return {};
    std::string face = textFace(item);
    cairo_font_face_t* fontFace = cairoFontFace(face, item.font.weight, item.font.italic != 0);
    double h = textSize(item);
    cairo_matrix_t fontMatrix;
    cairo_matrix_init_scale(&fontMatrix, h, h);
    if (!fontFace || !usableMatrix(glyphSpace) || !usableMatrix(fontMatrix)) return {};
    std::string text = codePageToUtf8(item.text);
    // A surface of one pixel: only the path is wanted, in the space given.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    cairo_set_matrix(cr, &glyphSpace);
    cairo_set_font_face(cr, fontFace);
    cairo_set_font_size(cr, h);
    cairo_move_to(cr, 0.0, 0.0);
    cairo_path_t* path = nullptr;
    {
        std::lock_guard<std::mutex> glyphs(glyphLock);
        cairo_text_path(cr, text.c_str());
        cairo_identity_matrix(cr);
        path = cairo_copy_path(cr);
    }
    std::string d;
    if (path && path->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
            const cairo_path_data_t* p = &path->data[i];
            const char* letters[] = {"M", "L", "C", "Z"};
            if (!d.empty()) d += ' ';
            d += letters[p->header.type];
            for (int k = 1; k < p->header.length; ++k) {
                d += ' ';
                appendNumber(d, p[k].point.x);
                d += ' ';
                appendNumber(d, p[k].point.y);
            }
        }
    }
    cairo_path_destroy(path);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    // A path of moves alone draws nothing.
    return d.find_first_of("LCZ") == std::string::npos ? std::string() : d;
}

}  // namespace omb
