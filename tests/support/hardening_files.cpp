// SPDX-License-Identifier: MIT
#include "support/hardening_files.h"

#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

namespace cmxtest {

namespace {

// The builders that differ by layout branch on this: the fixed form writes its fields back to
// back, while the tagged form puts them in numbered tags closed with end().
bool fixed(const CmxWriter& w) { return w.layout() == Layout::Fixed; }

// ---- tables -------------------------------------------------------------------

struct Colour {
    // The values are written as they stand with no count, so in the fixed layout only the model
    // tells where the next record begins.
    uint8_t model;
    std::vector<uint8_t> values;
};

// Every colour model: RGB, CMYK, CMY, grey, a stepped-over one, RGB again.
const std::vector<Colour>& richColours() {
    // A colour's place in this list, counted from 1, is its reference: kFilledCmy relies on CMY
    // being third, kFilledGrey on grey being fourth and kFilledDark on the last being sixth.
    // Inserting an entry in the middle changes what those constants and the rich outlines point
    // at.
    static const std::vector<Colour> colours = {
        {5, {220, 40, 30}}, {2, {0, 60, 100, 0}}, {4, {100, 0, 0}}, {8, {50}}, {1, {1, 2, 3, 4}}, {5, {20, 20, 20}},
    };
    return colours;
}

// A 16-bit count comes first, then the records, so an empty list gives a table of just the count.
// A fixed record is the model, a zero byte and the values; a tagged one splits these between tags
// 1 and 2 and has its own end tag.
Bytes colourTableData(const CmxWriter& w, const std::vector<Colour>& colours) {
    Bytes b = w.bytes();
    b.u16(uint16_t(colours.size()));
    for (const Colour& c : colours) {
        Bytes values = w.bytes();
        for (uint8_t v : c.values) values.u8(v);
        if (fixed(w)) {
            b.u8(c.model).u8(0).append(values);
        } else {
            b.tag(1, w.bytes().u8(c.model).u8(0)).tag(2, values).end();
        }
    }
    return b;
}

// The line styles {1, 4} give a table whose style 1 has code 1 and whose style 2 has code 4;
// Outline::lineStyle refers to that position, not to the code.
Bytes lineStyleTableData(const CmxWriter& w, const std::vector<uint8_t>& codes) {
    Bytes b = w.bytes();
    b.u16(uint16_t(codes.size()));
    for (uint8_t code : codes) {
        if (fixed(w)) {
            b.u8(code).u8(0);
        } else {
            b.tag(1, w.bytes().u8(code).u8(0)).end();
        }
    }
    return b;
}

// The kind reaches the file in the fixed layout only, where it also decides how long the record
// is.
struct Pen {
    int32_t width;
    int16_t aspect;
    uint16_t kind;
};

// The fixed layout narrows the width to 16 bits and the tagged one keeps 32, so a pen meant for
// both has to fit the smaller field.
Bytes penTableData(const CmxWriter& w, const std::vector<Pen>& pens) {
    Bytes b = w.bytes();
    b.u16(uint16_t(pens.size()));
    for (const Pen& p : pens) {
        if (fixed(w)) {
            // A fixed record of kind 1 takes 2 + 2 + 4 + 2 = 10 bytes, and one of another kind 48
            // more, 58 in total. The offset of a pen therefore depends on the kinds of the pens
            // before it.
            b.u16(uint16_t(p.width)).i16(p.aspect).zeros(4).u16(p.kind);
            if (p.kind != 1) b.zeros(48);
        } else {
            b.tag(1, w.bytes().i32(p.width).i16(p.aspect).zeros(4)).end();
        }
    }
    return b;
}

// Three references, counted from 1, into the line style, colour and pen tables; the outline itself
// holds no width or colour.
struct Outline {
    uint16_t lineStyle, colour, pen;
};

Bytes outlineTableData(const CmxWriter& w, const std::vector<Outline>& outlines) {
    Bytes b = w.bytes();
    b.u16(uint16_t(outlines.size()));
    for (const Outline& o : outlines) {
        Bytes fields = w.bytes();
        // Each reference is followed by 16 zero bits, which makes the record 12 bytes long.
        // outlineChain writes the same form by hand.
        fields.u16(o.lineStyle).u16(0).u16(o.colour).u16(0).u16(o.pen).u16(0);
        if (fixed(w)) {
            b.append(fields);
        } else {
            b.tag(1, fields).end();
        }
    }
    return b;
}

struct Font {
    std::string face;
    uint32_t style;
};

// Unlike the other tables built here, this one starts with no count. The tagged form is a single
// run of tags, one per font, rather than a closed group per record.
Bytes fontTableData(const CmxWriter& w, const std::vector<Font>& fonts) {
    Bytes b = w.bytes();
    for (size_t i = 0; i < fonts.size(); ++i) {
        const Font& f = fonts[i];
        Bytes record = w.bytes();
        // The face is preceded by its length in bytes, so records vary in size and finding the
        // second font means reading the first.
        record.u16(uint16_t(f.face.size())).text(f.face).u32(f.style);
        if (fixed(w)) {
            b.append(record.zeros(10));
        } else {
            // A tag 2 between records is stepped over by its size.
            if (i > 0) b.tag(2, w.bytes().zeros(3));
            b.tag(1, record.zeros(4));
        }
    }
    // One end tag closes the whole table, and it is written even when there are no fonts.
    if (!fixed(w)) b.end();
    return b;
}

// Colours 1..6, line styles 1..2, pens 1..2, outlines 1..2, fonts 1..2.
void addRichTables(CmxWriter& w) {
    // The attribute constants further down and the outline table below name these records by
    // position, so new records belong at the end of a table.
    w.addTable(21, "rclr", colourTableData(w, richColours()));
    w.addTable(16, "rott", lineStyleTableData(w, {1, 4}));
    w.addTable(19, "rpen", penTableData(w, {{2, 100, 1}, {5, 150, 2}}));
    // Outline 1 takes line style 1 (code 1), colour 2 (the CMYK one) and pen 1 (width 2). Outline
    // 2 takes line style 2 (code 4), colour 6 and pen 2 (width 5).
    w.addTable(15, "rotl", outlineTableData(w, {{1, 2, 1}, {2, 6, 2}}));
    w.addFontTable(fontTableData(w, {{"Liberation Serif", 0x4000000}, {"DejaVu Sans", 0x100000 | 0x20}}));
}

// ---- rendering attributes -----------------------------------------------------

struct Attributes {
    // Bit 1 says a fill follows and bit 2 an outline. When a bit is clear that part is not written
    // and its fields below are ignored, so the default writes a lone zero byte.
    uint8_t mask = 0;
    // Type 1 writes one solid colour and type 2 a fountain; for another value the type is written
    // without a colour reference.
    uint16_t fillType = 1;
    // This and the outline are references counted from 1 into their tables.
    uint16_t colour = 1;
    uint16_t outline = 1;
};

// Fixed layout: the attribute bytes themselves. Tagged layout: the data of
// the instruction's tag 1.
Bytes attributes(const CmxWriter& w, const Attributes& a) {
    // The order is mask, fill, outline. With mask 3 and a solid fill the fixed form is 1 + 6 + 2 =
    // 9 bytes: the mask, then type, colour and a zero word, then the outline.
    Bytes b = w.bytes();
    b.u8(a.mask);
    if (a.mask & 1) {
        if (fixed(w)) {
            b.u16(a.fillType);
            if (a.fillType == 1) b.u16(a.colour).u16(0);
            // The same colour reference is written twice, so a fixed fountain depends on one
            // record of the colour table.
            if (a.fillType == 2) b.zeros(18).u16(2).u16(a.colour).u16(0).u16(a.colour).u16(0);
        } else {
            Bytes fill = w.bytes();
            // The colour reference lies 5 bytes into the tag for a solid fill (2 + 3), and 36
            // bytes in for a fountain (2 + 3 + 31).
            fill.u16(a.fillType).zeros(3);
            if (a.fillType == 1) fill.u16(a.colour);
            if (a.fillType == 2) fill.zeros(31).u16(a.colour);
            // The fill closes its own group of tags. An outline after it starts a second group
            // that uses tag 1 again, so the mask is what tells the two apart.
            b.tag(1, fill).end();
        }
    }
    if (a.mask & 2) {
        if (fixed(w)) {
            b.u16(a.outline);
        } else {
            b.tag(1, w.bytes().u16(a.outline)).end();
        }
    }
    return b;
}

// An instruction of the tagged layout: the attributes tag, the instruction's
// own tags, the end tag.
Bytes taggedWithAttributes(const CmxWriter& w, const Attributes& a, const Bytes& tags) {
    // Tag 1 is taken by the attributes, so callers number their own tags from 2 and pass them
    // without an end tag, which is added here.
    Bytes b = w.bytes();
    return b.tag(1, attributes(w, a)).append(tags).end();
}

// ---- instructions ---------------------------------------------------------------

Bytes layer(const CmxWriter& w) {
    // The fixed form carries no name, just 20 zero bytes; in the tagged form the name follows 12
    // bytes of zero fields and ends with a zero byte.
    if (fixed(w)) return w.instruction(11, w.bytes().zeros(20));
    Bytes fields = w.bytes();
    fields.u16(0).u16(0).u32(0).u32(0).text("Layer 1").u8(0);
    return w.instruction(11, w.bytes().tag(1, fields).end());
}

Bytes group(const CmxWriter& w) {
    if (fixed(w)) return w.instruction(219, w.bytes().zeros(27));
    return w.instruction(219, w.bytes().tag(1, w.bytes().zeros(27)).end());
}

struct CurvePoint {
    int32_t x, y;
    uint8_t kind;
};

// The count, then the coordinates of the whole list, then the kinds: two passes over the points,
// because the kinds are not interleaved with the coordinates. Four points take 2 + 16 + 4 = 22
// bytes in the fixed layout and 2 + 32 + 4 = 38 in the tagged one. The count is a signed 16-bit
// number, so a list must stay within 32767 points.
Bytes polyCurve(const CmxWriter& w, const Attributes& a, const std::vector<CurvePoint>& points) {
    Bytes list = w.bytes();
    list.i16(int16_t(points.size()));
    for (const CurvePoint& p : points) {
        if (fixed(w)) {
            list.i16(int16_t(p.x)).i16(int16_t(p.y));
        } else {
            list.i32(p.x).i32(p.y);
        }
    }
    for (const CurvePoint& p : points) list.u8(p.kind);
    if (fixed(w)) return w.instruction(67, attributes(w, a).append(list));
    return w.instruction(67, taggedWithAttributes(w, a, w.bytes().tag(2, list)));
}

// The rotation is written in the tagged layout only. The fixed form drops it, so the "rotated"
// seed and the rectangle of page1 are upright there.
Bytes rectangle(const CmxWriter& w, const Attributes& a, int32_t cx, int32_t cy, int32_t width, int32_t height,
                int32_t rotation) {
    if (fixed(w)) {
        Bytes g = w.bytes();
        g.i16(int16_t(cx)).i16(int16_t(cy)).i16(int16_t(width)).i16(int16_t(height)).i16(0).u8(0);
        return w.instruction(68, attributes(w, a).append(g));
    }
    Bytes g = w.bytes();
    g.i32(cx).i32(cy).i32(width).i32(height).i32(0).i32(rotation).zeros(16);
    return w.instruction(68, taggedWithAttributes(w, a, w.bytes().tag(2, g)));
}

// As with rectangle, the fixed form drops the rotation and narrows the geometry to 16 bits.
Bytes ellipse(const CmxWriter& w, const Attributes& a, int32_t cx, int32_t cy, int32_t dx, int32_t dy,
              int32_t rotation) {
    if (fixed(w)) {
        Bytes g = w.bytes();
        g.i16(int16_t(cx)).i16(int16_t(cy)).i16(int16_t(dx)).i16(int16_t(dy)).i16(0).i16(0).u8(0);
        return w.instruction(66, attributes(w, a).append(g));
    }
    Bytes g = w.bytes();
    g.i32(cx).i32(cy).i32(dx).i32(dy).i32(0).i32(0).i32(rotation).u8(0).zeros(16);
    return w.instruction(66, taggedWithAttributes(w, a, w.bytes().tag(2, g)));
}

// No attributes come first here. The scale starts 32 bytes into the fixed data, and 34 bytes into
// tag 2 in the tagged form.
Bytes textScale(const CmxWriter& w, double scale) {
    if (fixed(w)) return w.instruction(98, w.bytes().u16(0).zeros(30).f64(scale).zeros(9));
    return w.instruction(98, w.bytes().tag(2, w.bytes().zeros(34).f64(scale)).end());
}

// The two factors go on the diagonal and the other four numbers of the matrix are zero. The origin
// is kept apart from it: right after the matrix in the fixed layout, in a tag 3 of its own in the
// tagged one.
Bytes textMatrix(const CmxWriter& w, double a, double d, int32_t originX, int32_t originY) {
    Bytes m = w.bytes();
    m.zeros(2).f64(a).f64(0.0).f64(0.0).f64(d).f64(0.0).f64(0.0);
    if (fixed(w)) {
        // The attributes are empty but still have to be written, since the data begins with their
        // mask byte.
        Bytes b = attributes(w, Attributes{});
        b.append(m).i16(int16_t(originX)).i16(int16_t(originY)).i16(0).i16(0);
        return w.instruction(72, b);
    }
    Bytes origin = w.bytes();
    origin.i32(originX).i32(originY).i32(0).i32(0);
    return w.instruction(72, taggedWithAttributes(w, Attributes{}, w.bytes().tag(2, m).tag(3, origin)));
}

// A run of characters carries no font, size or fill, so the pages here put this instruction before
// it. The font is a reference into the font table, counted from 1.
Bytes charStyle(const CmxWriter& w, const Attributes& a, int16_t font, int32_t size, int32_t angle) {
    if (fixed(w)) {
        Bytes b = attributes(w, a);
        b.i16(font).i16(int16_t(size)).i32(angle).u8(0);
        return w.instruction(85, b);
    }
    return w.instruction(85, taggedWithAttributes(w, a, w.bytes().tag(2, w.bytes().i16(font).i32(size).i32(angle))));
}

struct Character {
    char c;
    int32_t x, y;
};

// The codes of the whole run come before its positions. The three characters in page1 take 2 + 6 +
// 12 = 20 bytes in the fixed layout and 2 + 6 + 24 = 32 in the tagged one.
Bytes characters(const CmxWriter& w, const std::vector<Character>& run) {
    Bytes b = w.bytes();
    b.i16(int16_t(run.size()));
    // The cast to uint8_t keeps a character above 0x7f from being sign-extended into the upper
    // byte of the 16-bit code.
    for (const Character& c : run) b.u16(uint8_t(c.c));
    for (const Character& c : run) {
        if (fixed(w)) {
            b.i16(int16_t(c.x)).i16(int16_t(c.y));
        } else {
            b.i32(c.x).i32(c.y);
        }
    }
    if (fixed(w)) return w.instruction(65, b);
    return w.instruction(65, w.bytes().tag(1, b).end());
}

// This gives the size and the matrix but no pixels. The pages here follow it with a jump that
// carries a picture of the same width and height.
Bytes placement(const CmxWriter& w, int32_t width, int32_t height, double a, double d, double e, double f) {
    Bytes m = w.bytes();
    m.f64(a).f64(0.0).f64(0.0).f64(d).f64(e).f64(f);
    if (fixed(w)) {
        Bytes b = attributes(w, Attributes{});
        b.zeros(2).i16(int16_t(width)).i16(int16_t(height)).zeros(10).u16(0).append(m).u8(0);
        return w.instruction(69, b);
    }
    Bytes record = w.bytes();
    record.zeros(4).i32(width).i32(height).zeros(22).append(m).u8(0);
    return w.instruction(69, taggedWithAttributes(w, Attributes{}, w.bytes().tag(2, record)));
}

// A 24-bit picture of `width` x `height` pixels, rows padded to 4 bytes.
Bytes picture(const CmxWriter& w, uint32_t width, uint32_t height) {
    // The row length is rounded up to a multiple of 4: 2 pixels make 6 bytes and a stride of 8, 3
    // pixels make 9 bytes and a stride of 12.
    uint32_t stride = (width * 3 + 3) / 4 * 4;
    uint32_t imageBytes = stride * height;
    Bytes b = w.bytes();
    // The 62 is the size of everything written before the pixels: 18 bytes on this line and 44 on
    // the next. It serves both in the file size and as the offset of the pixels, so a change to
    // the header must change it too. A 2 x 2 picture comes to 62 + 16 = 78 bytes.
    b.text("BM").u32(62 + imageBytes).u16(0).u16(0).u32(62).zeros(4);
    b.u32(width).u32(height).zeros(4).u32(0).zeros(4).u32(imageBytes).zeros(20);
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t x = 0; x < width; ++x) b.u8(uint8_t(40 * x)).u8(uint8_t(90 * row)).u8(200);
        b.zeros(stride - width * 3);
    }
    return b;
}

