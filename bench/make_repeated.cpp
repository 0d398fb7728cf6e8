// SPDX-License-Identifier: MIT
// Writes a drawing that repeats one thing, for bench/scale_sweep.sh:
//
//   make_repeated OUT.cmx layers|pages|groups|characters COUNT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/cmxtool_drawings.h"

// Looks up the kind's name, has the test support build a drawing with COUNT of it, and writes the
// bytes straight to OUT.cmx. The exit status is 2 for bad arguments and 1 for a failed write.
int main(int argc, char** argv) {
    using cmxtest::Repeated;
    // The two arrays are parallel: a new kind goes into both at the same index, and the loop's
    // bound of 4 grows too.
    const std::string kinds[] = {"layers", "pages", "groups", "characters"};
    const Repeated repeated[] = {Repeated::Layers, Repeated::Pages, Repeated::Groups, Repeated::Characters};
    int kind = -1;
    for (int i = 0; argc == 4 && i < 4; ++i)
        if (argv[2] == kinds[i]) kind = i;
    long count = argc == 4 ? std::atol(argv[3]) : -1;
    if (kind < 0 || count < 1 || count > 10000000) {
        std::fprintf(stderr, "usage: make_repeated OUT.cmx layers|pages|groups|characters COUNT\n");
        return 2;
    }
    const std::vector<uint8_t> bytes = cmxtest::repeatedDrawing(repeated[kind], uint32_t(count));
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_repeated: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
