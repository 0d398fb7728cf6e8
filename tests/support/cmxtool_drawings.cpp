// SPDX-License-Identifier: MIT
#include "support/cmxtool_drawings.h"

#include <algorithm>
#include <regex>

#include "support/tables_session.h"

namespace cmxtest {

namespace {

constexpr int16_t kLayer = 11;
constexpr int16_t kEllipse = 66;
constexpr int16_t kRectangle = 68;

// Colour 1 is the outline's; colours 2 to 4 are the fills.
const std::vector<ColourRecord> kColours = {
    {5, {0x1B, 0x19, 0x18}}, {5, {0xE3, 0x00, 0x16}}, {5, {0x00, 0x96, 0x3C}}, {5, {0x1E, 0x3C, 0xC8}}};

bool fixed(const CmxWriter& w) { return w.layout() == Layout::Fixed; }

// Fill with colour `fillColour` and outline 1.
Bytes attributes(const CmxWriter& w, uint16_t fillColour) {
    Bytes b = w.bytes();
    // Bit 1 announces a fill and bit 2 an outline. The parts that follow must match these bits and
    // stand in this order.
    b.u8(1 | 2);
    // Three fields for the fill, with the colour in the middle, then the outline's number.
    if (fixed(w)) return b.u16(1).u16(fillColour).u16(0).u16(1);
    // In the tagged layout fill and outline are separate tag lists, each with tag 1 and its own
    // end tag.
    b.tag(1, w.bytes().u16(1).zeros(3).u16(fillColour)).end();
    b.tag(1, w.bytes().u16(1)).end();
    return b;
}

Bytes rectangle(const CmxWriter& w, const PlannedShape& s) {
    Bytes data = w.bytes();
    // Fills 0 to 2 become colours 2 to 4, because colour numbers start at 1 and colour 1 belongs
    // to the outline.
    Bytes style = attributes(w, uint16_t(2 + s.fill));
    if (fixed(w)) {
        data.append(style).i16(int16_t(s.x)).i16(int16_t(s.y)).i16(int16_t(s.width)).i16(int16_t(s.height)).zeros(3);
    } else {
        Bytes g = w.bytes();
        // The i32 between the zeros is the rotation, the field taggedRectangle() sets; the
        // geometry comes to 40 bytes.
        g.i32(s.x).i32(s.y).i32(s.width).i32(s.height).zeros(4).i32(0).zeros(16);
        data.tag(1, style).tag(2, g).end();
    }
    return w.instruction(kRectangle, data);
}

Bytes ellipse(const CmxWriter& w, const PlannedShape& s) {
    Bytes data = w.bytes();
    Bytes style = attributes(w, uint16_t(2 + s.fill));
    if (fixed(w)) {
        // Same fields as the fixed rectangle, but with 5 zero bytes at the end instead of 3.
        data.append(style).i16(int16_t(s.x)).i16(int16_t(s.y)).i16(int16_t(s.width)).i16(int16_t(s.height)).zeros(5);
    } else {
        Bytes g = w.bytes();
        // 45 bytes of geometry against the rectangle's 40, so the two zero runs are not
        // interchangeable.
        g.i32(s.x).i32(s.y).i32(s.width).i32(s.height).zeros(8).i32(0).zeros(17);
        data.tag(1, style).tag(2, g).end();
    }
    return w.instruction(kEllipse, data);
}

// A closed triangle: move, line, line and close.
Bytes triangle(const CmxWriter& w, const PlannedShape& s) {
    // The halves are integer divisions: at x 100 a width of 21 gives corners at 90 and 110, so the
    // triangle is 20 wide. The last type, 0x48, is a line (0x40) that also closes the path (0x08).
    return w.polyCurve(attributes(w, uint16_t(2 + s.fill)), {{s.x - s.width / 2, s.y - s.height / 2, 0x00},
                                                             {s.x + s.width / 2, s.y - s.height / 2, 0x40},
                                                             {s.x, s.y + s.height / 2, 0x48}});
}

}  // namespace

// Indexed by PlannedShape::fill, these are colours 2 to 4 of kColours as hex text; a change to one
// list needs the same change in the other.
const char* const kDrawingFills[3] = {"#e30016", "#00963c", "#1e3cc8"};

// generatedDrawingWith() draws from this same plan, so a test that passes the same seed and page
// learns which shapes the file holds.
std::vector<PlannedShape> plannedShapes(unsigned seed, int page) {
    // A small linear congruential sequence: the same seed gives the same drawing.
    uint32_t state = seed * 2654435761u + uint32_t(page) * 40503u + 12345u;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        // The lowest bits of such a sequence repeat after few steps, so they are dropped before
        // the remainder is taken. The result runs from 0 to range - 1; range must not be 0.
        return int32_t((state >> 8) % range);
    };
    std::vector<PlannedShape> shapes;
    // Two to five shapes.
    int count = 2 + next(4);
    for (int i = 0; i < count; ++i) {
        PlannedShape s;
        // Each field takes the next number of the sequence, so adding, removing or reordering
        // these calls changes the drawings of existing seeds.
        s.kind = ShapeKind(next(3));
        // x stays within 40 to 359, y within 40 to 259 and the sizes within 20 to 99, well inside
        // the fixed layout's 16-bit fields.
        s.x = 40 + next(320);
        s.y = 40 + next(220);
        s.width = 20 + next(80);
        s.height = 20 + next(80);
        s.fill = next(3);
        shapes.push_back(s);
    }
    return shapes;
}

