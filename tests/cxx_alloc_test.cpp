// SPDX-License-Identifier: MIT
// C++ allocations refused inside the toolkit: the drawing model's containers,
// strings and font cache throw std::bad_alloc when memory runs out. This test
// binary replaces operator new so that the n-th allocation from a point on
// throws (or, for the nothrow forms, answers null), and runs every entry
// point over a file that reaches every handler while the 1st, 2nd, 3rd ...
// C++ allocation is refused. No exception may come out of an entry point;
// each answer is 1 or -1 (out of memory), and no kernel block is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <cmxfilter/cmxdraw.h>
#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "support/cmx_writer.h"
#include "support/hardening_files.h"
#include "support/host.h"

namespace {

// Counts down the C++ allocations until the refused one; 0: none is refused.
std::atomic<int64_t> refuseCountdown{0};
std::atomic<bool> refusalCame{false};

bool refuseThisOne() {
    int64_t left = refuseCountdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (refuseCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left != 1) return false;
            refusalCame.store(true, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// C++ blocks obtained and not yet given back, of the whole process.
std::atomic<int64_t> liveBlocks{0};

void* allocate(std::size_t size) {
    if (refuseThisOne()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) {
        liveBlocks.fetch_add(1, std::memory_order_relaxed);
        return p;
    }
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
    if (refuseThisOne()) return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void release(void* p) noexcept {
    if (!p) return;
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

using namespace cmxtest;

constexpr int64_t kMostAllocations = 100000;

// Rows the bitmap path delivered; the callback itself allocates nothing.
std::atomic<int32_t> rowsTaken{0};

int32_t takeRow(int32_t, void*, void*, int32_t, int32_t, int32_t, int32_t) {
    rowsTaken.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

// One entry point call, with the n-th C++ allocation during it refused.
// Everything the call needs is made before the countdown starts and
// released after it ends, so only the module and the toolkit meet it.
struct Call {
    const char* name;
    int32_t (*run)(const std::vector<uint8_t>& file, const std::string& path, int64_t n, bool& came);
};

int64_t arm(int64_t n) {
    refusalCame.store(false);
    refuseCountdown.store(n);
    return n;
}

bool disarm() {
    refuseCountdown.store(0);
    return refusalCame.load();
}

// The answer of a call through a C entry point, or a failure when an
// exception came out of it.
template <typename Fn>
int32_t answerOf(const char* what, Fn&& call) {
    try {
        return call();
    } catch (...) {
        ADD_FAILURE() << "an exception came out of " << what;
        return 0;
    }
}

int32_t infoWithCache(const std::vector<uint8_t>& file, const std::string&, int64_t n, bool& came) {
    Record request(CMX_INFO_REQUEST_SIZE), fileInfo(CMX_FILE_INFO_SIZE), holder(CMX_CACHE_HOLDER_SIZE);
    int32_t handle = kernelOpenMemory(file.data(), uint32_t(file.size()));
    request.setI32(CMX_INFO_FILE_HANDLE, handle);
    request.setPointer(CMX_INFO_FILE_INFO, fileInfo.data());
    request.setPointer(CMX_INFO_CACHE_HOLDER, holder.data());
    request.setI32(CMX_INFO_WIDTH, 100);
    request.setI32(CMX_INFO_HEIGHT, 50);
    request.setI32(CMX_INFO_QUERY, 96);
    request.setI32(CMX_INFO_PAGE, 1);
    arm(n);
    int32_t result = answerOf("fltInfo", [&] { return fltInfo(request.data()); });
    came = disarm();
    kernelCloseFile(handle);
    if (result == 1) {
        EXPECT_NE(holder.pointer(CMX_CACHE_HOLDER_FIELD), nullptr);
    }
    releaseCache(holder);
    for (Record* r : {&request, &fileInfo, &holder}) kernelForgetAddress(r->data());
    return result;
}

int32_t infoAlone(const std::vector<uint8_t>& file, const std::string&, int64_t n, bool& came) {
    Record request(CMX_INFO_REQUEST_SIZE), fileInfo(CMX_FILE_INFO_SIZE);
    int32_t handle = kernelOpenMemory(file.data(), uint32_t(file.size()));
    request.setI32(CMX_INFO_FILE_HANDLE, handle);
    request.setPointer(CMX_INFO_FILE_INFO, fileInfo.data());
    request.setI32(CMX_INFO_PAGE, 1);
    arm(n);
    int32_t result = answerOf("fltInfo", [&] { return fltInfo(request.data()); });
    came = disarm();
    kernelCloseFile(handle);
    for (Record* r : {&request, &fileInfo}) kernelForgetAddress(r->data());
    return result;
}

int32_t load(const std::string& path, int64_t n, bool& came, bool bitmap, void* vector) {
    Record request(CMX_LOAD_REQUEST_SIZE), record(CMX_BITMAP_RECORD_SIZE);
    request.setPointer(CMX_LOAD_FILE_NAME, path.c_str());
    if (bitmap) {
        request.setPointer(CMX_LOAD_BITMAP, record.data());
        request.setPointer(CMX_LOAD_CALLBACK, reinterpret_cast<const void*>(&takeRow));
    }
    request.setI32(CMX_LOAD_WIDTH, 40);
    request.setI32(CMX_LOAD_HEIGHT, 30);
    if (vector) request.setPointer(CMX_LOAD_VECTOR, vector);
    request.setI32(CMX_LOAD_MODE, vector ? 1 : 0);
    request.setI32(CMX_LOAD_PAGE, 1);
    rowsTaken = 0;
    arm(n);
    int32_t result = answerOf("fltLoad", [&] { return fltLoad(request.data()); });
    came = disarm();
    if (bitmap && result == 1) {
        EXPECT_EQ(rowsTaken.load(), 30);
    }
    kernelForgetAddress(path.c_str());
    for (Record* r : {&request, &record}) kernelForgetAddress(r->data());
    return result;
}

int32_t loadBitmap(const std::vector<uint8_t>&, const std::string& path, int64_t n, bool& came) {
    return load(path, n, came, true, nullptr);
}

int32_t loadIntoCallersHandle(const std::vector<uint8_t>&, const std::string& path, int64_t n, bool& came) {
    VectorHandle handle;
    int32_t result = load(path, n, came, false, handle.data());
    // Whatever was added before the failure is whole: the handle still paints.
    if (result == 1) {
        EXPECT_FALSE(handle.drawing().items.empty());
    }
    kernelForgetAddress(handle.data());
    return result;
}

const Call kCalls[] = {
    {"fltInfo", infoAlone},
    {"fltInfo with a cache holder", infoWithCache},
    {"fltLoad, bitmap path", loadBitmap},
    {"fltLoad into the caller's handle", loadIntoCallersHandle},
};

class CxxAllocSweep : public testing::TestWithParam<Format> {};

TEST_P(CxxAllocSweep, EveryEntryPointAnswersOutOfMemory) {
    std::vector<uint8_t> file = richFile(GetParam().layout, GetParam().order);
    std::string path = writeTempFile(file, std::string("cxx-sweep-") + GetParam().name + ".cmx");
    for (const Call& call : kCalls) {
        // A first run warms what is made once per process (the font cache).
        bool came = false;
        ASSERT_EQ(call.run(file, path, 0, came), 1) << call.name;
        int outOfMemory = 0;
        for (int64_t n = 1;; ++n) {
            ASSERT_LT(n, kMostAllocations) << call.name << ": the sweep does not end";
            int32_t before = kernelLiveBlocks();
            int32_t result = call.run(file, path, n, came);
            ASSERT_EQ(kernelLiveBlocks(), before)
                << call.name << ": blocks left with C++ allocation " << n << " refused";
            if (!came) {
                EXPECT_EQ(result, 1) << call.name << ": with no allocation refused";
                break;
            }
            ASSERT_TRUE(result == 1 || result == -1)
                << call.name << ": C++ allocation " << n << " refused answered " << result;
            outOfMemory += result == -1;
        }
        // The drawing model allocates for every object: refusals must have reached it.
        EXPECT_GT(outOfMemory, 0) << call.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CxxAllocSweep, testing::ValuesIn(allFormats()),
                         [](const testing::TestParamInfo<Format>& param) { return std::string(param.param.name); });

// The vector library's entry points on their own, each with its first C++
// allocation refused: the answer is -1 and the drawing is as it was.
TEST(CxxAllocRefused, VectorEntryPointsAnswerMinusOne) {
    VectorHandle handle;
    // A layer description (57 bytes) whose name, at 4, is long enough to need a block.
    uint8_t layer[57] = {57};
    std::memset(layer + 4, 'L', 30);
    uint32_t ref = 0;
    arm(1);
    int32_t added = vectorAddLayer(handle.data(), layer, &ref, 4);
    EXPECT_TRUE(disarm());
    EXPECT_EQ(added, -1);
    EXPECT_TRUE(handle.drawing().layers.empty());

    Record fresh(CMX_VECTOR_HANDLE_SIZE);
    arm(1);
    int32_t ready = vectorInit(fresh.data());
    bool came = disarm();
    if (came) {
        EXPECT_EQ(ready, -1);
        EXPECT_EQ(omb::drawingOf(fresh.data()), nullptr);
    }
    EXPECT_EQ(vectorInit(fresh.data()), 1);
    EXPECT_EQ(vectorFree(fresh.data()), 1);
}


// cmxdraw's open with its C++ allocations refused at every point in turn,
// from a file and from memory: each call opens or answers out of memory, and
// what it held so far is given back: the kernel's blocks and every C++
// block (the vector handle's drawing among them).
TEST(CxxAllocRefused, CmxdrawOpenGivesBackWhatItHeld) {
    const std::string path = std::string(CMX_SAMPLES_DIR) + "/pages_3_layers.cmx";
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    // The module is loaded once for the process, by a first open.
    cmxdraw_handle* first = nullptr;
    ASSERT_EQ(cmxdraw_open_file(path.c_str(), &first, nullptr), CMXDRAW_OK);
    cmxdraw_close(first);
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "from memory" : "from the file");
        const int32_t before = kernelLiveBlocks();
        const int64_t cxxBefore = liveBlocks.load();
        bool opened = false;
        int64_t refused = 0;
        for (int64_t n = 1; n < kMostAllocations && !opened; ++n) {
            refusalCame = false;
            refuseCountdown = n;
            cmxdraw_handle* handle = nullptr;
            int status = fromMemory ? cmxdraw_open_memory(bytes.data(), bytes.size(), &handle, nullptr)
                                    : cmxdraw_open_file(path.c_str(), &handle, nullptr);
            refuseCountdown = 0;
            if (!refusalCame) {
                ASSERT_EQ(status, CMXDRAW_OK) << n;
                opened = true;
            } else {
                ++refused;
                EXPECT_TRUE(status == CMXDRAW_OK || status == CMXDRAW_ENOMEM) << n << ": " << status;
            }
            cmxdraw_close(handle);
            ASSERT_EQ(kernelLiveBlocks(), before) << "allocation " << n;
            ASSERT_EQ(liveBlocks.load(), cxxBefore) << "C++ blocks after allocation " << n << " was refused";
        }
        EXPECT_TRUE(opened);
        EXPECT_GT(refused, 10) << "the open made few C++ allocations to refuse";
    }
}

}  // namespace
