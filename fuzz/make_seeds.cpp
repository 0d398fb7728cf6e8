// Writes the fuzzers' seed corpus: fuzz_seeds [--handlers] DIR. Files in both
// layouts and both byte orders that together reach every instruction and
// table kind; with --handlers, the inputs of fuzz_handlers instead.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/hardening_files.h"

int main(int argc, char** argv) {
    bool handlers = argc == 3 && std::string(argv[1]) == "--handlers";
    if (argc != 2 && !handlers) {
        std::fprintf(stderr, "usage: fuzz_seeds [--handlers] DIR\n");
        return 2;
    }
    std::filesystem::path dir(argv[argc - 1]);
    std::filesystem::create_directories(dir);
    int written = 0;
    for (const cmxtest::NamedFile& file : handlers ? cmxtest::handlerSeeds() : cmxtest::seedFiles()) {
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