std::vector<uint8_t> generatedDrawing(Layout layout, ByteOrder order, unsigned seed, int pages) {
    CmxWriter w(layout, order);
    return generatedDrawingWith(w, seed, pages);
}

// Adds to the writer it is given, so a caller can set header knobs or add chunks beforehand. The
// tables and pages stay in the writer: a second call would add them again.
std::vector<uint8_t> generatedDrawingWith(CmxWriter& w, unsigned seed, int pages) {
    w.addTable(21, "rclr", colourTable(w, kColours));
    w.addTable(16, "rdot", lineStyleTable(w, {1}));
    w.addTable(19, "rpen", penTable(w, {{2, 100}}));
    // The one outline record here is the outline 1 that attributes() names.
    w.addTable(15, "rott", outlineTable(w, {{1, 1, 1}}));
    // Pages count from 1, and plannedShapes() must be asked with the same number to get the same
    // shapes.
    for (int page = 1; page <= pages; ++page) {
        Bytes instructions = w.bytes();
        instructions.append(w.instruction(kLayer, w.bytes().zeros(fixed(w) ? 20 : 0)));
        for (const PlannedShape& s : plannedShapes(seed, page)) {
            switch (s.kind) {
                case ShapeKind::Rectangle:
                    instructions.append(rectangle(w, s));
                    break;
                case ShapeKind::Ellipse:
                    instructions.append(ellipse(w, s));
                    break;
                case ShapeKind::Triangle:
                    instructions.append(triangle(w, s));
                    break;
            }
        }
        w.addPage(instructions);
    }
    return w.build();
}

std::vector<uint8_t> crowdedDrawing(uint32_t count) {
    // Neither fill nor outline: no table is read, so any count stays within
    // what one request may read of its tables.
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    Bytes instructions = w.bytes();
    instructions.append(w.instruction(kLayer, w.bytes().zeros(20)));
    for (uint32_t i = 0; i < count; ++i) {
        // A grid of 1000 per row, 30 units apart: shape 2500 stands at x 15000, y 60. The largest
        // coordinate is 29970, which fits 16 bits; after a million shapes the positions repeat.
        int16_t x = int16_t(i % 1000 * 30), y = int16_t(i / 1000 % 1000 * 30);
        instructions.append(w.instruction(kRectangle, w.bytes().u8(0).i16(x).i16(y).i16(20).i16(20).zeros(3)));
    }
    w.addPage(instructions);
    return w.build();
}

