// SPDX-License-Identifier: MIT
// The drawing model as SVG. Coordinates stay the drawing's points; the y axis
// is turned once, by writing -y, so that no element carries a matrix for it.
#include "toolkit/vector/svg_writer.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "toolkit/fonts/font_matcher.h"
#include "toolkit/vector/geometry.h"
#include "toolkit/vector/paint_raster.h"
#include "toolkit/vector/paint_style.h"
#include "toolkit/vector/paint_text.h"
#include "toolkit/vector/text_encoding.h"

namespace omb {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr double kPi = 3.14159265358979323846;
// One CSS pixel, the unit rsvg-convert and browsers show at 96 dpi.
constexpr double kPointsPerPixel = 0.75;
// The sink gets the document in pieces of about this size.
constexpr size_t kPieceBytes = 64 * 1024;
// Characters count as on one baseline when the run's own frame puts them
// this close (points): far below anything visible, far above the rounding of
// a rotation or of the descender letters' lift.
constexpr double kBaselineSlack = 1e-6;
// A picture is magnified when each of its pixels covers at least this many
// pixels of the output; it is then shown in crisp squares, as the painter does.
constexpr double kMagnified = 2.0;

bool forbiddenInXml(char32_t c) {
    if (c < 0x20) return c != 0x09 && c != 0x0A && c != 0x0D;
    return c == 0xFFFE || c == 0xFFFF;
}

// Numbers as std::to_chars writes them: the shortest form that reads back as
// the same double.
void appendNumber(std::string& out, double value) {
    if (value == 0.0) value = 0.0;  // no "-0"
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) {
        out += '0';
        return;
    }
    out.append(text, end);
}

