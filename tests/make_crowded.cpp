// SPDX-License-Identifier: MIT
// Writes a drawing of many small rectangles, for the tests that run cmxtool
// out of memory: make_crowded FILE COUNT. A tool, not a test.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/cmxtool_drawings.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_crowded FILE COUNT\n");
        return 2;
    }
    std::vector<uint8_t> file = cmxtest::crowdedDrawing(uint32_t(std::strtoul(argv[2], nullptr, 10)));
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_crowded: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
