// SPDX-License-Identifier: MIT
// Bytes served from memory against the same bytes served from a file, for
// arbitrary inputs: how a drawing given on standard input is read. The
// kernel's two kinds of file must answer a script of reads and seeks (made
// from the input) exactly as the bytes say; a cmxdraw handle opened from
// memory must answer as one opened from the file does: the same status, page
// count, natural sizes, layers, file information and pixels on both paths;
// and so must the drawing cmxtool opens from the bytes on its standard input
// (through a pipe). Every input must leave the kernel's live blocks where
// they were.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/cmxtool/drawing.h"
#include "fuzz/fuzz_draw.h"
#include <cmxfilter/ombkernel.h>

using namespace cmxfuzz;

namespace {

constexpr int kWidth = 24;
constexpr int kHeight = 16;

const char* fileName = nullptr;

// A small generator seeded from the input, so that each input has its own
// script and a crash reproduces from the input alone.
struct Script {
    uint64_t state;
    explicit Script(const uint8_t* data, size_t size) : state(0xcbf29ce484222325u ^ size) {
        for (size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 0x100000001b3u;
        if (state == 0) state = 1;
    }
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 16);
    }
    int32_t in(int32_t low, int32_t high) { return low + int32_t(next() % uint32_t(high - low + 1)); }
};

// Reads and seeks on both handles, each answer checked against the bytes.
void compareReads(const uint8_t* data, size_t size, int32_t memory, int32_t file) {
    Script script(data, size);
    const int32_t length = int32_t(size);
    int64_t position = 0;
    std::vector<uint8_t> a, b;
    for (int step = 0; step < 64; ++step) {
        uint32_t kind = script.next() % 4;
        if (kind == 0) {
            int32_t origin = script.in(0, 2);
            int32_t offset = script.in(-length - 16, length + 16);
            int64_t base = origin == 0 ? 0 : origin == 1 ? position : length;
            int64_t expected = std::clamp<int64_t>(base + offset, 0, INT32_MAX);
            int32_t r1 = kernelSeek(memory, offset, origin);
            int32_t r2 = kernelSeek(file, offset, origin);
            if (r1 != expected || r2 != expected) fail("seek", r1, r2);
            position = expected;
        } else {
            // Small reads mostly, now and then one larger than a window.
            int32_t count = kind == 3 ? script.in(0, 70000) : script.in(0, 64);
            a.assign(size_t(count), 0xAA);
            b.assign(size_t(count), 0x55);
            int32_t r1 = kernelRead(memory, a.data(), count);
            int32_t r2 = kernelRead(file, b.data(), count);
            int64_t expected = std::clamp<int64_t>(length - position, 0, count);
            if (r1 != expected || r2 != expected) fail("read", r1, r2);
            if (expected > 0 && (std::memcmp(a.data(), data + position, size_t(expected)) != 0 ||
                                 std::memcmp(b.data(), data + position, size_t(expected)) != 0))
                fail("read bytes", long(position), long(expected));
            position += expected;
        }
    }
}

void compareHandles(cmxdraw_handle* memory, cmxdraw_handle* file) {
    int pages1 = -1, pages2 = -1;
    expectStatus("page count", cmxdraw_get_page_count(memory, &pages1));
    expectStatus("page count", cmxdraw_get_page_count(file, &pages2));
    if (pages1 != pages2) fail("page counts differ", pages1, pages2);
    for (int page : {1, pages1 + 1}) {
        double w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        int s1 = cmxdraw_get_natural_size(memory, page, &w1, &h1);
        int s2 = cmxdraw_get_natural_size(file, page, &w2, &h2);
        if (s1 != s2) fail("natural size statuses differ", s1, s2);
        if (s1 == CMXDRAW_OK && (w1 != w2 || h1 != h2)) fail("natural sizes differ", long(w1), long(w2));

        int l1 = -1, l2 = -1;
        s1 = cmxdraw_get_layer_count(memory, page, &l1);
        s2 = cmxdraw_get_layer_count(file, page, &l2);
        if (s1 != s2 || (s1 == CMXDRAW_OK && l1 != l2)) fail("layer counts differ", l1, l2);
        for (int i = 0; s1 == CMXDRAW_OK && i < l1; ++i) {
            const char* n1 = nullptr;
            const char* n2 = nullptr;
            if (cmxdraw_get_layer_name(memory, page, i, &n1) != cmxdraw_get_layer_name(file, page, i, &n2) ||
                (n1 && n2 && std::strcmp(n1, n2) != 0) || (!n1 != !n2))
                fail("layer names differ", i, l1);
        }

        cmxdraw_file_info i1, i2;
        std::memset(&i1, 0, sizeof i1);
        std::memset(&i2, 0, sizeof i2);
        s1 = cmxdraw_get_file_info(memory, page, kWidth, kHeight, 96.0, &i1);
        s2 = cmxdraw_get_file_info(file, page, kWidth, kHeight, 96.0, &i2);
        if (s1 != s2 || std::memcmp(&i1, &i2, sizeof i1) != 0) fail("file information differs", s1, s2);

        for (int bitmapPath : {0, 1}) {
            cmxdraw_options options = smallPicture(page, kWidth, kHeight);
            options.bitmap_path = bitmapPath;
            std::vector<uint32_t> p1(size_t(kWidth) * kHeight, 1), p2(size_t(kWidth) * kHeight, 2);
            s1 = cmxdraw_render_pixels(memory, &options, p1.data(), kWidth * 4, p1.size() * sizeof p1[0],
                                       CMXDRAW_ARGB32);
            s2 = cmxdraw_render_pixels(file, &options, p2.data(), kWidth * 4, p2.size() * sizeof p2[0], CMXDRAW_ARGB32);
            expectStatus("render pixels", s1);
            if (s1 != s2) fail("render statuses differ", s1, s2);
            if (s1 == CMXDRAW_OK && p1 != p2) fail("pixels differ", page, bitmapPath);
        }
    }
}

