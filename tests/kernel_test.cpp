// SPDX-License-Identifier: MIT
// The kernel library: host addresses, blocks and their test hooks, files
// served from memory, bitmap records and their storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include "toolkit/records/fields.h"

namespace {

// The position counts bytes from the start of the record, not fields. Tests read through the
// library's own record accessor, so they depend on neither the alignment of the vector's bytes nor
// a struct layout.
uint32_t field(const std::vector<uint8_t>& record, int position) { return omb::record::u32(record.data(), position); }

void setField(std::vector<uint8_t>& record, int position, uint32_t v) {
    omb::record::setU32(record.data(), position, v);
}

// Every test must leave no block behind and fault injection off.
class Kernel : public ::testing::Test {
protected:
    // Tests are judged by the difference from this count, not against zero, so a block some other
    // part of the process already holds does not make them fail.
    void SetUp() override { liveBefore_ = kernelLiveBlocks(); }
    void TearDown() override {
        // GoogleTest runs this even when a failed ASSERT has left the test body early. Fault
        // injection is switched off first, so a refusal still armed by this test cannot strike an
        // allocation in the next one.
        kernelFailAllocation(0);
        EXPECT_EQ(kernelLiveBlocks(), liveBefore_) << "blocks left behind";
    }

private:
    int32_t liveBefore_ = 0;
};

// ---- host addresses ---------------------------------------------------------

TEST_F(Kernel, NullAndZeroMapToEachOther) {
    EXPECT_EQ(kernelAddressOf(nullptr), 0u);
    EXPECT_EQ(kernelPointerOf(0), nullptr);
    EXPECT_EQ(kernelPointerOf(0xffffffffu), nullptr) << "never given";
    kernelForgetAddress(nullptr);  // harmless
}

TEST_F(Kernel, ForeignPointerKeepsItsAddressUntilForgotten) {
    // Two plain locals stand for memory the kernel did not allocate. The second one shows that
    // forgetting the first removes a single entry and leaves its neighbour alone.
    int a = 0, b = 0;
    HostAddress first = kernelAddressOf(&a);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(kernelAddressOf(&a), first) << "asked twice, same address";
    EXPECT_EQ(kernelPointerOf(first), &a);
    HostAddress other = kernelAddressOf(&b);
    EXPECT_NE(other, first);
    EXPECT_EQ(kernelPointerOf(other), &b);

    kernelForgetAddress(&a);
    EXPECT_EQ(kernelPointerOf(first), nullptr) << "a forgotten address names nothing";
    EXPECT_EQ(kernelPointerOf(other), &b);
    // Asking again after forgetting registers the pointer anew. The new address must differ from
    // the old one, or a stale copy of the old address kept in some record would quietly name
    // something again.
    HostAddress again = kernelAddressOf(&a);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, first) << "addresses are not recycled before the counter wraps";
    // Both entries go before the locals leave scope. An entry left behind would outlive its
    // variable, and a later local at the same stack place would be found already registered.
    kernelForgetAddress(&a);
    kernelForgetAddress(&b);
}

TEST_F(Kernel, BlockAddressLivesExactlyAsLongAsTheBlock) {
    void* block = kernelAlloc(32);
    ASSERT_NE(block, nullptr);
    HostAddress address = kernelAddressOf(block);
    ASSERT_NE(address, 0u);
    EXPECT_EQ(kernelPointerOf(address), block);
    // For a block the call is a no-op: address and pointer still lead to each other afterwards.
    // The address ends with kernelFree alone, so callers need no separate forget for blocks.
    kernelForgetAddress(block);  // only foreign pointers can be forgotten
    EXPECT_EQ(kernelAddressOf(block), address);
    EXPECT_EQ(kernelPointerOf(address), block);
    kernelFree(block);
    EXPECT_EQ(kernelPointerOf(address), nullptr) << "a freed block's address names nothing";
}

int32_t twice(int32_t value) { return 2 * value; }
int32_t thrice(int32_t value) { return 3 * value; }

TEST_F(Kernel, FunctionAddressComesBackAsTheSameCallableFunction) {
    EXPECT_EQ(kernelAddressOfFunction(nullptr), 0u);
    EXPECT_EQ(kernelFunctionOf(0), nullptr);
    // Function pointers travel as the general KernelFunction type. C++ guarantees the round trip
    // only if the pointer is cast back to its true type before it is called, as is done for both
    // functions below.
    HostAddress address = kernelAddressOfFunction(reinterpret_cast<KernelFunction>(&twice));
    ASSERT_NE(address, 0u);
    EXPECT_EQ(kernelAddressOfFunction(reinterpret_cast<KernelFunction>(&twice)), address) << "asked twice";
    HostAddress other = kernelAddressOfFunction(reinterpret_cast<KernelFunction>(&thrice));
    EXPECT_NE(other, address);
    auto back = reinterpret_cast<int32_t (*)(int32_t)>(kernelFunctionOf(address));
    ASSERT_NE(back, nullptr);
    // Calling through the returned pointers proves more than comparing them: 2 * 21 is 42, and 3 *
    // 5 is 15 for the other, so a mix-up of the two entries would show.
    EXPECT_EQ(back(21), 42);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t)>(kernelFunctionOf(other))(5), 15);
}

// ---- blocks -----------------------------------------------------------------

