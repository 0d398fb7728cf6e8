// SPDX-License-Identifier: MIT
// Writes the fuzzers' seed corpus: fuzz_seeds [--handlers|--scale] DIR. Files
// in both layouts and both byte orders that together reach every instruction
// and table kind, and pages of layers with names of every kind; with
// --handlers, the inputs of fuzz_handlers instead; with --scale, drawings of
// 100 KiB to 1 MiB that repeat layers, pages, groups or characters by the
// thousand, for the runs that look for time or memory following a count.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <vector>

#include "support/cmxtool_drawings.h"
#include "support/hardening_files.h"

namespace {

// Layer names as files store them: plain, code page 1252 (with a byte it
// leaves undefined), UTF-8, empty, markup, control characters, what XML
// cannot hold (U+FFFE in UTF-8), bytes that are no UTF-8.
std::vector<cmxtest::NamedFile> namedLayerSeeds() {
    const std::vector<std::string> names = {
        "Layer 1",
        "Caf\xe9 \x80 \x81",
        "\xc3\x89"
        "bauche \xe2\x9c\x93",
        "",
        "<a & \"b\" 'c'>",
        "tab\tline\nreturn\r\x01\x1f\x7f",
        "\xef\xbf\xbe\xef\xbf\xbf",
        "\xc3\x28\xe2\x82",
        "]]> &amp;",
    };
    std::vector<cmxtest::NamedFile> files;
    for (const cmxtest::Format& f : cmxtest::allFormats())
        files.push_back(
            {std::string("named-layers-") + f.name, cmxtest::drawingWithNamedLayers(f.layout, f.order, names)});
    return files;
}

std::vector<cmxtest::NamedFile> scaleSeeds() {
    using cmxtest::Repeated;
    return {
        {"scale-layers-8000", cmxtest::repeatedDrawing(Repeated::Layers, 8000)},
        {"scale-pages-4000", cmxtest::repeatedDrawing(Repeated::Pages, 4000)},
        {"scale-groups-20000", cmxtest::repeatedDrawing(Repeated::Groups, 20000)},
        {"scale-characters-40000", cmxtest::repeatedDrawing(Repeated::Characters, 40000)},
        {"scale-objects-30000", cmxtest::crowdedDrawing(30000)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    bool handlers = argc == 3 && std::string(argv[1]) == "--handlers";
    bool scale = argc == 3 && std::string(argv[1]) == "--scale";
    if (argc != 2 && !handlers && !scale) {
        std::fprintf(stderr, "usage: fuzz_seeds [--handlers|--scale] DIR\n");
        return 2;
    }
    std::filesystem::path dir(argv[argc - 1]);
    std::filesystem::create_directories(dir);
    int written = 0;
    std::vector<cmxtest::NamedFile> files = handlers ? cmxtest::handlerSeeds()
                                            : scale  ? scaleSeeds()
                                                     : cmxtest::seedFiles();
    if (!handlers && !scale) {
        for (cmxtest::NamedFile& file : namedLayerSeeds()) files.push_back(std::move(file));
    }
    for (const cmxtest::NamedFile& file : files) {
        std::ofstream out(dir / (file.name + ".cmx"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", file.name.c_str());
            return 1;
        }
        ++written;
    }
    std::printf("fuzz_seeds: %d files in %s\n", written, argv[argc - 1]);
    return 0;
}
