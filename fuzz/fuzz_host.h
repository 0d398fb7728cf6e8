// SPDX-License-Identifier: MIT
// What the fuzz targets need of a host: records at fixed addresses, filled
// by position, and the check that an input left no kernel block behind. The
// rest of a host (the row callback, the cache release) is hostlib's.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include "toolkit/records/fields.h"

namespace cmxfuzz {

// A host record that lives for the whole run: its host address is asked for
// once, so the kernel's address maps do not grow with every input.
template <size_t Size>
struct Record : omb::record::Fields<Record<Size>> {
    alignas(8) uint8_t bytes[Size];

    uint8_t* data() { return bytes; }
    const uint8_t* data() const { return bytes; }
    void clear() { std::memset(bytes, 0, Size); }
};

// Stops the run when a call answered something no entry point may answer, or
// when blocks were left behind: libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what, long a, long b) {
    std::fprintf(stderr, "cmxfuzz: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

inline void expectResult(const char* call, int32_t result) {
    // An entry point answers 1 on success, else an error below 1.
    if (result > 1) fail(call, result, 0);
}

inline void expectLiveBlocks(const char* call, int32_t before) {
    int32_t after = kernelLiveBlocks();
    if (after != before) fail(call, before, after);
}

// The file each input is written to, for the calls that read a file by its
// name: in /dev/shm, named after the target and the process, removed when the
// run ends. inputFile names it; call it once, at the start.
inline char* inputFileName() {
    static char name[96];
    return name;
}

inline void removeInputFile() { unlink(inputFileName()); }

inline const char* inputFile(const char* target) {
    std::snprintf(inputFileName(), 96, "/dev/shm/cmxfuzz-%s-%d.cmx", target, int(getpid()));
    std::atexit(removeInputFile);
    return inputFileName();
}

inline void writeAllTo(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) fail("cannot write the input", long(done), long(size));
        done += size_t(n);
    }
}

inline void writeInputFile(const uint8_t* data, size_t size) {
    int fd = open(inputFileName(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("cannot write the input file", 0, 0);
    writeAllTo(fd, data, size);
    if (close(fd) != 0) fail("cannot write the input file", long(size), 0);
}

}  // namespace cmxfuzz