TEST_F(Kernel, BlocksAreCountedUntilFreed) {
    int32_t base = kernelLiveBlocks();
    // Two empty requests are made because one could not tell a real block from a shared
    // placeholder. Both count as live and both must be freed, which is why the count below rises
    // by three and not by one.
    void* zero1 = kernelAlloc(0);
    void* zero2 = kernelAlloc(0);
    void* big = kernelAlloc(1 << 20);
    ASSERT_TRUE(zero1 && zero2 && big);
    EXPECT_NE(zero1, zero2) << "size 0 still gives distinct blocks";
    EXPECT_NE(kernelAddressOf(zero1), kernelAddressOf(zero2));
    // Writing all 1048576 bytes touches the far end of the block too. A block shorter than asked
    // would be overrun here, which a memory checker reports at once.
    std::memset(big, 0x5a, 1 << 20);  // the whole size is usable
    EXPECT_EQ(kernelLiveBlocks(), base + 3);
    kernelFree(zero1);
    kernelFree(zero2);
    kernelFree(big);
    EXPECT_EQ(kernelLiveBlocks(), base);
    // Freeing null must be harmless and must not lower the count. The loops further down rely on
    // this when they free lists that contain refused allocations.
    kernelFree(nullptr);
    EXPECT_EQ(kernelLiveBlocks(), base);
}

TEST_F(Kernel, FreeingTwiceOrAForeignPointerChangesNothing) {
    int foreign = 0;
    // The foreign pointer is registered before the free, so the kernel knows it and still has to
    // tell it from a block of its own. Its address is given up by kernelForgetAddress instead.
    kernelAddressOf(&foreign);
    int32_t base = kernelLiveBlocks();
    kernelFree(&foreign);
    EXPECT_NE(kernelPointerOf(kernelAddressOf(&foreign)), nullptr);
    kernelForgetAddress(&foreign);

    void* block = kernelAlloc(8);
    kernelFree(block);
    // The second free finds a pointer that is no longer a live block. If it were counted again,
    // the total would end at base - 1 and hide one real leak.
    kernelFree(block);
    EXPECT_EQ(kernelLiveBlocks(), base);
}

TEST_F(Kernel, RequestsAboveOneGibibyteAreRefused) {
    int32_t base = kernelLiveBlocks();
    // 1073741825 bytes is one more than 1 GiB, the smallest size that must be refused. UINT32_MAX
    // is tried as well because adding anything to it in 32 bits would wrap round to a small size.
    EXPECT_EQ(kernelAlloc((1u << 30) + 1), nullptr);
    EXPECT_EQ(kernelAlloc(UINT32_MAX), nullptr);
    EXPECT_EQ(kernelLiveBlocks(), base);
}

TEST_F(Kernel, FailAllocationRefusesTheNthAndNoOther) {
    for (int32_t n = 1; n <= 4; ++n) {
        // Arming starts a fresh count at the next allocation. With n = 2 the first request
        // succeeds, the second answers null, and requests three to eight succeed again, so the
        // refusal is spent after one use.
        kernelFailAllocation(n);
        std::vector<void*> blocks;
        for (int i = 1; i <= 8; ++i) {
            void* block = kernelAlloc(16);
            EXPECT_EQ(block == nullptr, i == n) << "n " << n << ", allocation " << i;
            // The refused null is stored with the rest. The loop that frees them needs no check,
            // since kernelFree accepts null.
            blocks.push_back(block);
        }
        for (void* block : blocks) kernelFree(block);
    }
    kernelFailAllocation(1);
    kernelFailAllocation(0);  // off again before any allocation
    void* block = kernelAlloc(16);
    EXPECT_NE(block, nullptr);
    kernelFree(block);
}

// ---- files ------------------------------------------------------------------

class KernelFile : public Kernel {
protected:
    void SetUp() override {
        // The base fixture must take its block count before anything else is set up, so that
        // whatever a file test allocates afterwards is measured against it.
        Kernel::SetUp();
        // The values are i * 7 modulo 256. Since 7 and 256 share no factor, the 100 bytes are all
        // different, so a read from the wrong position cannot match by chance. Byte 40, for
        // example, is 280 - 256 = 24.
        for (int i = 0; i < 100; ++i) content_.push_back(uint8_t(i * 7));
        // The process id in the name keeps test processes that run at the same time from writing
        // over each other's file.
        path_ = std::filesystem::path(CMX_TEST_OUTPUT_DIR) / ("kernel_file_" + std::to_string(::getpid()) + ".bin");
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file, so its full content is on disk before a test opens it.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(content_.data()), std::streamsize(content_.size()));
    }
    void TearDown() override {
        std::filesystem::remove(path_);
        Kernel::TearDown();
    }

    std::vector<uint8_t> content_;
    std::filesystem::path path_;
};