std::string hexColour(uint32_t color) {
    static constexpr char kDigits[] = "0123456789abcdef";
    Rgb rgb = rgbOf(color);
    std::string out = "#";
    for (uint8_t c : {rgb.red, rgb.green, rgb.blue}) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

void appendBase64(std::string& out, std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v =
            (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += kAlphabet[v & 0x3F];
    }
    size_t left = bytes.size() - i;
    if (left == 0) return;
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (left == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 0x3F];
    out += left == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out += '=';
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A family name as a CSS string in single quotes.
std::string cssString(std::string_view name) {
    std::string out = "'";
    for (char c : name) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

bool sameFamily(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The font record's weight on the CSS scale: hundreds from 100 to 900, 0
// meaning regular.
int cssWeight(int32_t weight) {
    if (weight <= 0) return 400;
    int rounded = int((int64_t(weight) + 50) / 100 * 100);
    return std::clamp(rounded, 100, 900);
}

// Where the drawing lands on the page: the viewBox, in the drawing's points
// with y turned, and one output pixel in those points.
struct Frame {
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    double pixel = kPointsPerPixel;
};

// The extent fitted into the page as the painter fits it: one scale, centred.
// The viewBox takes the page's aspect, growing the extent's box about its
// centre along one axis, so the picture needs no preserveAspectRatio and a
// background covers the whole page.
Frame frameOf(const Drawing& drawing, double pageWidth, double pageHeight) {
    Frame f;
    Extent e = drawingExtent(drawing);
    if (e.empty) {
        f.width = pageWidth;
        f.height = pageHeight;
        return f;
    }
    double ew = e.maxX - e.minX, eh = e.maxY - e.minY;
    double vw = ew, vh = eh;
    if (ew > 0.0 && eh > 0.0) {
        if (pageWidth * eh > pageHeight * ew) {
            vw = eh * pageWidth / pageHeight;
        } else if (pageWidth * eh < pageHeight * ew) {
            vh = ew * pageHeight / pageWidth;
        }
    } else if (ew > 0.0) {
        vh = ew * pageHeight / pageWidth;
    } else if (eh > 0.0) {
        vw = eh * pageWidth / pageHeight;
    } else {
        vw = pageWidth;
        vh = pageHeight;
    }
    f.x = vw == ew ? e.minX : (e.minX + e.maxX) / 2.0 - vw / 2.0;
    f.y = vh == eh ? -e.maxY : -(e.minY + e.maxY) / 2.0 - vh / 2.0;
    f.width = vw;
    f.height = vh;
    f.pixel = kPointsPerPixel * vw / pageWidth;
    return f;
}

// The characters of a text item that can be written: XML has no place for
// some, and a glyph must stay for each.
std::string glyphText(const Item& item) {
    std::string utf8 = codePageToUtf8(item.text);
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        Utf8Sequence d = decodeUtf8(utf8, i);
        if (d.length == 0) {
            ++i;
            appendUtf8(out, kReplacement);
            continue;
        }
        appendUtf8(out, forbiddenInXml(d.code) ? kReplacement : d.code);
        i += d.length;
    }
    return out;
}

// A character as the text element places it: where its baseline origin ends
// up once rotated (about the point its rotation names), and the rotation.
struct Glyph {
    const Item* item = nullptr;
    Point at;
    double degrees = 0.0;
};

Glyph glyphOf(const Item& item) {
    Glyph g{&item, textOrigin(item), rotationDegrees(item)};
    if (g.degrees != 0.0) {
        Point about = textRotationCentre(item);
        double a = rotationRadians(item);
        double dx = g.at.x - about.x, dy = g.at.y - about.y;
        g.at = {about.x + dx * std::cos(a) - dy * std::sin(a), about.y + dx * std::sin(a) + dy * std::cos(a)};
    }
    return g;
}

// Characters share a text element when they share its look: face, weight,
// slant, lines, size, colour and rotation.
bool sameLook(const Item& a, const Item& b, const ColourShader& colours) {
    return a.font.face == b.font.face && a.font.weight == b.font.weight &&
           (a.font.italic != 0) == (b.font.italic != 0) && (a.font.underline != 0) == (b.font.underline != 0) &&
           (a.font.strikeOut != 0) == (b.font.strikeOut != 0) && textSize(a) == textSize(b) &&
           textColour(a, colours) == textColour(b, colours) && rotationDegrees(a) == rotationDegrees(b);
}

// A glyph's position in the frame of the run's first glyph, where the run is
// upright: the same point for an unrotated run.
Point inRunFrame(const Glyph& first, const Glyph& g) {
    if (first.degrees == 0.0) return g.at;
    double a = -first.degrees * kPi / 180.0;
    double dx = g.at.x - first.at.x, dy = g.at.y - first.at.y;
    return {first.at.x + dx * std::cos(a) - dy * std::sin(a), first.at.y + dx * std::sin(a) + dy * std::cos(a)};
}

bool onBaseline(const Glyph& first, const Glyph& g) {
    return std::fabs(inRunFrame(first, g).y - first.at.y) <= kBaselineSlack;
}

class Writer {
public:
    Writer(const Drawing& drawing, const SvgOptions& options, const SvgSink& sink)
        : drawing_(drawing), options_(options), sink_(sink) {}

    bool write();

private:
    // Output.
    Writer& raw(std::string_view text) {
        out_.append(text);
        return *this;
    }
    Writer& num(double value) {
        appendNumber(out_, value);
        return *this;
    }
    Writer& text(std::string_view utf8) {
        appendXmlEscaped(out_, utf8, false);
        return *this;
    }
    Writer& attr(const char* name, std::string_view utf8) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        appendXmlEscaped(out_, utf8, true);
        out_ += '"';
        return *this;
    }
    Writer& attr(const char* name, double value) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        appendNumber(out_, value);
        out_ += '"';
        return *this;
    }
    // y of the drawing, y down.
    Writer& ynum(double y) { return num(-y); }
    bool flush(bool always) {
        if (!ok_ || (!always && out_.size() < kPieceBytes)) return ok_;
        ok_ = sink_(out_);
        out_.clear();
        return ok_;
    }

    // Structure.
    void openLayer(int32_t layer);
    void closeLayer();
    void openGroup(const Item& group);
    void closeGroup();
    void emptyLayersBefore(size_t end);
    void layerElement(size_t index);

    // Items.
    size_t textRun(size_t first);
    void glyphPaths(const std::vector<Glyph>& run);
    void shape(const Item& item);
    void picture(const Item& item);
    void rotation(const Item& item);
    void paint(const Item& item);

    const Drawing& drawing_;
    const SvgOptions& options_;
    const SvgSink& sink_;
    const ColourShader colours_{drawing_};
    std::string out_;
    bool ok_ = true;
    Frame frame_;
    int32_t layer_ = -1;  // the layer whose <g> is open, -1 for none
    bool groupOpen_ = false;
    int32_t groups_ = 0;          // groups written, for their ids
    std::vector<int> layerUses_;  // <g> elements written per layer
    size_t emptyChecked_ = 0;     // the empty layers before this one are written
    std::vector<bool> layerHasItems_;
};

void Writer::layerElement(size_t index) {
    int uses = ++layerUses_[index];
    std::string id = "layer" + std::to_string(index + 1);
    if (uses > 1) id += "-" + std::to_string(uses);
    std::string name = nameToUtf8(drawing_.layers[index].name);
    raw("<g").attr("id", id).attr("inkscape:groupmode", "layer").attr("inkscape:label", name).raw(">");
    raw("<title>").text(name).raw("</title>\n");
}

// Layers that hold nothing still show, in their place among the others.
// Layers are opened in rising order but for a few, so each is looked at
// once: every layer before a call's end is written or holds items after it.
void Writer::emptyLayersBefore(size_t end) {
    end = std::min(end, drawing_.layers.size());
    for (size_t i = emptyChecked_; i < end; ++i) {
        if (layerHasItems_[i] || layerUses_[i] > 0) continue;
        layerElement(i);
        raw("</g>\n");
    }
    emptyChecked_ = std::max(emptyChecked_, end);
}

void Writer::openLayer(int32_t layer) {
    if (layer == layer_) return;
    closeLayer();
    if (layer < 0 || size_t(layer) >= drawing_.layers.size()) return;
    emptyLayersBefore(size_t(layer));
    layerElement(size_t(layer));
    layer_ = layer;
}

void Writer::closeLayer() {
    closeGroup();
    if (layer_ >= 0) raw("</g>\n");
    layer_ = -1;
}

// A group holds what follows it in its layer, up to the next group: the
// drawing marks where groups begin, not where they end.
void Writer::openGroup(const Item& group) {
    openLayer(group.layer);
    closeGroup();
    std::string id = "group" + std::to_string(++groups_);
    raw("<g").attr("id", id).attr("inkscape:label", nameToUtf8(group.name)).raw(">\n");
    groupOpen_ = true;
}

void Writer::closeGroup() {
    if (groupOpen_) raw("</g>\n");
    groupOpen_ = false;
}

// The item's rotation about its rotation point, when it has one. A turn
// counter-clockwise with y up is a negative angle once y points down.
void Writer::rotation(const Item& item) {
    double degrees = rotationDegrees(item);
    if (degrees == 0.0) return;
    Point about = rotationCentre(item);
    if (!std::isfinite(about.x) || !std::isfinite(about.y)) return;
    raw(" transform=\"rotate(").num(-degrees).raw(" ").num(about.x).raw(" ").ynum(about.y).raw(")\"");
}

void Writer::paint(const Item& item) {
    if (fills(item.brush)) {
        raw(" fill=\"").raw(hexColour(colours_.shown(item.brush))).raw("\"");
        if (item.kind == ItemKind::PolyCurve) raw(" fill-rule=\"evenodd\"");
    } else {
        raw(" fill=\"none\"");
    }
    if (!outlines(item.pen)) return;
    const Pen& pen = item.pen;
    Stroke stroke = strokeOf(pen, frame_.pixel, false);
    raw(" stroke=\"").raw(hexColour(colours_.shown(pen))).raw("\"").attr("stroke-width", stroke.width);
    // SVG's own defaults are butt caps, miter joins and a miter limit of 4;
    // each is written out so that every viewer draws what the painter draws.
    static constexpr const char* kCaps[] = {"butt", "round", "square"};
    static constexpr const char* kJoins[] = {"miter", "round", "bevel"};
    raw(" stroke-linecap=\"").raw(kCaps[size_t(pen.cap)]).raw("\"");
    raw(" stroke-linejoin=\"").raw(kJoins[size_t(pen.join)]).raw("\"");
    if (pen.join == LineJoin::Miter) attr("stroke-miterlimit", kMiterLimit);
    if (dashed(pen)) {
        std::array<double, kMaxDashes> dashes{};
        int count = dashLengths(pen, stroke.unit, dashes);
        raw(" stroke-dasharray=\"");
        for (int i = 0; i < count; ++i) {
            if (i > 0) raw(" ");
            num(dashes[size_t(i)]);
        }
        raw("\"");
    }
}

// Path data of a poly-curve's figures.
struct PathData {
    std::string& out;
    void point(const Point& p) {
        appendNumber(out, p.x);
        out += ' ';
        appendNumber(out, -p.y);
    }
    void moveTo(const Point& p) {
        out += out.empty() ? "M" : " M";
        point(p);
    }
    void lineTo(const Point& p) {
        out += " L";
        point(p);
    }
    void curveTo(const Point& a, const Point& b, const Point& p) {
        out += " C";
        point(a);
        out += ' ';
        point(b);
        out += ' ';
        point(p);
    }
    void close() { out += " Z"; }
};

void Writer::shape(const Item& item) {
    std::string d;
    PathData path{d};
    if (item.kind == ItemKind::PolyCurve) {
        walkPolyCurve(item, path);
        if (d.empty()) return;
        raw("<path").attr("d", d);
    } else if (item.kind == ItemKind::Rectangle) {
        if (item.points.size() < 2) return;
        const Point& a = item.points[0];
        const Point& b = item.points[1];
        double x = std::min(a.x, b.x), top = std::max(a.y, b.y);
        double w = std::fabs(b.x - a.x), h = std::fabs(b.y - a.y);
        if (w > 0.0 && h > 0.0) {
            raw("<rect").attr("x", x).attr("y", -top).attr("width", w).attr("height", h);
        } else {
            // A flat rectangle draws its outline as a line, which <rect> would not.
            path.moveTo({x, top});
            path.lineTo({x + w, top});
            path.lineTo({x + w, top - h});
            path.lineTo({x, top - h});
            path.close();
            raw("<path").attr("d", d);
        }
    } else {
        if (item.points.empty()) return;
        const Point& c = item.points[0];
        double rx = std::fabs(item.radii.x), ry = std::fabs(item.radii.y);
        if (rx > 0.0 && ry > 0.0) {
            raw("<ellipse").attr("cx", c.x).attr("cy", -c.y).attr("rx", rx).attr("ry", ry);
        } else {
            // A flat ellipse is the line across it, as the painter draws it.
            path.moveTo({c.x - rx, c.y - ry});
            path.lineTo({c.x + rx, c.y + ry});
            raw("<path").attr("d", d);
        }
    }
    paint(item);
    rotation(item);
    raw("/>\n");
}

void Writer::picture(const Item& item) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(rasterPicture(item),
                                                                               cairo_surface_destroy);
    if (!surface) return;
    std::string png;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), appendPng, &png);
    if (status == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
    if (status != CAIRO_STATUS_SUCCESS) return;
    int pw = cairo_image_surface_get_width(surface.get());
    int ph = cairo_image_surface_get_height(surface.get());

    // The first corner is the picture's top-left, the second its bottom-right
    // (y up); corners the other way round mirror it.
    const Point& first = item.points[0];
    const Point& second = item.points[1];
    double boxWidth = second.x - first.x, boxHeight = second.y - first.y;
    raw("<image");
    bool upright = boxWidth > 0.0 && boxHeight < 0.0;
    if (upright) {
        attr("x", first.x).attr("y", -first.y).attr("width", boxWidth).attr("height", -boxHeight);
    } else {
        attr("width", pw).attr("height", ph);
    }
    raw(" preserveAspectRatio=\"none\"");
    double across = std::fabs(boxWidth) / pw / frame_.pixel, down = std::fabs(boxHeight) / ph / frame_.pixel;
    if (across >= kMagnified && down >= kMagnified) raw(" image-rendering=\"optimizeSpeed\"");
    double degrees = rotationDegrees(item);
    Point about = rotationCentre(item);
    bool turned = degrees != 0.0 && std::isfinite(about.x) && std::isfinite(about.y);
    if (turned || !upright) {
        raw(" transform=\"");
        if (turned) raw("rotate(").num(-degrees).raw(" ").num(about.x).raw(" ").ynum(about.y).raw(")");
        if (!upright) {
            if (turned) raw(" ");
            raw("matrix(").num(boxWidth / pw).raw(" 0 0 ").num(-boxHeight / ph).raw(" ").num(first.x).raw(" ");
            ynum(first.y).raw(")");
        }
        raw("\"");
    }
    raw(" xlink:href=\"data:image/png;base64,");
    appendBase64(out_, png);
    raw("\"/>\n");
}

