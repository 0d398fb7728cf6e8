// SPDX-License-Identifier: MIT
#include "support/text_support.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace cmxtest {

// Builds font tables and whole text drawings byte by byte, and works out from a font file what its
// screen metrics should be. On the writing side, fontTable() joins the records of fontRecord(),
// textDrawing() puts that table and a page of runs into a CmxWriter, and typingDrawing() feeds it
// a fixed set of runs. On the measuring side, the path from fontFileOf() goes to
// readFontFileMetrics(), whose result screenMetrics() scales to a height.
Bytes fontRecord(Layout layout, ByteOrder order, const FontEntry& font) {
    Bytes fields(order);
    fields.u16(font.nameLength.value_or(uint16_t(font.name.size()))).text(font.name).u32(font.style);
    Bytes b(order);
    if (layout == Layout::Fixed) {
        b.append(fields).zeros(10);
    } else {
        b.tag(1, fields);
    }
    return b;
}

Bytes fontTable(Layout layout, ByteOrder order, const std::vector<FontEntry>& fonts) {
    Bytes b(order);
    for (const FontEntry& f : fonts) b.append(fontRecord(layout, order, f));
    return b;
}

namespace {

constexpr int16_t kCodeCharacters = 65;
constexpr int16_t kCodeCharStyle = 85;

}  // namespace

// Each run adds two instructions, the style first, since the characters after it take their font,
// size and angle from it.
std::vector<uint8_t> textDrawing(Layout layout, ByteOrder order, const std::vector<FontEntry>& fonts,
                                 const std::vector<TextRun>& runs) {
    CmxWriter w(layout, order);
    w.addFontTable(fontTable(layout, order, fonts));
    Bytes page = w.bytes();
    for (const TextRun& run : runs) {
        if (layout == Layout::Fixed) {
            page.append(w.instruction(kCodeCharStyle,
                                      w.bytes().u8(0).i16(run.font).i16(int16_t(run.size)).i32(run.angle).u8(0)));
        } else {
            page.append(w.instruction(kCodeCharStyle,
                                      w.bytes().tag(2, w.bytes().i16(run.font).i32(run.size).i32(run.angle)).end()));
        }
        Bytes chars = w.bytes();
        chars.i16(int16_t(run.text.size()));
        // The cast through uint8_t stops sign extension where char is signed: byte 0xE9 becomes
        // 0x00E9, not 0xFFE9. All the codes precede all the positions, hence two loops.
        for (char c : run.text) chars.u16(uint16_t(uint8_t(c)));
        for (size_t j = 0; j < run.text.size(); ++j) {
            // The run "Turn" starts at (40, 20) with steps 13 and 7, so its characters stand at
            // (40, 20), (53, 27), (66, 34) and (79, 41).
            int32_t x = run.x + int32_t(j) * run.stepX;
            int32_t y = run.y + int32_t(j) * run.stepY;
            if (layout == Layout::Fixed) {
                chars.i16(int16_t(x)).i16(int16_t(y));
            } else {
                chars.i32(x).i32(y);
            }
        }
        page.append(w.instruction(kCodeCharacters, layout == Layout::Fixed ? chars : w.bytes().tag(1, chars).end()));
    }
    w.addPage(page);
    return w.build();
}

// The later runs are copies of the first, so what they don't set is inherited: the second keeps
// the text, and the third keeps font 1 and size 24. Together they hold 6 + 6 + 4 = 16 characters.
std::vector<uint8_t> typingDrawing(Layout layout, ByteOrder order) {
    TextRun arial;
    arial.font = 1;
    arial.size = 24;
    arial.text = "Typing";
    arial.x = 20;
    arial.y = 150;
    arial.stepX = 15;
    TextRun times = arial;
    times.font = 2;
    times.size = 30;
    times.y = 100;
    times.stepX = 17;
    TextRun turned = arial;
    turned.angle = 30000000;
    turned.text = "Turn";
    turned.x = 40;
    turned.y = 20;
    turned.stepX = 13;  // 15 x cos 30
    turned.stepY = 7;   // 15 x sin 30
    return textDrawing(layout, order, {{"Arial", 0}, {"Times New Roman", 0}}, {arial, times, turned});
}

namespace {

uint32_t be32(const std::vector<uint8_t>& d, size_t pos) {
    return (uint32_t(d[pos]) << 24) | (uint32_t(d[pos + 1]) << 16) | (uint32_t(d[pos + 2]) << 8) | uint32_t(d[pos + 3]);
}
uint16_t be16(const std::vector<uint8_t>& d, size_t pos) { return uint16_t((d[pos] << 8) | d[pos + 1]); }

}  // namespace

bool readFontFileMetrics(const std::string& path, FontFileMetrics& metrics) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 12) return false;
    size_t tables = be16(d, 4);
    size_t head = 0, os2 = 0;
    // The table directory starts at byte 12 with 16 bytes per entry, the tag at 0 and the offset
    // at 8. The size condition ends the loop before an entry that a short file cuts off.
    for (size_t i = 0; i < tables && 12 + 16 * (i + 1) <= d.size(); ++i) {
        size_t entry = 12 + 16 * i;
        uint32_t tag = be32(d, entry);
        uint32_t offset = be32(d, entry + 8);
        if (tag == 0x68656164) head = offset;  // 'head'
        if (tag == 0x4F532F32) os2 = offset;   // 'OS/2'
    }
    // Offset 0 stands for a table that was not found. The 20 and 78 are the ends of the last
    // fields read, at 18 and 76, two bytes each.
    if (head == 0 || os2 == 0 || head + 20 > d.size() || os2 + 78 > d.size()) return false;
    metrics.unitsPerEm = be16(d, head + 18);
    metrics.winAscent = be16(d, os2 + 74);
    metrics.winDescent = be16(d, os2 + 76);
    // screenMetrics() divides by both of these sums, so neither may be zero.
    return metrics.unitsPerEm > 0 && metrics.winAscent + metrics.winDescent > 0;
}

// Take 1000 units per em, ascent 900 and descent 300. Height 24 gives an em of 20, ascent 18 and
// descent 6, so the result is {24, 6}. Height -24 is the em itself: 21.6 and 7.2 round to 22 and
// 7, so the result is {29, 7}.
ScreenMetrics screenMetrics(const FontFileMetrics& font, int32_t height) {
    double cell = double(font.winAscent + font.winDescent);
    double em = height < 0 ? -double(height) : double(height) * font.unitsPerEm / cell;
    double ascent = std::floor(font.winAscent * em / font.unitsPerEm + 0.5);
    double descent = std::floor(font.winDescent * em / font.unitsPerEm + 0.5);
    return {int32_t(ascent + descent), int32_t(descent)};
}

std::string fontFileOf(const std::string& family) {
    std::string command = "fc-match -f '%{file}' '" + family + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace cmxtest
