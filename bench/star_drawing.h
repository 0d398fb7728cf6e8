// SPDX-License-Identifier: MIT
// Drawings of five-pointed stars for the benchmarks, built with the tests'
// CMX writer.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/star_geometry.h"
#include "support/cmx_writer.h"

namespace cmxbench {

// `count` stars (bench/star_geometry.h) on one page. Star i is filled with
// colour 1 + i % colours of a colour table of `colours` RGB entries and
// outlined with the table's last colour (one outline, a solid pen). Every
// object thus resolves a fill colour and an outline.
std::vector<uint8_t> starDrawing(int count, int colours, cmxtest::Layout layout);

}  // namespace cmxbench
