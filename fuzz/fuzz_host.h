// What the fuzz targets need of a host: records at fixed addresses, filled
// by position, and the check that an input left no kernel block behind.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmxfilter.h"
#include "ombkernel.h"

namespace cmxfuzz {

// A host record that lives for the whole run: its host address is asked for
// once, so the kernel's address maps do not grow with every input.
template <size_t Size>
struct Record {
    alignas(8) uint8_t bytes[Size];

    void clear() { std::memset(bytes, 0, Size); }
    void setI32(size_t pos, int32_t value) {
        for (int i = 0; i < 4; ++i) bytes[pos + size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
    }
    int32_t i32(size_t pos) const {
        return int32_t(uint32_t(bytes[pos]) | uint32_t(bytes[pos + 1]) << 8 | uint32_t(bytes[pos + 2]) << 16 |
                       uint32_t(bytes[pos + 3]) << 24);
    }
    void setPointer(size_t pos, const void* pointer) { setI32(pos, int32_t(kernelAddressOf(pointer))); }
    void* pointer(size_t pos) const { return kernelPointerOf(uint32_t(i32(pos))); }
};

inline int32_t i32At(const void* record, size_t pos) {
    const auto* b = static_cast<const uint8_t*>(record) + pos;
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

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

inline void writeInputFile(const uint8_t* data, size_t size) {
    int fd = open(inputFileName(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("cannot write the input file", 0, 0);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) fail("cannot write the input file", long(done), long(size));
        done += size_t(n);
    }
    if (close(fd) != 0) fail("cannot write the input file", long(size), 0);
}

}  // namespace cmxfuzz