// Each character as the outline of its glyph, where <text> would draw it:
// the baseline origin at its place (y turned down, as the document's is),
// turned as the text is. Lines under or through the text are not drawn.
void Writer::glyphPaths(const std::vector<Glyph>& run) {
    for (const Glyph& g : run) {
        cairo_matrix_t space;
        cairo_matrix_init_translate(&space, g.at.x, -g.at.y);
        cairo_matrix_rotate(&space, -g.degrees * std::numbers::pi / 180.0);
        std::string d = textOutline(*g.item, space);
        if (d.empty()) continue;
        raw("<path d=\"").raw(d).raw("\" fill=\"").raw(hexColour(textColour(*g.item, colours_))).raw("\"/>\n");
    }
}

// Characters in a row that share their look and baseline go into one text
// element, each at its own position. Answers the index after the run.
size_t Writer::textRun(size_t first) {
    const ItemList& items = drawing_.items;
    std::vector<Glyph> run{glyphOf(items[first])};
    size_t next = first + 1;
    for (; next < items.size(); ++next) {
        const Item& item = items[next];
        if (item.kind != ItemKind::Text || item.layer != items[first].layer) break;
        if (!paintable(item) || !textDrawable(item)) continue;  // draws nothing, splits nothing
        Glyph g = glyphOf(item);
        if (!sameLook(items[first], item, colours_) || !onBaseline(run.front(), g)) break;
        run.push_back(g);
    }

    const Item& look = items[first];
    const Glyph& lead = run.front();
    if (drawing_.textAsPaths) {
        glyphPaths(run);
        return next;
    }
    std::string face = textFace(look);
    const MatchedFace* matched = matchFace(face, look.font.weight, look.font.italic != 0);
    // The file's face first; the face it was matched to for viewers that do
    // not know that name.
    std::string families;
    if (!face.empty()) families = cssString(face);
    if (matched && !matched->family.empty() && !sameFamily(matched->family, face)) {
        if (!families.empty()) families += ", ";
        families += cssString(matched->family);
    }

    raw("<text");
    if (run.size() == 1) attr("x", lead.at.x);
    attr("y", -lead.at.y);
    if (!families.empty()) attr("font-family", families);
    attr("font-size", textSize(look));
    int weight = cssWeight(look.font.weight);
    if (weight != 400) attr("font-weight", weight);
    if (look.font.italic != 0) raw(" font-style=\"italic\"");
    if (look.font.underline != 0 || look.font.strikeOut != 0) {
        std::string lines = look.font.underline != 0 ? "underline" : "";
        if (look.font.strikeOut != 0) lines += lines.empty() ? "line-through" : " line-through";
        attr("text-decoration", lines);
    }
    raw(" fill=\"").raw(hexColour(textColour(look, colours_))).raw("\"");
    if (lead.degrees != 0.0)
        raw(" transform=\"rotate(").num(-lead.degrees).raw(" ").num(lead.at.x).raw(" ").ynum(lead.at.y).raw(")\"");
    // Spaces are characters with positions of their own, not layout.
    raw(" xml:space=\"preserve\">");
    if (run.size() == 1) {
        text(glyphText(*lead.item));
    } else {
        // One span per character: viewers that read only the first of a list
        // of positions (librsvg) still put every character in its place.
        for (const Glyph& g : run) {
            raw("<tspan").attr("x", inRunFrame(lead, g).x).raw(">").text(glyphText(*g.item)).raw("</tspan>");
        }
    }
    raw("</text>\n");
    return next;
}

