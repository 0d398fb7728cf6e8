// SPDX-License-Identifier: MIT
// Drawings for the command-line tests: files of a few filled and outlined
// shapes, different for every seed, in any layout and byte order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/cmx_writer.h"

namespace cmxtest {

// The fill colours the drawings use, as the dump writes them.
extern const char* const kDrawingFills[3];

enum class ShapeKind { Rectangle, Ellipse, Triangle };

struct PlannedShape {
    ShapeKind kind;
    int32_t x, y;  // centre, in points
    int32_t width, height;
    int fill;  // index into kDrawingFills
};

// The shapes page `page` (from 1) of drawing `seed` holds, in order.
std::vector<PlannedShape> plannedShapes(unsigned seed, int page);

// A drawing of `pages` pages, each a layer with the planned shapes; every
// shape has a solid fill and a thin solid dark outline (#1b1918).
std::vector<uint8_t> generatedDrawing(Layout layout, ByteOrder order, unsigned seed, int pages = 1);
// The same drawing from a writer of the caller's (another unit or factor).
std::vector<uint8_t> generatedDrawingWith(CmxWriter& writer, unsigned seed, int pages = 1);

// One page of `count` small rectangles without fill or outline, in rows of
// a thousand (fixed layout, little-endian): a drawing whose size is its
// object count.
std::vector<uint8_t> crowdedDrawing(uint32_t count);

// A drawing whose pages are counted but whose page cannot be drawn: its
// colour table lies beyond the end of the file, and its layer comes before
// the shape that needs the table.
std::vector<uint8_t> drawingWithAMissingTable();

// Two rectangles, the second turned in the tagged layout, then a filled one
// whose colour table lies past the end of the file, then one more: the page
// stops at the third, with the turned one the last item added.
std::vector<uint8_t> drawingFailingPartWay(Layout layout);

// A page of layers named `names` (the bytes as stored), each with a
// rectangle of no fill and no outline.
std::vector<uint8_t> drawingWithNamedLayers(Layout layout, ByteOrder order, const std::vector<std::string>& names);

// What a drawing repeats `count` times, each time with a small rectangle of
// no fill and no outline beside it (fixed layout, little-endian): layers,
// pages, groups, or characters (runs of them, the rectangle once).
enum class Repeated { Layers, Pages, Groups, Characters };
std::vector<uint8_t> repeatedDrawing(Repeated what, uint32_t count);

// One unpainted rectangle of `width` x `height` units of 1/200 pt (tagged
// layout): a drawing whose extent is that size in points.
std::vector<uint8_t> unpaintedRectangle(int32_t width, int32_t height);

// The page size in points an SVG's width and height give, or a PDF's
// MediaBox; -1 x -1 when there is none.
std::pair<double, double> vectorPageSize(const std::string& document);

}  // namespace cmxtest
