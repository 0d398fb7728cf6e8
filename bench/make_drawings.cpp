// SPDX-License-Identifier: MIT
// Writes a star drawing (bench/star_drawing.h) for the shell benchmarks:
//
//   make_drawings OUT.cmx STARS [COLOURS [fixed|tagged]]
//
// COLOURS defaults to 8, the layout to fixed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/star_drawing.h"

// Checks the arguments, builds the whole drawing in memory, writes it to a sibling ".partial" file
// and renames that to OUT.cmx, so a failed write leaves no half-written drawing under the final
// name. The exit status is 2 for bad arguments and 1 for a failed write.
int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: make_drawings OUT.cmx STARS [COLOURS [fixed|tagged]]\n");
        return 2;
    }
    const int stars = std::atoi(argv[2]);
    const int colours = argc > 3 ? std::atoi(argv[3]) : 8;
    const std::string layout = argc > 4 ? argv[4] : "fixed";
    // Colour numbers are stored in 16 bits, hence the limit of 65535. Zero stars still gives a
    // page, an empty one.
    if (stars < 0 || colours < 1 || colours > 65535 || (layout != "fixed" && layout != "tagged")) {
        std::fprintf(stderr, "make_drawings: STARS >= 0, COLOURS 1..65535, layout fixed or tagged\n");
        return 2;
    }
    const std::vector<uint8_t> bytes =
        cmxbench::starDrawing(stars, colours, layout == "tagged" ? cmxtest::Layout::Tagged : cmxtest::Layout::Fixed);
    const std::string path = argv[1];
    const std::string partial = path + ".partial";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    // Tested after close, since buffered bytes may fail only there; an earlier open or write
    // failure still shows.
    if (!out || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        std::fprintf(stderr, "make_drawings: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