// The steps form one chain: each expected value depends on the position left by the call before
// it. Inserting or removing a read or seek changes the results further down, and a read also
// changes the read count checked near the end.
TEST_F(KernelFile, ReadsAndSeeksAsAFileWould) {
    int32_t h = kernelOpenFile(path_.c_str(), KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
    ASSERT_GE(h, 0);
    std::array<uint8_t, 64> buffer{};
    EXPECT_EQ(kernelRead(h, buffer.data(), 10), 10);
    EXPECT_EQ(0, std::memcmp(buffer.data(), content_.data(), 10));
    // The origins are part of the calling convention: hosts may pass 0, 1, 2.
    static_assert(KERNEL_SEEK_SET == 0 && KERNEL_SEEK_CUR == 1 && KERNEL_SEEK_END == 2);
    EXPECT_EQ(kernelSeek(h, 0, KERNEL_SEEK_CUR), 10) << "(0, current) is the position";
    EXPECT_EQ(kernelSeek(h, 0, KERNEL_SEEK_END), 100) << "(0, end) is the size";
    // The seek to the end just above left the position at 100, so going back 30 gives 70. The
    // following read asks for 64 bytes and gets the 30 that remain.
    EXPECT_EQ(kernelSeek(h, -30, KERNEL_SEEK_CUR), 70);
    EXPECT_EQ(kernelRead(h, buffer.data(), 64), 30) << "fewer at the end";
    EXPECT_EQ(0, std::memcmp(buffer.data(), content_.data() + 70, 30));
    EXPECT_EQ(kernelRead(h, buffer.data(), 64), 0);
    EXPECT_EQ(kernelSeek(h, 5, KERNEL_SEEK_END), 105) << "past the end is allowed";
    EXPECT_EQ(kernelRead(h, buffer.data(), 1), 0);
    // The position was 105, so the target would be -895. It becomes 0 instead of an error, which
    // keeps -1 free to mean a bad handle.
    EXPECT_EQ(kernelSeek(h, -1000, KERNEL_SEEK_CUR), 0) << "before the start clamps to it";
    EXPECT_EQ(kernelSeek(h, 40, KERNEL_SEEK_SET), 40);
    EXPECT_EQ(kernelRead(h, buffer.data(), 1), 1);
    EXPECT_EQ(buffer[0], content_[40]);
    EXPECT_EQ(kernelRead(h, buffer.data(), 0), 0);
    EXPECT_EQ(kernelRead(h, buffer.data(), -5), 0);
    // The seven are the reads of 10, 64, 64, 1, 1, 0 and -5 bytes. Seeks are not counted, while
    // reads at the end of the file and reads with no positive size are.
    EXPECT_EQ(kernelReadCount(h), 7) << "every read call counts, empty ones too";
    EXPECT_EQ(kernelCloseFile(h), 1);
    EXPECT_EQ(kernelRead(h, buffer.data(), 1), -1) << "a closed handle is bad";
    EXPECT_EQ(kernelSeek(h, 0, KERNEL_SEEK_SET), -1);
    EXPECT_EQ(kernelReadCount(h), -1);
    EXPECT_EQ(kernelCloseFile(h), -1);
}

TEST_F(KernelFile, WhatCannotBeOpenedAnswersNegative) {
    EXPECT_LT(kernelOpenFile(nullptr, KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ), 0);
    EXPECT_LT(kernelOpenFile("", KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ), 0);
    EXPECT_LT(kernelOpenFile((path_.string() + ".missing").c_str(), KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ), 0);
    EXPECT_LT(kernelOpenFile(CMX_TEST_OUTPUT_DIR, KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ), 0) << "a directory";
    // One handle is negative and the other far above those in use. The handle has to be rejected
    // before the buffer is touched, because the buffer passed here is null.
    for (int32_t bad : {-1, 1 << 20}) EXPECT_EQ(kernelRead(bad, nullptr, 1), -1);
    EXPECT_FALSE(std::filesystem::exists(path_.string() + ".missing")) << "never creates";
}

// Only regular files are served; anything else is refused at once, without
// waiting for a writer (a FIFO) or reading what never ends (/dev/zero).
TEST_F(KernelFile, WhatIsNoRegularFileIsRefusedWithoutBlocking) {
    std::filesystem::path fifo = path_.string() + ".fifo";
    // Opening a FIFO for reading normally waits until some process opens it for writing. No writer
    // ever comes here, so a kernel that opened it the usual way would hang the test instead of
    // failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::filesystem::path link = path_.string() + ".link";
    std::filesystem::create_symlink(fifo, link);
    // The link is in the list because the check must look at what a name leads to: a link is not
    // refused for being a link, but for the FIFO behind it.
    for (const std::string& name : {fifo.string(), link.string(), std::string("/dev/zero"), std::string("/dev/null"),
                                    std::string(CMX_TEST_OUTPUT_DIR)})
        EXPECT_LT(kernelOpenFile(name.c_str(), KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ), 0) << name;
    // The same link name is used again for the regular file, and creating a symbolic link fails if
    // the name still exists, so the first one has to go.
    std::filesystem::remove(link);
    std::filesystem::remove(fifo);
    // A symbolic link to a regular file is that file.
    std::filesystem::create_symlink(path_, link);
    int32_t h = kernelOpenFile(link.c_str(), KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
    EXPECT_GE(h, 0);
    EXPECT_EQ(kernelSeek(h, 0, 2), 100);
    EXPECT_EQ(kernelCloseFile(h), 1);
    std::filesystem::remove(link);
}

// A file larger than the windows the kernel keeps, read in every pattern the
// module uses: small reads, large reads, seeks back and forth across window
// edges; every byte must be the file's.
TEST_F(KernelFile, LargeFilesReadInPiecesGiveEveryByte) {
    // The size is 716813 bytes: ten full pieces of 64 KiB and a last one of 61453. The odd tail
    // makes reads near the end stop inside a piece and not on its edge.
    std::vector<uint8_t> big(700 * 1024 + 13);
    uint32_t x = 12345;
    for (uint8_t& b : big) {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The top byte is
        // taken because the lowest eight bits repeat every 256 steps: data made from them would be
        // alike in each 64 KiB piece, and a read from the wrong piece would go unnoticed.
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(big.data()), std::streamsize(big.size()));
    int32_t h = kernelOpenFile(path_.c_str(), KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
    ASSERT_GE(h, 0);
    ASSERT_EQ(kernelSeek(h, 0, 2), int32_t(big.size()));
    struct Step {
        int32_t at;
        int32_t count;
    };
    const int32_t window = 64 * 1024;
    // The steps sit around multiples of 64 KiB. {window - 3, 8} takes three bytes before an edge
    // and five after it; {5 * window + 1, 200000} crosses three edges. The order jumps forwards
    // and backwards, and {window - 3, 8} comes twice so that a place left behind is read again.
    const Step steps[] = {{0, 12},
                          {12, 188},
                          {window - 3, 8},
                          {5 * window + 1, 200000},
                          {window - 3, 8},
                          {100, 4},
                          {3 * window, window},
                          {3 * window - 1, 2},
                          {int32_t(big.size()) - 5, 100},
                          {7, 3 * window + 77},
                          {2 * window + 9, 1},
                          {9 * window, 50},
                          {window * 10, 3},
                          {200, 300000},
                          {0, int32_t(big.size())}};
    for (const Step& step : steps) {
        ASSERT_EQ(kernelSeek(h, step.at, 0), step.at);
        std::vector<uint8_t> got(size_t(step.count));
        // A read is cut at the end of the file. At five bytes before the end, 100 are asked and
        // min(100, 5) = 5 are expected.
        int32_t expected = std::min<int32_t>(step.count, int32_t(big.size()) - step.at);
        ASSERT_EQ(kernelRead(h, got.data(), step.count), expected) << "at " << step.at;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + expected, big.begin() + step.at)) << "at " << step.at;
        // The position must advance by the bytes delivered, not by the bytes asked for, or a read
        // cut short at the end would leave it beyond the file.
        EXPECT_EQ(kernelSeek(h, 0, 1), step.at + expected);
    }
    EXPECT_EQ(kernelCloseFile(h), 1);
}

// A file that shrinks while it is open gives short reads, never a fault.
TEST_F(KernelFile, AFileCutShortWhileOpenGivesShortReads) {
    std::vector<uint8_t> big(300 * 1024, 0x5a);
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(big.data()), std::streamsize(big.size()));
    int32_t h = kernelOpenFile(path_.c_str(), KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
    ASSERT_GE(h, 0);
    // The file loses all but its first 1000 bytes after the kernel has noted a size of 307200.
    // From here on, the size the kernel reports and the bytes it can deliver differ.
    std::filesystem::resize_file(path_, 1000);
    std::vector<uint8_t> got(big.size());
    EXPECT_EQ(kernelRead(h, got.data(), 10), 10);
    EXPECT_EQ(kernelSeek(h, 0, 2), int32_t(big.size())) << "the size it had when opened";
    EXPECT_EQ(kernelSeek(h, 500, 0), 500);
    // The request is for 307200 bytes from position 500, but the file now ends at 1000, so 500
    // arrive. Position 2000 can still be reached by a seek, and a read there gives 0 and not an
    // error.
    EXPECT_EQ(kernelRead(h, got.data(), int32_t(got.size())), 500);
    EXPECT_EQ(kernelSeek(h, 2000, 0), 2000);
    EXPECT_EQ(kernelRead(h, got.data(), 16), 0);
    EXPECT_EQ(kernelCloseFile(h), 1);
}

// A file beyond what a 32-bit position reaches is served as far as one does;
// opening it reads nothing, so it costs what its first bytes cost.
TEST_F(KernelFile, AFileBeyondTwoGibibytesOpensAtOnce) {
    std::filesystem::path huge = path_.string() + ".huge";
    { std::ofstream(huge, std::ios::binary) << "RIFX"; }
    std::error_code ec;
    // The new length is 2147487744 bytes, 4097 more than the largest signed 32-bit position, so
    // the size reported below has to be capped. The part added after the four header bytes reads
    // as zeros.
    std::filesystem::resize_file(huge, (uint64_t(1) << 31) + 4096, ec);  // sparse where the system allows
    if (ec) GTEST_SKIP() << "cannot make a 2 GiB file here: " << ec.message();
    int32_t h = kernelOpenFile(huge.c_str(), KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
    ASSERT_GE(h, 0);
    EXPECT_EQ(kernelSeek(h, 0, 2), INT32_MAX);
    EXPECT_EQ(kernelSeek(h, 0, 0), 0);
    char start[4] = {};
    EXPECT_EQ(kernelRead(h, start, 4), 4);
    EXPECT_EQ(std::string(start, 4), "RIFX");
    // From position 2147483645 only two more bytes lie below the cap of 2147483647. The file
    // itself goes on, yet a four-byte read must stop there, or the position could no longer be
    // held in an int32_t.
    EXPECT_EQ(kernelSeek(h, INT32_MAX - 2, 0), INT32_MAX - 2);
    EXPECT_EQ(kernelRead(h, start, 4), 2) << "the last bytes a position reaches";
    EXPECT_EQ(kernelCloseFile(h), 1);
    std::filesystem::remove(huge);
}

TEST_F(KernelFile, MemoryIsServedAsACopyAndHandlesAreReused) {
    std::vector<uint8_t> source = content_;
    int32_t h = kernelOpenMemory(source.data(), uint32_t(source.size()));
    ASSERT_GE(h, 0);
    // The source is wiped after opening and before the first read. If the kernel had kept the
    // pointer instead of copying, the read would return zeros.
    source.assign(source.size(), 0);
    std::vector<uint8_t> back(content_.size());
    EXPECT_EQ(kernelRead(h, back.data(), int32_t(back.size())), 100);
    EXPECT_EQ(back, content_);
    // A second file stays open while the first handle is closed. The number that comes back must
    // therefore be the gap left by h, and not simply the next one after the handles in use.
    int32_t second = kernelOpenFile(path_.c_str(), 0, 0);
    EXPECT_NE(second, h);
    EXPECT_EQ(kernelCloseFile(h), 1);
    // A null pointer is valid together with size 0 and gives an empty file that can be opened,
    // measured and closed like any other.
    EXPECT_EQ(kernelOpenMemory(nullptr, 0), h) << "the lowest free handle comes back";
    EXPECT_EQ(kernelSeek(h, 0, KERNEL_SEEK_END), 0);
    EXPECT_EQ(kernelCloseFile(h), 1);
    EXPECT_EQ(kernelCloseFile(second), 1);
}

// A memory file's name opens the same bytes by name, with a position of its
// own, while the memory file is open; once it is closed the name opens
// nothing, also when a later file is served under the same handle.
TEST_F(KernelFile, AMemoryFileNamedOpensTheSameBytesWhileItIsOpen) {
    int32_t h = kernelOpenMemory(content_.data(), uint32_t(content_.size()));
    ASSERT_GE(h, 0);
    char name[32];
    int32_t length = kernelNameMemoryFile(h, name, int32_t(sizeof name));
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::strlen(name), size_t(length));

    // The first handle is moved to 10 before the name is opened. If both shared one position, the
    // read by name would return only 90 bytes, and the first handle would no longer stand at 10
    // afterwards.
    EXPECT_EQ(kernelSeek(h, 10, 0), 10);
    int32_t byName = kernelOpenFile(name, KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
    ASSERT_GE(byName, 0);
    EXPECT_NE(byName, h);
    std::vector<uint8_t> back(content_.size());
    EXPECT_EQ(kernelRead(byName, back.data(), int32_t(back.size())), 100) << "from its own start";
    EXPECT_EQ(back, content_);
    EXPECT_EQ(kernelCloseFile(byName), 1);
    EXPECT_EQ(kernelSeek(h, 0, 1), 10) << "the first handle's position stays";

    // A name is no longer than the room given, and never for a file on disk
    // or a handle that is not open.
    char tiny[4];
    EXPECT_EQ(kernelNameMemoryFile(h, tiny, int32_t(sizeof tiny)), -1);
    EXPECT_EQ(kernelNameMemoryFile(h, nullptr, 32), -1);
    int32_t disk = kernelOpenFile(path_.c_str(), 0, 0);
    ASSERT_GE(disk, 0);
    EXPECT_EQ(kernelNameMemoryFile(disk, name, int32_t(sizeof name)), -1);
    EXPECT_EQ(kernelCloseFile(disk), 1);
    EXPECT_EQ(kernelNameMemoryFile(9999, name, int32_t(sizeof name)), -1);

    // Closing the file while a handle opened by name reads on keeps its bytes.
    ASSERT_EQ(kernelNameMemoryFile(h, name, int32_t(sizeof name)), length);
    // The order matters: the handle by name is opened first and the memory file closed second. The
    // bytes must live until the last handle on them is closed, while the name stops working with
    // the first handle.
    byName = kernelOpenFile(name, 0, 0);
    ASSERT_GE(byName, 0);
    EXPECT_EQ(kernelCloseFile(h), 1);
    EXPECT_EQ(kernelRead(byName, back.data(), 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 4),
              std::vector<uint8_t>(content_.begin(), content_.begin() + 4));
    EXPECT_EQ(kernelCloseFile(byName), 1);

    EXPECT_EQ(kernelOpenFile(name, 0, 0), -1) << "the memory file is closed";
    std::vector<uint8_t> other(7, 0x55);
    int32_t later = kernelOpenMemory(other.data(), uint32_t(other.size()));
    // This check makes the next one meaningful. The old name and the new file now agree on the
    // handle number, so the name must carry something more than that number to be turned down.
    EXPECT_EQ(later, h) << "the handle is reused";
    EXPECT_EQ(kernelOpenFile(name, 0, 0), -1) << "an old name never opens a later file";
    EXPECT_EQ(kernelCloseFile(later), 1);
}

// Only the very name a memory file was given opens its bytes: the same
// numbers spelt another way (out of range, signed, spaced, with a leading
// zero or more after them) name a file on disk, here none.
TEST_F(KernelFile, OnlyAMemoryFilesOwnNameOpensIt) {
    int32_t h = kernelOpenMemory(content_.data(), uint32_t(content_.size()));
    ASSERT_GE(h, 0);
    char name[32];
    ASSERT_GT(kernelNameMemoryFile(h, name, int32_t(sizeof name)), 0);
    const std::string own = name;
    // The name is taken apart as a prefix ending in a colon, then the handle, a dot and a serial
    // number. A change to that format has to be followed here, or the altered names would no
    // longer be close misses.
    const std::string prefix = own.substr(0, own.find(':') + 1);
    const std::string handle = std::to_string(h), serial = own.substr(own.find('.') + 1);
    // The out-of-range entries are chosen to wrap back to the right numbers. The handle plus 2^32
    // is the handle again if cut to 32 bits. The digits of 2^64 followed by serial 5 mean 2^64 *
    // 10 + 5, which is 5 modulo 2^64. A parser that ignores overflow would accept both.
    const std::string others[] = {
        prefix + std::to_string(int64_t(h) + (int64_t(1) << 32)) + "." + serial,  // the handle out of range
        prefix + " " + handle + "." + serial,
        prefix + "+" + handle + "." + serial,
        prefix + "0" + handle + "." + serial,
        prefix + handle + ".+" + serial,
        prefix + handle + ". " + serial,
        prefix + handle + "." + serial + " ",
        prefix + handle + "." + serial + "0",
        prefix + handle + "." + std::to_string(uint64_t(std::stoull(serial)) + 1),
        prefix + handle + "." + "18446744073709551616" + serial,  // the serial out of range
        prefix + handle,
    };
    for (const std::string& other : others) EXPECT_EQ(kernelOpenFile(other.c_str(), 0, 0), -1) << other;
    // The unaltered name must still open after all the refusals. Without this, the test would also
    // pass if no name could be opened at all.
    int32_t byName = kernelOpenFile(own.c_str(), 0, 0);
    EXPECT_GE(byName, 0) << own;
    EXPECT_EQ(kernelCloseFile(byName), 1);
    EXPECT_EQ(kernelCloseFile(h), 1);
}

// ---- bitmaps ----------------------------------------------------------------

std::vector<uint8_t> newRecord() { return std::vector<uint8_t>(CMX_BITMAP_RECORD_SIZE, 0xee); }

TEST_F(Kernel, InitBitmapLaysOutPaddedBottomUpRows) {
    struct Case {
        int32_t width, height, bits;
        uint32_t bytesPerRow;
    };
    // Rows are rounded up to whole multiples of four bytes. Width 101 at 24 bits needs 303 bytes
    // and gets 304; width 33 at 1 bit needs 5 and gets 8. Negative sizes count as zero, and an
    // image without width has rows of 0 bytes.
    const Case cases[] = {{100, 10, 24, 300}, {101, 10, 24, 304}, {1, 1, 24, 4}, {0, 5, 24, 0},
                          {33, 2, 1, 8},      {-5, -3, 24, 0},    {3, 7, 8, 4}};
    for (const Case& c : cases) {
        // The record starts filled with 0xee, so each zero found later was really written by the
        // call and was not there before.
        std::vector<uint8_t> record = newRecord();
        EXPECT_EQ(kernelInitBitmap(record.data(), 164, c.width, c.height, c.bits), 1);
        uint32_t height = c.height < 0 ? 0 : uint32_t(c.height);
        EXPECT_EQ(field(record, CMX_BM_WIDTH), c.width < 0 ? 0u : uint32_t(c.width));
        EXPECT_EQ(field(record, CMX_BM_HEIGHT), height);
        EXPECT_EQ(field(record, CMX_BM_BITS), uint32_t(c.bits));
        EXPECT_EQ(field(record, CMX_BM_BYTES_PER_ROW), c.bytesPerRow) << "width " << c.width;
        EXPECT_EQ(field(record, CMX_BM_ROW_ORDER), 4u);
        EXPECT_EQ(field(record, CMX_BM_IMAGE_BYTES), c.bytesPerRow * height);
        EXPECT_EQ(field(record, CMX_BM_PIXELS), 0u);
        // Bytes 160 to 163 are the last four of the 164 passed as the record's size, so clearing
        // has reached the very end.
        EXPECT_EQ(field(record, 160), 0u) << "the whole record is zeroed";
    }
}

TEST_F(Kernel, InitBitmapRefusesWhatCannotBeDescribed) {
    std::vector<uint8_t> record = newRecord();
    EXPECT_EQ(kernelInitBitmap(record.data(), 100, 10, 10, 24), 0) << "record too small";
    EXPECT_EQ(kernelInitBitmap(nullptr, 164, 10, 10, 24), 0);
    EXPECT_EQ(kernelInitBitmap(record.data(), 164, 10, 10, 0), 0);
    // 300000 bytes per row x 100000 rows does not fit 32 bits, nor can it be allocated.
    EXPECT_EQ(kernelInitBitmap(record.data(), 164, 100000, 100000, 24), 0);
    // A refused record must not keep a wrapped product as its image size. With zero here and no
    // pixel address, the allocation that follows is refused too instead of reserving too little.
    EXPECT_EQ(field(record, CMX_BM_IMAGE_BYTES), 0u);
    EXPECT_EQ(kernelAllocBitmap(record.data(), 1), 0);
    // 2147483647 pixels of 32 bits take 8589934588 bytes, more than an unsigned 32-bit row length
    // can hold. The overflow is in the row itself this time, since there is just one row.
    EXPECT_EQ(kernelInitBitmap(record.data(), 164, INT32_MAX, 1, 32), 0);
    EXPECT_EQ(kernelAllocBitmap(record.data(), 1), 0) << "a row without room for its pixels";
    EXPECT_EQ(field(record, CMX_BM_PIXELS), 0u);
}

TEST_F(Kernel, AllocatedBitmapIsZeroedCountedAndFreed) {
    int32_t base = kernelLiveBlocks();
    std::vector<uint8_t> record = newRecord();
    // Five pixels of 24 bits are 15 bytes, padded to 16. Three rows make the 48 bytes used
    // throughout this test.
    kernelInitBitmap(record.data(), 164, 5, 3, 24);  // 16 bytes per row
    ASSERT_EQ(kernelAllocBitmap(record.data(), 1), 1);
    EXPECT_EQ(kernelLiveBlocks(), base + 1);
    EXPECT_EQ(field(record, CMX_BM_ROWS_STORED), 3u);
    uint8_t* pixels = kernelBitmapPixels(record.data());
    ASSERT_NE(pixels, nullptr);
    // The record holds a 32-bit host address, not a pointer. It leads to the pixels only through
    // kernelPointerOf, and both ways of reaching them must agree.
    EXPECT_EQ(kernelPointerOf(field(record, CMX_BM_PIXELS)), pixels);
    EXPECT_EQ(kernelBitmapBytes(record.data()), 48u);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 48), std::vector<uint8_t>(48, 0));

    // Only the low byte of the fill value is used, so 0x1ab fills with 0xab. Padding bytes are
    // filled as well, because all 48 bytes are compared.
    EXPECT_EQ(kernelFillBitmap(record.data(), 0x1ab), 1);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 48), std::vector<uint8_t>(48, 0xab));

    // Row 0 is the bottom row: the first bytes of the storage.
    for (int row = 0; row < 3; ++row) std::memset(pixels + 16 * row, row + 1, 16);
    // The buffer is four bytes longer than a row. A request for 20 bytes must stop after 16, and
    // the zero at index 16 shows that nothing was taken from the next row.
    std::array<uint8_t, 20> buffer;
    for (int row = 0; row < 3; ++row) {
        buffer.fill(0);
        EXPECT_EQ(kernelGetBitmapRows(record.data(), buffer.data(), row, 20), 1);
        EXPECT_EQ(buffer[15], row + 1);
        EXPECT_EQ(buffer[16], 0) << "no more than a row is copied";
    }
    buffer.fill(0);
    EXPECT_EQ(kernelGetBitmapRows(record.data(), buffer.data(), 1, 4), 1);
    EXPECT_EQ(buffer[3], 2);
    EXPECT_EQ(buffer[4], 0) << "no more than asked is copied";
    for (int32_t row : {-1, 3, INT32_MAX})
        EXPECT_EQ(kernelGetBitmapRows(record.data(), buffer.data(), row, 16), 0) << row;

    EXPECT_EQ(kernelFreeBitmap(record.data()), 1);
    EXPECT_EQ(kernelLiveBlocks(), base);
    EXPECT_EQ(field(record, CMX_BM_PIXELS), 0u);
    EXPECT_EQ(field(record, CMX_BM_ROWS_STORED), 0u);
    EXPECT_EQ(kernelBitmapPixels(record.data()), nullptr);
    // Freeing resets the pixel address and the stored row count, which lets a second free succeed
    // and do nothing. Filling and reading then answer 0, so a caller can tell a record without
    // storage by the result.
    EXPECT_EQ(kernelFreeBitmap(record.data()), 1) << "safe without storage";
    EXPECT_EQ(kernelFillBitmap(record.data(), 0), 0);
    EXPECT_EQ(kernelGetBitmapRows(record.data(), buffer.data(), 0, 16), 0);
}

