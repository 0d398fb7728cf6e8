// SPDX-License-Identifier: MIT
// Helpers for the text tests: font tables in either layout, and the vertical
// metrics of an installed font file read straight from its tables, so that a
// test knows what a screen font engine answers without asking the toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/cmx_writer.h"

namespace cmxtest {

// One font record. `nameLength` is what the record announces (by default
// the length of `name`).
struct FontEntry {
    FontEntry(std::string n, uint32_t s = 0, std::optional<uint16_t> length = std::nullopt)
        : name(std::move(n)), style(s), nameLength(length) {}
    std::string name;
    uint32_t style;
    std::optional<uint16_t> nameLength;
};

// The font table's data: fixed records (u16 n, name, u32 style, 10 unused
// bytes) or tagged records (a tag 1 holding u16 n, name, u32 style).
Bytes fontTable(Layout layout, ByteOrder order, const std::vector<FontEntry>& fonts);
// One record of either layout.
Bytes fontRecord(Layout layout, ByteOrder order, const FontEntry& font);

// A run of characters for textDrawing: a font of the drawing's table (from
// 1), its size and angle (millionths of a degree), the characters, where the
// first one stands and the step to each next one, in file units (points).
struct TextRun {
    int16_t font = 1;
    int32_t size = 12;
    int32_t angle = 0;
    std::string text;
    int32_t x = 0, y = 0;
    int32_t stepX = 0, stepY = 0;
};

// A page of the runs, each after a character style instruction choosing its
// font, size and angle, with `fonts` as the font table.
std::vector<uint8_t> textDrawing(Layout layout, ByteOrder order, const std::vector<FontEntry>& fonts,
                                 const std::vector<TextRun>& runs);

// "Typing" in Arial at 24 and in Times New Roman at 30, each run on one
// baseline, then "Turn" in Arial turned by 30 degrees, its characters 15
// points apart along the turned baseline (to the unit, so each stands on a
// baseline of its own).
std::vector<uint8_t> typingDrawing(Layout layout, ByteOrder order);

// The units per em and the OS/2 winAscent and winDescent of a TrueType or
// OpenType file (the first face of it). False when the file or its tables
// cannot be read.
struct FontFileMetrics {
    int32_t unitsPerEm = 0;
    int32_t winAscent = 0;
    int32_t winDescent = 0;
};
bool readFontFileMetrics(const std::string& path, FontFileMetrics& metrics);

// What a screen font engine at 96 dpi answers for a font record height:
// negative the em size, positive the cell height, ascent and descent each
// rounded to whole pixels.
struct ScreenMetrics {
    int32_t height = 0;
    int32_t descent = 0;
};
ScreenMetrics screenMetrics(const FontFileMetrics& font, int32_t height);

// The file fontconfig gives for a family name (empty when none).
std::string fontFileOf(const std::string& family);

}  // namespace cmxtest