bool Writer::write() {
    double w = options_.width, h = options_.height;
    if (!(w > 0.0) || !(h > 0.0) || !std::isfinite(w) || !std::isfinite(h)) return false;
    // The drawing is fitted into the page less its margin; the viewBox then
    // grows by the margin, in its own units, so that the page shows the
    // margin around it and the background covers the whole page.
    const double margin = drawing_.margin;
    if (!(w - 2.0 * margin > 0.0) || !(h - 2.0 * margin > 0.0)) return false;
    frame_ = frameOf(drawing_, w - 2.0 * margin, h - 2.0 * margin);
    if (margin > 0.0) {
        const double around = margin * frame_.width / (w - 2.0 * margin);
        frame_.x -= around;
        frame_.y -= around;
        frame_.width += 2.0 * around;
        frame_.height += 2.0 * around;
    }
    layerUses_.assign(drawing_.layers.size(), 0);
    layerHasItems_.assign(drawing_.layers.size(), false);
    for (const Item& item : drawing_.items) {
        if (item.layer >= 0 && size_t(item.layer) < layerHasItems_.size()) layerHasItems_[size_t(item.layer)] = true;
    }

    raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    raw("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
        " xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" version=\"1.1\"");
    raw(" width=\"").num(w).raw("pt\" height=\"").num(h).raw("pt\"");
    raw(" viewBox=\"").num(frame_.x).raw(" ").num(frame_.y).raw(" ").num(frame_.width).raw(" ").num(frame_.height);
    raw("\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n");
    if (!options_.title.empty()) raw("<title>").text(options_.title).raw("</title>\n");
    uint32_t alpha = options_.background >> 24;
    if (alpha != 0) {
        raw("<rect id=\"background\"").attr("x", frame_.x).attr("y", frame_.y).attr("width", frame_.width);
        attr("height", frame_.height)
            .raw(" fill=\"")
            .raw(hexColour(((options_.background >> 16) & 0xFF) | (options_.background & 0xFF00) |
                           ((options_.background & 0xFF) << 16)));
        raw("\"");
        if (alpha != 0xFF) attr("fill-opacity", double(alpha) / 255.0);
        raw("/>\n");
    }

    const ItemList& items = drawing_.items;
    for (size_t i = 0; i < items.size() && flush(false);) {
        const Item& item = items[i];
        // A hidden layer's items and groups are left out; the layer's own
        // <g> still stands, empty, so that layer ids stay the same.
        if (!layerShown(drawing_, item.layer)) {
            ++i;
            continue;
        }
        if (item.kind == ItemKind::Group) {
            openGroup(item);
            ++i;
            continue;
        }
        if (item.layer != layer_) openLayer(item.layer);
        if (!paintable(item)) {
            ++i;
            continue;
        }
        switch (item.kind) {
            case ItemKind::Text:
                if (!textDrawable(item)) {
                    ++i;
                    break;
                }
                i = textRun(i);
                break;
            case ItemKind::Raster:
                picture(item);
                ++i;
                break;
            default:
                shape(item);
                ++i;
                break;
        }
    }
    closeLayer();
    emptyLayersBefore(drawing_.layers.size());
    raw("</svg>\n");
    return flush(true);
}

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view text, bool attribute) {
    for (size_t i = 0; i < text.size();) {
        Utf8Sequence d = decodeUtf8(text, i);
        if (d.length == 0) {
            appendUtf8(out, kReplacement);
            ++i;
            continue;
        }
        char32_t c = d.code;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            case '\t':
            case '\n':
            case '\r':
                // A parser reads a bare carriage return as a line feed.
                if (attribute || c == '\r') {
                    out += "&#";
                    out += std::to_string(uint32_t(c));
                    out += ';';
                } else {
                    out += char(c);
                }
                break;
            default:
                if (forbiddenInXml(c)) {
                    appendUtf8(out, kReplacement);
                } else {
                    out.append(text.substr(i, d.length));
                }
                break;
        }
        i += d.length;
    }
}

bool writeSvg(const Drawing& drawing, const SvgOptions& options, const SvgSink& sink) {
    Writer writer(drawing, options, sink);
    return writer.write();
}

bool writeSvg(const Drawing& drawing, const SvgOptions& options, std::string& out) {
    out.clear();
    return writeSvg(drawing, options, [&out](std::string_view piece) {
        out.append(piece);
        return true;
    });
}

}  // namespace omb