TEST_F(Kernel, RefusedBitmapStorageLeavesTheRecordWithout) {
    std::vector<uint8_t> record = newRecord();
    kernelInitBitmap(record.data(), 164, 5, 3, 24);
    // The refusal is armed after the record is set up and so strikes the storage. The record must
    // end without a pixel address, since any later use would follow it.
    kernelFailAllocation(1);
    EXPECT_EQ(kernelAllocBitmap(record.data(), 1), 0);
    EXPECT_EQ(field(record, CMX_BM_PIXELS), 0u);
    EXPECT_EQ(kernelBitmapPixels(record.data()), nullptr);
}

TEST_F(Kernel, BitmapToInfoCopiesOnlyItsSixFields) {
    std::vector<uint8_t> bitmap = newRecord();
    kernelInitBitmap(bitmap.data(), 164, 7, 9, 24);
    // These three fields lie outside the copied six and get values that would be noticed in the
    // target. The 789 is no real address, so this record must not be handed to anything that uses
    // or frees its pixels.
    setField(bitmap, CMX_BM_UNKNOWN_40, 123);
    setField(bitmap, CMX_BM_FLAG, 456);
    setField(bitmap, CMX_BM_PIXELS, 789);
    std::vector<uint8_t> info(CMX_BITMAP_RECORD_SIZE, 0xab);
    EXPECT_EQ(kernelBitmapToInfo(info.data(), bitmap.data()), 1);
    const int copied[] = {CMX_BM_WIDTH,         CMX_BM_HEIGHT,    CMX_BM_BITS,
                          CMX_BM_BYTES_PER_ROW, CMX_BM_ROW_ORDER, CMX_BM_IMAGE_BYTES};
    // The expected record starts from the same 0xab background as the target. Comparing all bytes
    // then proves both that the six fields arrived and that nothing around them was written.
    std::vector<uint8_t> expected(CMX_BITMAP_RECORD_SIZE, 0xab);
    for (int position : copied) setField(expected, position, field(bitmap, position));
    EXPECT_EQ(info, expected);
}

