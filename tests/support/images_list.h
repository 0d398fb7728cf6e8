// SPDX-License-Identifier: MIT
// Builders for embedded pictures: the BMP picture, the image list that
// carries it after a jump instruction, and image placement records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/cmx_writer.h"

namespace cmxtest {

// A picture as the image list carries it: "BM", the header fields the reader
// looks at (width 18, height 22, the kept field 30, image bytes 38), zeros
// elsewhere up to position 62, then `rows` as they are stored.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t kept = 0;        // position 30; the compression field of a BMP
    uint32_t imageBytes = 0;  // S
    std::vector<uint8_t> rows;
};
Bytes pictureBytes(ByteOrder order, const Picture& picture);

// "LIST", size, "imaginfo", L, L info bytes, "data", N, the picture. N is
// the picture's size unless `storedN` is given.
Bytes imageList(ByteOrder order, const Bytes& picture, uint32_t infoSize = 4,
                std::optional<uint32_t> storedN = std::nullopt);

// A picture of `width` x `height` pixels of 24 bits, rows padded to 4 bytes,
// stored bottom-up; pixel (x, y) from the top-left has colour(x, y) (0xRRGGBB).
template <typename Colour>
Picture picture24(uint32_t width, uint32_t height, Colour colour) {
    Picture p;
    p.width = width;
    p.height = height;
    uint32_t stride = (width * 3 + 3) / 4 * 4;
    p.imageBytes = stride * height;
    p.rows.assign(p.imageBytes, 0);
    for (uint32_t row = 0; row < height; ++row) {
        uint32_t y = height - 1 - row;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t c = colour(x, y);
            uint8_t* px = p.rows.data() + row * stride + x * 3;
            px[0] = uint8_t(c);
            px[1] = uint8_t(c >> 8);
            px[2] = uint8_t(c >> 16);
        }
    }
    return p;
}

// The data of instruction 69: in the fixed layout the attributes (mask 0)
// and the record; in the tagged layout an attributes tag, tag 2 of size 86
// and the end tag. `t` is the fixed layout's "places nothing" field.
struct Placement {
    int32_t w = 100;
    int32_t h = 50;
    double a = 2.0;
    double d = 3.0;
    double e = 10.0;
    double f = 20.0;
    uint16_t t = 0;
};
Bytes placementData(Layout layout, ByteOrder order, const Placement& placement);

// The data of a jump (111) to file offset `target`.
Bytes jumpData(Layout layout, ByteOrder order, uint32_t target);

}  // namespace cmxtest