namespace {

// A tagged rectangle, unfilled or filled with colour 1, turned by `rotation`.
Bytes taggedRectangle(const CmxWriter& w, bool filled, int32_t x, int32_t rotation) {
    Bytes attributes = w.bytes();
    attributes.u8(filled ? 1 : 0);
    // An unfilled rectangle has just the flag byte, with neither tag nor end tag after it.
    if (filled) attributes.tag(1, w.bytes().u16(1).zeros(3).u16(1)).end();
    Bytes geometry = w.bytes();
    geometry.i32(x).i32(0).i32(20).i32(10).i32(0).i32(rotation).zeros(16);
    return w.instruction(68, w.bytes().tag(1, attributes).tag(2, geometry).end());
}

Bytes fixedRectangle(const CmxWriter& w, bool filled, int16_t x) {
    Bytes r = w.bytes();
    r.u8(filled ? 1 : 0);
    if (filled) r.u16(1).u16(1).u16(0);
    // These 11 bytes are as long as the four fields and three zeros that rectangle() writes.
    r.i16(x).i16(0).i16(20).i16(10).i16(0).u8(0);
    return w.instruction(68, r);
}

}  // namespace

std::vector<uint8_t> drawingFailingPartWay(Layout layout) {
    CmxWriter w(layout, ByteOrder::Little);
    // The index names a colour table far past the end of this small file. Unfilled rectangles do
    // not need it; the filled one, third of four, does, so there are shapes both before and after
    // the one that asks for it.
    w.addIndexEntry(21, 0x00F00000);
    Bytes page = w.bytes();
    if (layout == Layout::Tagged) {
        Bytes fields = w.bytes();
        fields.u16(0).u16(0).u32(0).u32(0).text("Layer 1").u8(0);
        page.append(w.instruction(11, w.bytes().tag(1, fields).end()));
        // The x values 10, 40, 70 and 100 tell the four rectangles apart; in the tagged file the
        // second is also turned.
        page.append(taggedRectangle(w, false, 10, 0)).append(taggedRectangle(w, false, 40, 30000000));
        page.append(taggedRectangle(w, true, 70, 0)).append(taggedRectangle(w, false, 100, 0));
    } else {
        page.append(w.instruction(11, w.bytes().zeros(20)));
        page.append(fixedRectangle(w, false, 10)).append(fixedRectangle(w, false, 40));
        page.append(fixedRectangle(w, true, 70)).append(fixedRectangle(w, false, 100));
    }
    w.addPage(page);
    return w.build();
}

std::vector<uint8_t> drawingWithAMissingTable() {
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    // The same out-of-reach colour table as in drawingFailingPartWay(), but here the page's only
    // shape asks for it.
    w.addIndexEntry(21, 0x00F00000);
    Bytes fill = w.bytes();
    fill.u8(1).u16(1).u16(1).u16(0);
    Bytes rect = w.bytes();
    rect.append(fill).i16(10).i16(10).i16(5).i16(5).zeros(3);
    w.addPage(w.bytes().append(w.instruction(11, w.bytes().zeros(20))).append(w.instruction(68, rect)));
    return w.build();
}

std::vector<uint8_t> drawingWithNamedLayers(Layout layout, ByteOrder order, const std::vector<std::string>& names) {
    CmxWriter w(layout, order);
    Bytes page = w.bytes();
    int32_t x = 0;
    for (const std::string& name : names) {
        Bytes record = w.bytes();
        // The name's length in bytes stands before its characters, which have no terminator; an
        // empty name is just a length of 0.
        record.u16(1).u16(1).u32(0).u32(3).u16(uint16_t(name.size())).text(name);
        Bytes rect = w.bytes();
        if (layout == Layout::Fixed) {
            page.append(w.instruction(11, record));
            rect.u8(0).i16(int16_t(x)).i16(0).i16(10).i16(10).zeros(3);
        } else {
            page.append(w.instruction(11, w.bytes().tag(1, record).end()));
            // The 24 zero bytes complete the 40-byte geometry that rectangle() writes field by
            // field.
            rect.tag(1, w.bytes().u8(0)).tag(2, w.bytes().i32(x).i32(0).i32(10).i32(10).zeros(24)).end();
        }
        page.append(w.instruction(68, rect));
        // Steps of 20 keep the rectangles, 10 wide, apart, so each layer has a shape at a place of
        // its own.
        x += 20;
    }
    w.addPage(page);
    return w.build();
}