TEST_F(Kernel, DeviceContextRemembersItsBitmapAndIsABlock) {
    int32_t base = kernelLiveBlocks();
    std::vector<uint8_t> record = newRecord();
    void* dc = kernelCreateBitmapDC(record.data());
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(kernelLiveBlocks(), base + 1);
    EXPECT_EQ(kernelBitmapOfDC(dc), record.data());
    EXPECT_EQ(kernelAccessBitmap(record.data()), 1);
    EXPECT_EQ(kernelReleaseBitmap(record.data()), 1);
    EXPECT_EQ(kernelDeleteBitmapDC(dc), 1);
    EXPECT_EQ(kernelCreateBitmapDC(nullptr), nullptr);
    EXPECT_EQ(kernelBitmapOfDC(nullptr), nullptr);
    // Creating a context needs one allocation, so refusing the next one must give null. The
    // earlier null came from a missing record, this one from missing memory.
    kernelFailAllocation(1);
    EXPECT_EQ(kernelCreateBitmapDC(record.data()), nullptr);
}

// A record as the module builds one for an embedded picture: geometry from the
// file, no storage; the claimed height may be anything.
std::vector<uint8_t> pictureRecord(uint32_t height, uint32_t bytesPerRow) {
    std::vector<uint8_t> record(CMX_BITMAP_RECORD_SIZE, 0);
    setField(record, CMX_BM_WIDTH, 1);
    setField(record, CMX_BM_HEIGHT, height);
    setField(record, CMX_BM_BITS, 24);
    setField(record, CMX_BM_BYTES_PER_ROW, bytesPerRow);
    setField(record, CMX_BM_ROW_ORDER, 4);
    // The product wraps modulo 2^32 for tall claims: 0x7fffffff rows of 3 bytes give 2147483645.
    // Storage must therefore not be sized from this field when rows are put.
    setField(record, CMX_BM_IMAGE_BYTES, height * bytesPerRow);
    return record;
}

