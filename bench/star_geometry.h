// SPDX-License-Identifier: MIT
// Five-pointed stars for the benchmarks, as plain geometry: what the star
// drawings (bench/star_drawing.h) hold and the floor program paints.
#pragma once

#include <array>
#include <cstdint>

namespace cmxbench {

// Every star is outlined with a solid pen of this width, in file units (and
// points: the drawings use one point per unit).
constexpr double kStarPenWidth = 2.0;

struct StarColour {
    uint8_t red, green, blue;
};

// Star i of a drawing: its ten corners in file units, starting at the top
// tip, and its fill colour (1-based, into a table of `colours` entries).
// The stars fill a grid of 20 x 20 places and then go round again, a little
// further along each time, so that a drawing keeps its size whatever the
// count.
struct Star {
    std::array<std::array<int32_t, 2>, 10> corners;
    uint16_t colour;
};
Star starAt(int i, int colours);

// Entry n (1-based) of a colour table; the last entry of the table outlines
// every star.
StarColour tableColour(int n);

}  // namespace cmxbench