Bytes imageList(const CmxWriter& w, const Bytes& pictureBytes) {
    Bytes info = w.bytes();
    info.text("0123");
    Bytes b = w.bytes();
    // The list size leaves out the word LIST and the size field itself. The 20 covers the 8 bytes
    // of "imaginfo", the info size, the word "data" and its size; with 4 bytes of info and a
    // 78-byte picture that is 102.
    b.text("LIST").u32(uint32_t(20 + info.size() + pictureBytes.size())).text("imaginfo");
    b.u32(uint32_t(info.size())).append(info);
    return b.text("data").u32(uint32_t(pictureBytes.size())).append(pictureBytes);
}

// A jump to offset `target` and, when given, the image list right after it.
Bytes jump(const CmxWriter& w, uint32_t target, const Bytes& list) {
    Bytes data = w.bytes();
    if (fixed(w)) {
        data.u32(target);
    } else {
        data.tag(1, w.bytes().u32(target)).end();
    }
    // The list goes after the finished instruction, so the instruction's own size does not cover
    // it. Code that walks a page by instruction sizes has to step over the list separately, as
    // handlerSeeds does.
    return w.instruction(111, data).append(list);
}

// The zero data is 24 bytes long in the fixed layout and 32 in the tagged one.
Bytes code9(const CmxWriter& w) {
    if (fixed(w)) return w.instruction(9, w.bytes().zeros(24));
    return w.instruction(9, w.bytes().tag(1, w.bytes().zeros(32)).end());
}