TEST_F(Kernel, PutBitmapRowGrowsByTheRowsPut) {
    int32_t base = kernelLiveBlocks();
    // The record claims 2147483647 rows, but only 100 are put. Storage sized by the claim would be
    // refused for exceeding 1 GiB, so success shows that it follows the rows actually put.
    std::vector<uint8_t> record = pictureRecord(0x7fffffff, 3);
    for (int row = 0; row < 100; ++row) {
        const uint8_t bytes[3] = {uint8_t(row), uint8_t(row + 1), uint8_t(row + 2)};
        ASSERT_EQ(kernelPutBitmapRow(record.data(), bytes, row, 3), 1) << row;
        EXPECT_EQ(field(record, CMX_BM_ROWS_STORED), uint32_t(row + 1));
        // One block stays live however often the storage grows, so the old block must be freed
        // each time its rows have moved. A pixel pointer taken before a put may therefore be stale
        // after it.
        EXPECT_EQ(kernelLiveBlocks(), base + 1) << "growing replaces the storage";
    }
    EXPECT_EQ(kernelBitmapBytes(record.data()), 300u);
    uint8_t* pixels = kernelBitmapPixels(record.data());
    for (int row = 0; row < 100; ++row) EXPECT_EQ(pixels[3 * row + 2], uint8_t(row + 2));
    uint8_t buffer[3];
    EXPECT_EQ(kernelGetBitmapRows(record.data(), buffer, 42, 3), 1);
    EXPECT_EQ(buffer[0], 42);
    EXPECT_EQ(kernelGetBitmapRows(record.data(), buffer, 100, 3), 0);
    EXPECT_EQ(field(record, CMX_BM_HEIGHT), 0x7fffffffu) << "the record's geometry is kept";
    kernelFreeBitmap(record.data());
    EXPECT_EQ(kernelLiveBlocks(), base);
}

