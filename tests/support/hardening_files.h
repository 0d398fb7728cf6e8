// SPDX-License-Identifier: MIT
// Files for the hardening tests and the fuzzers' seed corpus: one rich
// drawing per layout and byte order that reaches every instruction handler
// and every table parser, and small files that each exercise one instruction
// or table kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/cmx_writer.h"
#include "toolkit/vector/drawing.h"

namespace cmxtest {

struct NamedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Two pages. Page 1: a layer, a group, a closed filled poly-curve and an open
// Bezier curve, a rectangle (rotated in the tagged layout) and an ellipse,
// text scale, matrix and character style with three characters of a font
// from the font table, an image placement followed by a jump and an embedded
// 2 x 2 picture, the codes 9, 20, 2 and an unknown one, a second layer with
// a grey ellipse. Fills and outlines go through the colour, outline,
// line-style and pen tables; the colour table holds every colour model.
// Page 2: one rectangle.
std::vector<uint8_t> richFile(Layout layout, ByteOrder order);

// Embedded images the rich file's page 1 draws.
constexpr int kRichFileImages = 1;

// The rich file in every layout and byte order, then for each of them a file
// per instruction kind and per table kind (every colour model), a file in
// the metric unit, and a few broken ones (cut short, wrong sizes).
std::vector<NamedFile> seedFiles();

struct Format;
// The rich file and the files of one instruction kind each, in the format,
// named as in seedFiles, with their page led by at least `lead` bytes of
// instructions that draw nothing (code 20, of many sizes): each draws what
// its seed draws.
std::vector<NamedFile> ledSeedFiles(size_t lead, const Format& format);

// Seeds for the handler fuzzer: byte 0 the instruction code (111: the
// embedded image list that follows a jump) or the table type (7, 15, 16,
// 19, 21), byte 1 the index into allFormats(), bytes 2-3 a little-endian
// reference (tables only), then the instruction's data or the table's data,
// as the rich file holds them.
std::vector<NamedFile> handlerSeeds();

// Drawings that make references walk big tables. A fixed-layout outline n
// resolves the references of the n - 1 outlines before it too, a fixed walk
// passes every record before the referenced one, and a tagged walk goes on
// to the table's end. The heavy ones refer to records of huge fixed tables,
// over and over or each once, and load in full. The work-limit ones make
// every reference walk a big tagged table afresh and spend the request's
// work budget.
std::vector<NamedFile> referenceHeavyFiles();
std::vector<NamedFile> workLimitFiles();
// A drawing like the work-limit ones with only a few hundred different
// references: it loads.
std::vector<uint8_t> fewTaggedWalks();

// All four layout and byte-order combinations, with a short name each.
struct Format {
    Layout layout;
    ByteOrder order;
    const char* name;
};
const std::vector<Format>& allFormats();

// Everything the drawing model holds, one line per layer and item, for
// comparing two loads of the same page. Without `rasterRows` a raster item
// shows its record fields but not the rows it holds.
std::string summarize(const omb::Drawing& drawing, bool rasterRows = true);
// The line of one item in that summary, without its end of line.
std::string summarizeItem(const omb::Item& item, bool rasterRows = true);

}  // namespace cmxtest