// ---- the files -------------------------------------------------------------------

const Attributes kFilledOutlined{3, 1, 1, 1};
// The mask is 2, so the fill type and colour given here are not written; the outline is the second
// one.
const Attributes kOutlinedOnly{2, 1, 1, 2};
// A fountain fill of colour 2 with outline 2.
const Attributes kFountain{3, 2, 2, 2};
const Attributes kFilledCmy{3, 1, 3, 1};
// The mask is 1, so the outline reference is not written.
const Attributes kFilledGrey{1, 1, 4, 1};
const Attributes kFilledDark{1, 1, 6, 1};

// The corners go round once without repeating the first point at the end; the last one has a kind
// byte of its own.
std::vector<CurvePoint> square() { return {{10, 10, 0x00}, {60, 10, 0x40}, {60, 60, 0x40}, {10, 60, 0x48}}; }

std::vector<CurvePoint> bezier() { return {{70, 10, 0x00}, {80, 40, 0x80}, {100, 40, 0x80}, {110, 10, 0xC0}}; }

// The order matters for the text and the image: scale, matrix and style precede the characters
// they apply to, and the placement stands directly before the jump with its picture. handlerSeeds
// cuts this page up again by instruction sizes, so it must stay a plain run of instructions, with
// the image list as the one exception.
Bytes page1(const CmxWriter& w) {
    Bytes p = w.bytes();
    p.append(layer(w)).append(group(w));
    p.append(polyCurve(w, kFilledOutlined, square()));
    p.append(polyCurve(w, kOutlinedOnly, bezier()));
    p.append(rectangle(w, kFountain, 140, 40, 40, 20, 90000000));
    p.append(ellipse(w, kFilledCmy, 200, 40, 30, 20, 0));
    p.append(textScale(w, 1.0));
    p.append(textMatrix(w, 1.0, 1.0, 10, 10));
    p.append(charStyle(w, kFilledDark, 2, 24, 0));
    p.append(characters(w, {{'A', 0, 80}, {'g', 20, 80}, {'y', 40, 80}}));
    p.append(charStyle(w, kFilledDark, 1, 18, 30000000));
    p.append(characters(w, {{'p', 70, 80}}));
    p.append(placement(w, 2, 2, 10.0, 10.0, 120.0, 70.0));
    // handlerSeeds builds this same 2 x 2 list again to learn its length, so the two have to
    // change together.
    p.append(jump(w, 0, imageList(w, picture(w, 2, 2))));
    p.append(code9(w)).append(w.instruction(20, w.bytes()));
    // Code 300 does not fit in one byte, so handlerSeeds leaves this instruction out.
    p.append(w.instruction(2, w.bytes().zeros(6))).append(w.instruction(300, w.bytes().zeros(2)));
    p.append(layer(w)).append(ellipse(w, kFilledGrey, 30, 120, 20, 20, 0));
    return p;
}