TEST_F(Kernel, PutBitmapRowRejectsBadRowsAndKeepsWhatWasStored) {
    std::vector<uint8_t> record = pictureRecord(10, 4);
    const uint8_t row[4] = {1, 2, 3, 4};
    EXPECT_EQ(kernelPutBitmapRow(record.data(), row, -1, 4), 0);
    EXPECT_EQ(kernelPutBitmapRow(record.data(), row, 0, 0), 0);
    EXPECT_EQ(kernelPutBitmapRow(record.data(), row, 0, -4), 0);
    EXPECT_EQ(kernelPutBitmapRow(record.data(), nullptr, 0, 4), 0);
    // Rows below the one put need storage too. Row 2^28 with 4 bytes per row takes (2^28 + 1) * 4
    // = 1073741828 bytes, just over the limit.
    EXPECT_EQ(kernelPutBitmapRow(record.data(), row, 1 << 28, 4), 0) << "storage above 1 GiB";
    EXPECT_EQ(field(record, CMX_BM_PIXELS), 0u);

    // A row put ahead of the others leaves zero rows below it.
    ASSERT_EQ(kernelPutBitmapRow(record.data(), row, 2, 4), 1);
    EXPECT_EQ(field(record, CMX_BM_ROWS_STORED), 3u);
    const uint8_t* pixels = kernelBitmapPixels(record.data());
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(kernelPutBitmapRow(record.data(), row, 3, 5), 0) << "rows keep one length";

    // A refused growth answers 0 and leaves the stored rows as they were.
    ASSERT_EQ(kernelPutBitmapRow(record.data(), row, 3, 4), 1);  // fills the first storage
    // Four rows are stored and the storage is full, so row 4 forces a new allocation, which is the
    // one refused. Were there still room, nothing would be allocated and the put would succeed.
    kernelFailAllocation(1);
    EXPECT_EQ(kernelPutBitmapRow(record.data(), row, 4, 4), 0);
    EXPECT_EQ(field(record, CMX_BM_ROWS_STORED), 4u);
    // Byte 15 is the last byte of row 3, whose content is 1, 2, 3, 4. Finding it means the old
    // storage was neither freed nor swapped before the new one was secured.
    EXPECT_EQ(kernelBitmapPixels(record.data())[15], 4);
    EXPECT_EQ(kernelPutBitmapRow(record.data(), row, 4, 4), 1) << "only that one was refused";
    kernelFreeBitmap(record.data());
}

