// SPDX-License-Identifier: MIT
#include "bench/star_drawing.h"

#include "support/tables_session.h"

namespace cmxbench {

namespace {

using cmxtest::Bytes;
using cmxtest::CmxWriter;
using cmxtest::Layout;

// Builds the file in memory: the tables first, then one poly-curve instruction per star, appended
// to a single page that the writer turns into bytes. The stars name table entries by 1-based
// number, so tables and instructions must agree. The layout decides the framing: values simply
// follow each other in fixed, and sit inside tags in tagged.
constexpr int16_t kPolyCurve = 67;

void addTables(CmxWriter& w, int colours) {
    std::vector<cmxtest::ColourRecord> records;
    for (int n = 1; n <= colours; ++n) {
        const StarColour c = tableColour(n);
        records.push_back({5, {c.red, c.green, c.blue}});
    }
    w.addTable(21, "rclr", cmxtest::colourTable(w, records));
    w.addTable(16, "rdot", cmxtest::lineStyleTable(w, {1}));
    w.addTable(19, "rpen", cmxtest::penTable(w, {{int32_t(kStarPenWidth), 100}}));
    w.addTable(15, "rott", cmxtest::outlineTable(w, {{1, uint16_t(colours), 1}}));
}

// A closed star: a move to the first tip, then lines round its ten corners,
// the last one closing the figure.
Bytes starInstruction(const CmxWriter& w, const Star& star) {
    const bool fixed = w.layout() == Layout::Fixed;
    Bytes attributes = w.bytes();
    attributes.u8(1 | 2);
    if (fixed) {
        attributes.u16(1).u16(star.colour).u16(0).u16(1);
    } else {
        attributes.tag(1, w.bytes().u16(1).zeros(3).u16(star.colour)).end();
        attributes.tag(1, w.bytes().u16(1)).end();
    }
    Bytes points = w.bytes();
    points.i16(int16_t(star.corners.size()));
    for (const auto& [x, y] : star.corners) {
        if (fixed) {
            // Fixed coordinates have 16 bits. The narrowing loses nothing, as no star reaches
            // beyond 50 * 19 + 25 + 21 + 22 = 1018.
            points.i16(int16_t(x)).i16(int16_t(y));
        } else {
            points.i32(x).i32(y);
        }
    }
    // The node bytes follow all the coordinates, one per corner in the same order: one move, eight
    // lines and the closing line make the ten counted above.
    points.u8(0x00);
    for (size_t i = 1; i + 1 < star.corners.size(); ++i) points.u8(0x40);
    points.u8(0x48);
    Bytes data = w.bytes();
    if (fixed) {
        data.append(attributes).append(points);
    } else {
        data.tag(1, attributes).tag(2, points).end();
    }
    return w.instruction(kPolyCurve, data);
}

}  // namespace

std::vector<uint8_t> starDrawing(int count, int colours, Layout layout) {
    CmxWriter w(layout, cmxtest::ByteOrder::Little);
    addTables(w, colours);
    Bytes page = w.bytes();
    for (int i = 0; i < count; ++i) page.append(starInstruction(w, starAt(i, colours)));
    w.addPage(page);
    return w.build();
}

}  // namespace cmxbench