// The caller adds the pages and builds the file. The unit and factor change how the page's numbers
// are measured, not the numbers themselves.
CmxWriter writerWithTables(Layout layout, ByteOrder order, uint16_t unit = 0, double factor = 1.0 / 72.0) {
    CmxWriter w(layout, order, unit, factor);
    addRichTables(w);
    return w;
}

// One instruction kind on a page of its own, after the rich tables.
std::vector<uint8_t> single(Layout layout, ByteOrder order, const std::function<Bytes(const CmxWriter&)>& page) {
    // The page is passed as a function because its bytes depend on the layout and byte order of a
    // writer that exists only from here on.
    CmxWriter w = writerWithTables(layout, order);
    w.addPage(page(w));
    return w.build();
}

const char* layoutName(Layout l) { return l == Layout::Fixed ? "fixed" : "tagged"; }
const char* orderName(ByteOrder o) { return o == ByteOrder::Little ? "le" : "be"; }

}  // namespace

// The order is part of the handler seeds: handlerSeeds stores a format's index in this list as a
// byte, so reordering the list changes which format a stored seed means.
const std::vector<Format>& allFormats() {
    static const std::vector<Format> formats = {
        {Layout::Fixed, ByteOrder::Little, "FixedLittle"},
        {Layout::Fixed, ByteOrder::Big, "FixedBig"},
        {Layout::Tagged, ByteOrder::Little, "TaggedLittle"},
        {Layout::Tagged, ByteOrder::Big, "TaggedBig"},
    };
    return formats;
}