// ---- many threads at once ---------------------------------------------------

TEST_F(Kernel, ThreadsAllocateAddressAndReadAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<uint8_t> content(256);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i);
    // Workers only count failures, and the expectation is checked after they have ended. The
    // counter is atomic because several threads may raise it at the same moment.
    std::atomic<int> failures{0};
    int shared = 0;  // every thread asks for its address at once
    // Each thread writes only the element with its own number, so the array needs no lock. It is
    // read after all threads are joined.
    std::array<HostAddress, kThreads> sharedAddress{};
    auto work = [&](int id) {
        sharedAddress[size_t(id)] = kernelAddressOf(&shared);
        std::vector<std::pair<uint32_t*, HostAddress>> held;
        int foreign[16];
        for (int round = 0; round < kRounds; ++round) {
            // Sizes run from 4 to 67 bytes. Four is the least that holds the uint32_t mark written
            // into the block: the thread's number in the top byte and the round, below 2^24, in
            // the rest.
            uint32_t* block = static_cast<uint32_t*>(kernelAlloc(uint32_t(4 + round % 64)));
            if (!block) {
                ++failures;
                continue;
            }
            *block = uint32_t(id << 24 | round);
            held.emplace_back(block, kernelAddressOf(block));
            // The list is never empty here, because a block was just added. Freeing in every
            // seventh round, and whenever more than 32 are held, mixes blocks of different ages
            // while other threads allocate.
            if (held.size() > 32 || round % 7 == 0) {
                // Another thread's block under one of ours would show here.
                auto [old, address] = held[size_t(round) % held.size()];
                // The mark is read before the block is freed. A different top byte would mean that
                // another thread was given the same memory, and a different pointer that the
                // address table mixed up its entries.
                if (kernelPointerOf(address) != old || (*old >> 24) != uint32_t(id)) ++failures;
                kernelFree(old);
                held.erase(held.begin() + ptrdiff_t(size_t(round) % held.size()));
            }
            int* mine = &foreign[round % 16];
            HostAddress f = kernelAddressOf(mine);
            if (f == 0 || kernelPointerOf(f) != mine) ++failures;
            // Forgetting every fifth round makes entries come and go while other threads look
            // theirs up. In the other rounds the same 16 pointers are asked for again and may
            // already be known.
            if (round % 5 == 0) kernelForgetAddress(mine);
            if (round % 500 == 0) {
                int32_t h = kernelOpenMemory(content.data(), uint32_t(content.size()));
                uint8_t byte = 0;
                // Byte number id of the content has the value id, so each thread checks a position
                // of its own. Handles that got mixed up between threads would deliver another
                // thread's byte.
                if (kernelSeek(h, id, KERNEL_SEEK_SET) != id || kernelRead(h, &byte, 1) != 1 || byte != id) ++failures;
                kernelCloseFile(h);
            }
        }
        // What is still held is released inside the thread, so the fixture's block count matches
        // at the end. The foreign entries go as well, before this thread's stack disappears.
        for (auto& [block, address] : held) kernelFree(block);
        for (int& f : foreign) kernelForgetAddress(&f);
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) threads.emplace_back(work, id);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // All threads raced to register the same pointer, and each must have received the one address.
    // The entry is forgotten only after this comparison, since asking again later would give a new
    // one.
    for (HostAddress address : sharedAddress)
        EXPECT_EQ(address, kernelAddressOf(&shared)) << "one pointer, one address";
    kernelForgetAddress(&shared);
}

}  // namespace