// The bytes on standard input, through a pipe that holds them all, opened
// as cmxtool opens "-"; compared with the handle opened from memory.
void compareStandardInput(const uint8_t* data, size_t size, int memoryStatus, cmxdraw_handle* fromMemory) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) fail("pipe", errno, 0);
    int capacity = fcntl(pipeEnds[1], F_SETPIPE_SZ, 1 << 20);
    if (capacity < 0) capacity = fcntl(pipeEnds[1], F_GETPIPE_SZ);
    if (capacity < 0 || size_t(capacity) < size) {
        // Too large to be written before it is read: not for this input.
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return;
    }
    writeAllTo(pipeEnds[1], data, size);
    close(pipeEnds[1]);
    // cmxtool reads standard input once for the run, as a program is given
    // it once: each input is opened in a child of its own, whose standard
    // input it is; its failure is the child's end.
    pid_t child = fork();
    if (child < 0) fail("fork", errno, 0);
    if (child == 0) {
        if (dup2(pipeEnds[0], STDIN_FILENO) < 0) fail("dup2", errno, 0);
        close(pipeEnds[0]);
        cmxtool::Drawing drawing("-");
        // A short input that does not start as a CMX file is told as no CMX
        // file by cmxtool, where the module finds it cut short.
        bool toldNotCmx = memoryStatus == CMXDRAW_ESHORT && drawing.openStatus() == CMXDRAW_ENOTCMX;
        if (drawing.openStatus() != memoryStatus && !toldNotCmx)
            fail("standard input opens otherwise", drawing.openStatus(), memoryStatus);
        if (drawing.opened() != (fromMemory != nullptr)) fail("standard input opens otherwise", drawing.opened(), 0);
        if (drawing.opened()) compareHandles(fromMemory, drawing.handle());
        _exit(0);
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("standard input opens otherwise (in the child)", status, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loadModule();
    fileName = inputFile("memory");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return -1;
    writeInputFile(data, size);
    int32_t before = kernelLiveBlocks();

    int32_t memory = kernelOpenMemory(data, uint32_t(size));
    int32_t file = kernelOpenFile(fileName, 0, 0);
    if (memory < 0 || file < 0) fail("cannot open the bytes", memory, file);
    compareReads(data, size, memory, file);
    kernelCloseFile(memory);
    kernelCloseFile(file);
    expectLiveBlocks("kernel files", before);

    cmxdraw_handle* fromMemory = nullptr;
    cmxdraw_handle* fromFile = nullptr;
    int s1 = expectStatus("cmxdraw_open_memory", cmxdraw_open_memory(data, size, &fromMemory, nullptr));
    int s2 = expectStatus("cmxdraw_open_file", cmxdraw_open_file(fileName, &fromFile, nullptr));
    if (s1 != s2) fail("open statuses differ", s1, s2);
    if (s1 == CMXDRAW_OK) compareHandles(fromMemory, fromFile);
    compareStandardInput(data, size, s1, fromMemory);
    cmxdraw_close(fromMemory);
    cmxdraw_close(fromFile);
    expectLiveBlocks("cmxdraw handles", before);
    return 0;
}