std::vector<uint8_t> richFile(Layout layout, ByteOrder order) {
    CmxWriter w = writerWithTables(layout, order);
    w.addPage(page1(w));
    // The second page has no layer instruction before its shape.
    w.addPage(rectangle(w, kFilledOutlined, 50, 50, 80, 40, 0));
    return w.build();
}

namespace {

using Page = std::function<Bytes(const CmxWriter&)>;

// The pages of the seed files that hold one instruction kind each.
const std::vector<std::pair<const char*, Page>>& seedPages() {
    // The names become the ends of file names in seedFiles and ledSeedFiles, so they must differ
    // from one another. The "jump" page aims at an offset far past the end of so small a file,
    // carries no image list and has a layer behind the jump.
    static const std::vector<std::pair<const char*, Page>> pages = {
        {"layer", [](const CmxWriter& w) { return layer(w).append(layer(w)); }},
        {"group", [](const CmxWriter& w) { return group(w).append(group(w)); }},
        {"polycurve", [](const CmxWriter& w) { return polyCurve(w, kFilledOutlined, square()); }},
        {"bezier", [](const CmxWriter& w) { return polyCurve(w, kOutlinedOnly, bezier()); }},
        {"rectangle", [](const CmxWriter& w) { return rectangle(w, kFountain, 40, 40, 30, 20, 0); }},
        {"rotated", [](const CmxWriter& w) { return rectangle(w, kFilledOutlined, 40, 40, 30, 20, 45000000); }},
        {"ellipse", [](const CmxWriter& w) { return ellipse(w, kFilledCmy, 40, 40, 30, 20, 20000000); }},
        {"text",
         [](const CmxWriter& w) {
             Bytes p = textScale(w, 2.0);
             p.append(textMatrix(w, 1.5, 1.0, 5, 5)).append(charStyle(w, kFilledOutlined, 1, 12, 0));
             return p.append(characters(w, {{'j', 0, 0}, {'q', 10, 0}}));
         }},
        {"image",
         [](const CmxWriter& w) {
             // Three pixels to a row give 9 bytes and 3 of padding, and the placement states the
             // same 3 x 2 size.
             Bytes p = placement(w, 3, 2, 4.0, 4.0, 0.0, 0.0);
             return p.append(jump(w, 0, imageList(w, picture(w, 3, 2))));
         }},
        {"jump", [](const CmxWriter& w) { return jump(w, 0x7fff0000, w.bytes()).append(layer(w)); }},
        {"codes",
         [](const CmxWriter& w) {
             Bytes p = code9(w);
             return p.append(w.instruction(20, w.bytes())).append(w.instruction(17, w.bytes().zeros(4)));
         }},
        {"greyfill", [](const CmxWriter& w) { return ellipse(w, kFilledGrey, 10, 10, 8, 8, 0); }},
    };
    return pages;
}

}  // namespace