std::vector<uint8_t> repeatedDrawing(Repeated what, uint32_t count) {
    constexpr int16_t kGroup = 219, kCharacters = 65;
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    auto rectangle = [&w](uint32_t i) {
        int16_t x = int16_t(i % 1000 * 30), y = int16_t(i / 1000 % 1000 * 30);
        return w.instruction(kRectangle, w.bytes().u8(0).i16(x).i16(y).i16(20).i16(20).zeros(3));
    };
    Bytes page = w.bytes();
    if (what == Repeated::Characters) {
        // Runs of 4000 characters: an instruction's size is a 16-bit value.
        page.append(rectangle(0));
        for (uint32_t done = 0; done < count;) {
            // 4000 characters at 6 bytes each, plus the count and the instruction's 4 bytes, make
            // 24006, within the signed 16-bit size. A count of 9000 gives runs of 4000, 4000 and
            // 1000.
            uint32_t run = std::min<uint32_t>(4000, count - done);
            Bytes data = w.bytes();
            data.i16(int16_t(run));
            // The codes of the whole run come first, then their positions. Counting from `done`
            // carries the alphabet and the grid on across runs.
            for (uint32_t j = 0; j < run; ++j) data.u16(uint16_t('a' + (done + j) % 26));
            for (uint32_t j = 0; j < run; ++j) {
                uint32_t i = done + j;
                data.i16(int16_t(i % 1000 * 10)).i16(int16_t(i / 1000 % 1000 * 20));
            }
            page.append(w.instruction(kCharacters, data));
            done += run;
        }
        w.addPage(page);
        return w.build();
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (what == Repeated::Layers) page.append(w.instruction(kLayer, w.bytes().zeros(20)));
        if (what == Repeated::Groups) page.append(w.instruction(kGroup, w.bytes().zeros(49)));
        page.append(rectangle(i));
        if (what == Repeated::Pages) {
            w.addPage(page);
            // Without a fresh start each page would repeat the shapes of the pages before it.
            page = w.bytes();
        }
    }
    // With Repeated::Pages the loop has already added the pages, and this would append an empty
    // one.
    if (what != Repeated::Pages) w.addPage(page);
    return w.build();
}

std::vector<uint8_t> unpaintedRectangle(int32_t width, int32_t height) {
    // Unit 0 with 1/72 gives one point per unit, so 1/14400 gives 0.005: a width of 14400 is 72
    // points. The tagged layout's 32-bit fields leave room for large sizes.
    CmxWriter w(Layout::Tagged, ByteOrder::Little, 0, 1.0 / 14400.0);
    Bytes geometry = w.bytes();
    geometry.i32(0).i32(0).i32(width).i32(height).zeros(4).i32(0).zeros(16);
    w.addPage(w.bytes().append(w.instruction(68, w.bytes().tag(1, w.bytes().u8(0)).tag(2, geometry).end())));
    return w.build();
}

std::pair<double, double> vectorPageSize(const std::string& document) {
    static const std::regex svg(R"re(<svg[^>]* width="([0-9.]+)pt" height="([0-9.]+)pt")re");
    static const std::regex pdf(R"re(/MediaBox \[ 0 0 ([0-9.]+) ([0-9.]+) \])re");
    std::smatch m;
    // Takes the first match, so in a PDF with several boxes the first one counts.
    if (std::regex_search(document, m, svg) || std::regex_search(document, m, pdf))
        return {std::stod(m[1].str()), std::stod(m[2].str())};
    // Negative sizes mean that none was found; the patterns accept no minus sign, so a real size
    // cannot look like this.
    return {-1.0, -1.0};
}

}  // namespace cmxtest
