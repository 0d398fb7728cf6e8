// SPDX-License-Identifier: MIT
#include "bench/star_geometry.h"

#include <cmath>

namespace cmxbench {

namespace {

// Derives corners and colours from the star's or entry's number alone, with no stored state, so
// separate programs get identical stars.
constexpr int kColumns = 20;
constexpr int kPlaces = kColumns * kColumns;
constexpr int32_t kCell = 50;  // file units between stars
constexpr double kOuterRadius = 22.0;
constexpr double kInnerRadius = 9.0;
constexpr int kTips = 5;

}  // namespace

StarColour tableColour(int n) {
    const int i = n - 1;
    // The casts wrap modulo 256: entry 8 has i = 7 and gives 43, 123, 205.
    return {uint8_t(37 * i + 40), uint8_t(200 - 11 * i), uint8_t(90 + 53 * i)};
}

Star starAt(int i, int colours) {
    const int place = i % kPlaces;
    // Star 400 returns to place 0 with shift 3, so its centre is (28, 28) instead of (25, 25);
    // star 3200 has shift 0 again.
    const int32_t shift = 3 * ((i / kPlaces) % 8);
    const int32_t x = kCell * (place % kColumns) + kCell / 2 + shift;
    const int32_t y = kCell * (place / kColumns) + kCell / 2 + shift;
    Star star{};
    for (int k = 0; k < 2 * kTips; ++k) {
        const double radius = k % 2 == 0 ? kOuterRadius : kInnerRadius;
        const double angle = M_PI / 2 + M_PI * k / kTips;
        star.corners[size_t(k)] = {x + int32_t(std::lround(radius * std::cos(angle))),
                                   y + int32_t(std::lround(radius * std::sin(angle)))};
    }
    star.colour = uint16_t(1 + i % colours);
    return star;
}

}  // namespace cmxbench