// The prefix, such as "fixed-le-", keeps the names of the four formats apart.
std::vector<NamedFile> seedFiles() {
    const auto& pages = seedPages();

    std::vector<NamedFile> files;
    for (const Format& f : allFormats()) {
        std::string prefix = std::string(layoutName(f.layout)) + "-" + orderName(f.order) + "-";
        std::vector<uint8_t> rich = richFile(f.layout, f.order);
        files.push_back({prefix + "rich", rich});
        for (const auto& [name, page] : pages) files.push_back({prefix + name, single(f.layout, f.order, page)});

        // Every colour model alone, referenced by a fill.
        const std::vector<Colour> models = {
            {0, {1, 2, 3, 4}}, {1, {1, 2, 3, 4}}, {2, {20, 40, 60, 10}}, {3, {1, 2, 3, 4}},
            {4, {0, 100, 0}},  {5, {10, 20, 30}}, {6, {1, 2, 3, 4}},     {7, {}},
            {8, {50}},         {9, {50}},         {10, {1, 2, 3, 4}},    {11, {1, 2, 3, 4}},
            {12, {}},          {255, {}},
        };
        for (size_t i = 0; i < models.size(); ++i) {
            const Colour& c = models[i];
            CmxWriter w(f.layout, f.order);
            // The model under test is record 1, the one the fill refers to; the RGB record after
            // it is not referred to by the page.
            w.addTable(21, "rclr", colourTableData(w, {c, {5, {1, 2, 3}}}));
            w.addPage(ellipse(w, Attributes{1, 1, 1, 0}, 10, 10, 8, 8, 0));
            files.push_back({prefix + "colour-model-" + std::to_string(c.model), w.build()});
        }

        // The metric unit.
        {
            // The page has the same numbers as the rich one, so the two files differ in unit and
            // factor, apart from the rich file's second page.
            CmxWriter w = writerWithTables(f.layout, f.order, 35, 0.0001);
            w.addPage(page1(w));
            files.push_back({prefix + "metric", w.build()});
        }

        // Three pages.
        {
            CmxWriter w = writerWithTables(f.layout, f.order);
            for (int i = 0; i < 3; ++i) w.addPage(ellipse(w, kFilledOutlined, 10 * i, 10, 8, 8, 0));
            files.push_back({prefix + "pages", w.build()});
        }

        // The rich file cut short at a few places.
        for (size_t cut : {size_t(199), size_t(260), rich.size() / 2, rich.size() - 40}) {
            // The first two cuts are fixed sizes, so one that would not shorten the file is
            // skipped.
            if (cut >= rich.size()) continue;
            files.push_back({prefix + "cut-" + std::to_string(cut),
                             std::vector<uint8_t>(rich.begin(), rich.begin() + std::ptrdiff_t(cut))});
        }
    }
    return files;
}

// The same pages as in seedFiles, for one format, but pushed back by filler so that their
// instructions start at least `lead` bytes into the page.
std::vector<NamedFile> ledSeedFiles(size_t lead, const Format& f) {
    std::vector<NamedFile> files;
    {
        // The returned function holds copies of the page and the length, because the page passed
        // in may be a temporary that is gone before the call.
        auto led = [lead](const Page& page) {
            return [lead, page](const CmxWriter& w) {
                Bytes b = w.bytes();
                // The filler is instruction 20 with 0, 1, 2 and so on up to 250 zero bytes, then
                // from 0 again. With a 4-byte header the first three take 4, 5 and 6 bytes, so a
                // lead of 10 puts the page at 15. A lead of 0 adds nothing.
                for (int i = 0; b.size() < lead; ++i) b.append(w.instruction(20, w.bytes().zeros(size_t(i % 251))));
                return b.append(page(w));
            };
        };
        std::string prefix = std::string(layoutName(f.layout)) + "-" + orderName(f.order) + "-";
        {
            CmxWriter w = writerWithTables(f.layout, f.order);
            // This holds page1 alone, without the second page that richFile adds.
            w.addPage(led(page1)(w));
            files.push_back({prefix + "rich", w.build()});
        }
        for (const auto& [name, page] : seedPages())
            files.push_back({prefix + name, single(f.layout, f.order, led(page))});
    }
    return files;
}

std::vector<NamedFile> handlerSeeds() {
    std::vector<NamedFile> seeds;
    const std::vector<Format>& formats = allFormats();
    for (size_t f = 0; f < formats.size(); ++f) {
        CmxWriter w(formats[f].layout, formats[f].order);
        std::string prefix = std::string("handler-") + formats[f].name + "-";
        auto add = [&](const std::string& name, uint8_t selector, uint16_t reference, const Bytes& data) {
            // A seed is the selector, the format's index and the reference with its low byte
            // first, then the data. The reference keeps that order for big-endian formats too:
            // table 21 with reference 6 in format 1 starts 21, 1, 6, 0.
            std::vector<uint8_t> bytes = {selector, uint8_t(f), uint8_t(reference), uint8_t(reference >> 8)};
            bytes.insert(bytes.end(), data.data().begin(), data.data().end());
            seeds.push_back({prefix + name, std::move(bytes)});
        };

        // Each instruction of the rich page, split at the instruction sizes.
        Bytes page = page1(w);
        // This refers to the bytes held by `page`, which must therefore stay alive and unchanged
        // during the walk.
        const std::vector<uint8_t>& b = page.data();
        bool big = w.order() == ByteOrder::Big;
        // The size and code are stored in the writer's byte order, so they are put together by
        // hand in that order.
        auto i16At = [&](size_t pos) { return int16_t(big ? (b[pos] << 8) | b[pos + 1] : b[pos] | (b[pos + 1] << 8)); };
        size_t p = 0;
        int n = 0;
        while (p + 4 <= b.size()) {
            int16_t size = i16At(p);
            int16_t code = i16At(p + 2);
            // The size includes the 4 bytes of size and code. A smaller one would stall the walk,
            // and one past the end would read outside the page.
            if (size < 4 || p + size_t(size) > b.size()) break;
            Bytes data = w.bytes();
            data.raw(
                std::vector<uint8_t>(b.begin() + std::ptrdiff_t(p + 4), b.begin() + std::ptrdiff_t(p + size_t(size))));
            size_t next = p + size_t(size);
            if (code == 111) {
                // The image list after the jump, up to the next instruction.
                Bytes list = imageList(w, picture(w, 2, 2));
                // The selector 111 is given the image list rather than the jump's own data. The
                // list's length is added to the step, or the letters of LIST would be read as the
                // next size.
                add("image-list", 111, 0, list);
                next += list.size();
            } else if (code >= 0 && code < 256) {
                // The running number keeps names apart when a code occurs more than once, as 85
                // and 65 do. The range check before it is needed because the selector is one byte.
                add(std::to_string(n) + "-code-" + std::to_string(code), uint8_t(code), 0, data);
            }
            p = next;
            ++n;
        }

        // Each table, for a few references.
        const std::vector<std::pair<uint8_t, Bytes>> tables = {
            {21, colourTableData(w, richColours())},
            {16, lineStyleTableData(w, {1, 4})},
            {19, penTableData(w, {{2, 100, 1}, {5, 150, 2}})},
            {15, outlineTableData(w, {{1, 2, 1}, {2, 6, 2}})},
            {7, fontTableData(w, {{"Liberation Serif", 0x4000000}, {"DejaVu Sans", 0x100000 | 0x20}})},
        };
        for (const auto& [type, data] : tables) {
            // Reference 6 is the last record of the colour table but lies past the end of the
            // others, which hold two records each.
            for (uint16_t reference : std::initializer_list<uint16_t>{1, 2, 6}) {
                add("table-" + std::to_string(type) + "-" + std::to_string(reference), type, reference, data);
            }
        }
    }
    return seeds;
}

namespace {

// A fixed outline table of `outlines` records (1, 1, 1), and a page of one
// outlined poly-curve per reference. With `ownTables` the line styles,
// colours and pens are tiny tables of their own; without, they lead back
// into the outline table's chunk.
std::vector<uint8_t> outlineChain(uint16_t outlines, const std::vector<uint16_t>& references, bool ownTables) {
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    Bytes table = w.bytes().u16(outlines);
    // Each record is 12 bytes and refers to the first line style, colour and pen, whichever tables
    // those turn out to be in.
    for (int i = 0; i < outlines; ++i) table.u16(1).u16(0).u16(1).u16(0).u16(1).u16(0);
    uint32_t offset = w.addTable(15, "rotl", table);
    if (ownTables) {
        // One record in each table is enough, because the outlines refer to record 1 throughout.
        // The pen is of kind 1, so it has none of the 48 extra bytes.
        w.addTable(16, "rott", w.bytes().u16(1).u8(1).u8(0));
        w.addTable(21, "rclr", w.bytes().u16(1).u8(5).u8(0).u8(1).u8(2).u8(3));
        w.addTable(19, "rpen", w.bytes().u16(1).u16(1).i16(100).zeros(4).u16(1));
    } else {
        // The three types get index entries with the outline table's own offset, so a reference
        // from an outline leads to the bytes it came from.
        for (uint16_t type : std::initializer_list<uint16_t>{16, 21, 19}) w.addIndexEntry(type, offset);
    }
    Bytes page = w.bytes();
    // Mask 2 with an outline reference and a count of zero points: the instruction has no
    // geometry, which leaves the lookup as its main work.
    for (uint16_t reference : references) page.append(w.instruction(67, w.bytes().u8(2).u16(reference).i16(0)));
    w.addPage(page);
    return w.build();
}

// Filled poly-curves, one per reference, of a fixed colour table of 30000
// records that set no colour: the walk to colour n passes every record before it.
std::vector<uint8_t> colourWalks(const std::vector<uint16_t>& references) {
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    Bytes colours = w.bytes().u16(30000);
    // A record of model 7 is two bytes with no values, so the table is 2 + 30000 * 2 = 60002
    // bytes.
    for (int i = 0; i < 30000; ++i) colours.u8(7).u8(0);
    w.addTable(21, "rclr", colours);
    Bytes page = w.bytes();
    for (uint16_t reference : references) {
        page.append(w.instruction(67, w.bytes().u8(1).u16(1).u16(reference).u16(0).i16(0)));
    }
    w.addPage(page);
    return w.build();
}

std::vector<uint16_t> repeated(uint16_t reference, int count) {
    return std::vector<uint16_t>(size_t(count), reference);
}

// `count` references counting down from `first`: none of them twice.
std::vector<uint16_t> distinct(uint16_t first, int count) {
    // With first 30000 and count 3000 the references run from 30000 down to 27001. The count must
    // not exceed `first`, or the numbers reach 0 and wrap round.
    std::vector<uint16_t> references;
    for (int i = 0; i < count; ++i) references.push_back(uint16_t(first - i));
    return references;
}

// `count` references counting up from `first`: each walk goes further up
// the table than any before it.
std::vector<uint16_t> ascending(uint16_t first, int count) {
    // With first 27001 and count 3000 the last reference is 30000, the size of the tables this is
    // used with.
    std::vector<uint16_t> references;
    for (int i = 0; i < count; ++i) references.push_back(uint16_t(first + i));
    return references;
}

}  // namespace

// Poly-curves in the tagged layout, one per reference, each with a fill
// (type 21) or an outline (type 15) reference into a table of that type made
// of nothing but 32000 stepped-over bytes: every walk passes all of them.
std::vector<uint8_t> taggedWalks(uint16_t type, const std::vector<uint16_t>& references) {
    CmxWriter w(Layout::Tagged, ByteOrder::Little);
    // The count says one record, whatever references the poly-curves make.
    w.addTable(type, type == 21 ? "rclr" : "rotl", w.bytes().u16(1).zeros(32000));
    Bytes page = w.bytes();
    for (uint16_t reference : references) {
        Bytes attributes = w.bytes();
        // These are the attribute bytes that attributes() would give for a solid fill or an
        // outline, with the colour 5 bytes into its tag. A type other than 21 is treated as an
        // outline.
        if (type == 21) {
            attributes.u8(1).tag(1, w.bytes().u16(1).zeros(3).u16(reference)).end();
        } else {
            attributes.u8(2).tag(1, w.bytes().u16(reference)).end();
        }
        page.append(w.instruction(67, w.bytes().tag(1, attributes).tag(2, w.bytes().i16(0)).end()));
    }
    w.addPage(page);
    return w.build();
}

std::vector<NamedFile> referenceHeavyFiles() {
    std::vector<NamedFile> files;
    // In the names, 200x10 means 200 outlines and 10 references. The repeated references name the
    // last record, the farthest one from the start of the table.
    for (bool own : {false, true}) {
        const std::string kind = own ? "own-tables-" : "one-chunk-";
        files.push_back({kind + "5x10", outlineChain(5, repeated(5, 10), own)});
        files.push_back({kind + "200x10", outlineChain(200, repeated(200, 10), own)});
        files.push_back({kind + "2000x4000", outlineChain(2000, repeated(2000, 4000), own)});
        files.push_back({kind + "distinct-outlines", outlineChain(30000, distinct(30000, 3000), own)});
        files.push_back({kind + "upward-outlines", outlineChain(30000, ascending(27001, 3000), own)});
    }
    // Walked from the front for each of the 4000 references, the 30000 records come to 120 million
    // steps.
    files.push_back({"colours-30000x4000", colourWalks(repeated(30000, 4000))});
    files.push_back({"distinct-colours", colourWalks(distinct(30000, 3000))});
    files.push_back({"upward-colours", colourWalks(ascending(27001, 3000))});
    return files;
}

std::vector<NamedFile> workLimitFiles() {
    // Each file asks for 8000 different records, 8000 down to 1. At 32000 bytes a walk that is 256
    // million bytes, and no reference repeats, so remembering earlier results does not shorten it.
    return {
        {"tagged-distinct-colours", taggedWalks(21, distinct(8000, 8000))},
        {"tagged-distinct-outlines", taggedWalks(15, distinct(8000, 8000))},
    };
}

// The same kind of file with 300 walks, about 9.6 million bytes, for references 3000 down to 2701.
std::vector<uint8_t> fewTaggedWalks() { return taggedWalks(21, distinct(3000, 300)); }

namespace {

// The attribute lets the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it after the parameters of a definition.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void appendf(std::string& out, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // A piece longer than 511 characters is cut to fit the buffer. The limit applies to one call,
    // not to the whole string, so long point lists are appended point by point.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out += buffer;
}

}  // namespace

// The result is one line of text without a newline, so that items can be compared as strings.
// Numbers use %.17g, which is enough digits to tell any two different doubles apart.
std::string summarizeItem(const omb::Item& item, bool rasterRows) {
    std::string out;
    appendf(out, "item %d layer %d type %u name '%s'", int(item.kind), item.layer, item.type, item.name.c_str());
    for (size_t i = 0; i < item.points.size(); ++i) {
        // A point without an entry in pointTypes is written with type -1, which keeps a short type
        // list visible in the text.
        appendf(out, " (%.17g %.17g %d)", item.points[i].x, item.points[i].y,
                i < item.pointTypes.size() ? int(item.pointTypes[i]) : -1);
    }
    appendf(out, " radii %.17g %.17g", item.radii.x, item.radii.y);
    appendf(out, " pen %u %d %d %06x", item.pen.style, item.pen.aspectWidth, item.pen.width, item.pen.color);
    appendf(out, " brush %u %u %06x %u", item.brush.kind, item.brush.style, item.brush.color, item.brush.flag);
    // Rotation, text, raster and exact pen widths are written only for items that have them, so
    // their presence is itself part of the comparison.
    if (item.rotated) {
        appendf(out, " rotated %.17g centre %d %.17g %.17g", item.rotation, int(item.hasCentre), item.centre.x,
                item.centre.y);
    }
    if (item.kind == omb::ItemKind::Text) {
        appendf(out, " text '%s' %.17g font '%s' %d %d %d %d %d metrics %d %d", item.text.c_str(), item.textHeight,
                item.font.face.c_str(), item.font.height, item.font.weight, int(item.font.italic),
                int(item.font.underline), int(item.font.strikeOut), item.metrics.height, item.metrics.descent);
    }
    if (item.kind == omb::ItemKind::Raster) {
        const omb::Raster& r = item.raster;
        appendf(out, " raster %d %d %d %d %d %d", r.width, r.height, r.recordBits, r.bits, r.bytesPerRow, r.imageBytes);
        // Without rasterRows the picture's dimensions are still listed, but not the number of rows
        // or the checksum of the pixels. This allows comparing drawings whose pixel data may
        // differ.
        if (rasterRows) {
            uint32_t crc = uint32_t(crc32(0L, r.pixels.data(), uInt(r.pixels.size())));
            appendf(out, " rows %d %08x", r.rows, crc);
        }
    }
    if (item.pen.exact) appendf(out, " exact %.17g %.17g", item.pen.widthPoints, item.pen.aspectWidthPoints);
    return out;
}

// The layers come first, then one line with the active layer and group count, then one line per
// item in drawing order, so a change in order shows up as a difference.
std::string summarize(const omb::Drawing& drawing, bool rasterRows) {
    std::string out;
    for (const omb::Layer& l : drawing.layers) appendf(out, "layer %s %u\n", l.name.c_str(), l.flag);
    appendf(out, "active %d groups %d\n", drawing.activeLayer, drawing.groups);
    for (const omb::Item& item : drawing.items) out += summarizeItem(item, rasterRows) + '\n';
    return out;
}

}  // namespace cmxtest
