// SPDX-License-Identifier: MIT
// Scarce memory: every entry point, mode and path runs over a file that
// reaches every handler while the 1st, 2nd, 3rd ... allocation is refused,
// until a run makes fewer allocations than the one refused. Each refused
// run must fail (below 1) and leave no block behind; the only refusal that
// may still give 1 is the growth of an embedded picture's row storage,
// whose answer the module does not examine, and then the drawing is the
// whole drawing but for that picture's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include "support/cmx_writer.h"
#include "support/hardening_files.h"
#include "support/host.h"

namespace {

using namespace cmxtest;

constexpr int32_t kHostFlags = 0x1234;
constexpr int32_t kMostAllocations = 20000;

// What one refused run left.
struct Attempt {
    int32_t result = 0;
    bool refused = false;                // the refused allocation came during the call
    std::optional<std::string> drawing;  // the drawing, where the host can see it
    std::optional<std::string> shapes;   // the same without raster rows
};

void capture(Attempt& attempt, const void* handle) {
    if (const omb::Drawing* drawing = omb::drawingOf(handle)) {
        attempt.drawing = summarize(*drawing);
        attempt.shapes = summarize(*drawing, false);
    }
}

struct Sweep {
    std::vector<uint8_t> file;
    std::string path;
    std::string reference;        // the drawing of page 1
    std::string referenceShapes;  // the same without raster rows
};

// The sweep itself, over the file in s_.
class SweepBase {
protected:
    void prepare(std::vector<uint8_t> file, const std::string& path) {
        s_.file = std::move(file);
        s_.path = path;
        VectorHandle handle;
        ASSERT_EQ(loadDrawing(s_.file, handle), 1);
        s_.reference = summarize(handle.drawing());
        s_.referenceShapes = summarize(handle.drawing(), false);
    }

    // Runs `attempt` (n) for n = 1, 2, ... until the refusal no longer comes
    // during the call. `pictures` is how many embedded pictures the call
    // draws: at most that many refused runs may still answer 1.
    template <typename Fn>
    void sweep(const char* what, int pictures, Fn attempt) {
        int answeredOne = 0;
        for (int32_t n = 1;; ++n) {
            ASSERT_LT(n, kMostAllocations) << what << ": the sweep does not end";
            int32_t before = kernelLiveBlocks();
            Attempt a = attempt(n);
            ASSERT_EQ(kernelLiveBlocks(), before) << what << ": blocks left behind with allocation " << n << " refused";
            if (!a.refused) {
                EXPECT_EQ(a.result, 1) << what << ": with no allocation refused";
                if (a.drawing) {
                    EXPECT_EQ(*a.drawing, s_.reference) << what;
                }
                break;
            }
            ASSERT_LE(a.result, 1) << what << ": allocation " << n << " refused";
            if (a.result == 1) {
                ++answeredOne;
                if (a.shapes) {
                    EXPECT_EQ(*a.shapes, s_.referenceShapes) << what << ": allocation " << n << " refused";
                }
            }
        }
        EXPECT_LE(answeredOne, pictures) << what;
    }

    Sweep s_;
};

class AllocSweep : public SweepBase, public testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        std::vector<uint8_t> file = richFile(GetParam().layout, GetParam().order);
        prepare(file, writeTempFile(file, std::string("sweep-") + GetParam().name + ".cmx"));
    }
};

TEST_P(AllocSweep, TheRichFileReachesEveryHandler) {
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(s_.file, handle), 1);
    const omb::Drawing& d = handle.drawing();
    auto count = [&](omb::ItemKind kind) {
        int n = 0;
        for (const omb::Item& item : d.items) n += item.kind == kind;
        return n;
    };
    EXPECT_EQ(d.layers.size(), 2u);
    EXPECT_EQ(count(omb::ItemKind::Group), 1);
    EXPECT_EQ(count(omb::ItemKind::PolyCurve), 2);
    EXPECT_EQ(count(omb::ItemKind::Rectangle), 1);
    EXPECT_EQ(count(omb::ItemKind::Ellipse), 2);
    EXPECT_EQ(count(omb::ItemKind::Text), 4);
    EXPECT_EQ(count(omb::ItemKind::Raster), kRichFileImages);
    bool rotated = false, filled = false, dashed = false, named = false;
    for (const omb::Item& item : d.items) {
        rotated |= item.rotated && item.kind == omb::ItemKind::Rectangle;
        filled |= item.brush.style == 0;
        dashed |= item.pen.style == 3;
        named |= item.kind == omb::ItemKind::Text && !item.font.face.empty();
    }
    EXPECT_TRUE(filled && dashed && named);
    EXPECT_EQ(rotated, GetParam().layout == Layout::Tagged);
}

TEST_P(AllocSweep, InfoWithoutHolderOrHandle) {
    sweep("fltInfo", 1, [&](int32_t n) {
        Attempt a;
        kernelFailAllocation(n);
        a.result = runInfo(s_.file).result;
        a.refused = refusalCame(n);
        return a;
    });
}

TEST_P(AllocSweep, InfoWithCacheHolder) {
    sweep("fltInfo with a cache holder", 1, [&](int32_t n) {
        Attempt a;
        Record holder(CMX_CACHE_HOLDER_SIZE);
        InfoCall call;
        call.cacheHolder = &holder;
        kernelFailAllocation(n);
        a.result = runInfo(s_.file, call).result;
        a.refused = refusalCame(n);
        void* cache = holder.pointer(CMX_CACHE_HOLDER_FIELD);
        if (a.result == 1) {
            EXPECT_NE(cache, nullptr);
            if (cache) capture(a, omb::record::pointer(cache, CMX_CACHE_HANDLE));
        } else {
            EXPECT_EQ(cache, nullptr) << "a cache handed over on failure";
        }
        releaseCache(holder);
        kernelForgetAddress(holder.data());
        return a;
    });
}

TEST_P(AllocSweep, InfoWithHostHandle) {
    sweep("fltInfo with the host's handle", 1, [&](int32_t n) {
        Attempt a;
        VectorHandle handle;
        handle.setDrawingFlags(kHostFlags);
        InfoCall call;
        call.vector = handle.data();
        kernelFailAllocation(n);
        a.result = runInfo(s_.file, call).result;
        a.refused = refusalCame(n);
        EXPECT_EQ(handle.drawingFlags(), kHostFlags);
        if (a.result == 1) capture(a, handle.data());
        kernelForgetAddress(handle.data());
        return a;
    });
}

TEST_P(AllocSweep, InfoWithCacheHolderAndHostHandle) {
    sweep("fltInfo with a cache holder and the host's handle", 1, [&](int32_t n) {
        Attempt a;
        VectorHandle handle;
        handle.setDrawingFlags(kHostFlags);
        Record holder(CMX_CACHE_HOLDER_SIZE);
        InfoCall call;
        call.vector = handle.data();
        call.cacheHolder = &holder;
        kernelFailAllocation(n);
        a.result = runInfo(s_.file, call).result;
        a.refused = refusalCame(n);
        EXPECT_EQ(handle.drawingFlags(), kHostFlags);
        void* cache = holder.pointer(CMX_CACHE_HOLDER_FIELD);
        EXPECT_EQ(cache != nullptr, a.result == 1);
        if (cache) {
            // The host's own handle is named, not owned.
            EXPECT_EQ(omb::record::i32(cache, CMX_CACHE_OWNED), 0);
            EXPECT_EQ(omb::record::pointer(cache, CMX_CACHE_HANDLE), handle.data());
            capture(a, handle.data());
        }
        releaseCache(holder);
        kernelForgetAddress(holder.data());
        kernelForgetAddress(handle.data());
        return a;
    });
}

// fltLoad in mode 0 with a handle of the module's own: nothing of the drawing
// reaches the host but the rows.
TEST_P(AllocSweep, LoadNewHandle) {
    for (bool bitmap : {true, false}) {
        sweep(bitmap ? "fltLoad mode 0, bitmap" : "fltLoad mode 0, vector", 1, [&](int32_t n) {
            Attempt a;
            LoadCall call;
            call.bitmap = bitmap;
            kernelFailAllocation(n);
            LoadOutcome outcome = runLoad(s_.path, call);
            a.result = outcome.result;
            a.refused = refusalCame(n);
            if (bitmap && a.result == 1) {
                EXPECT_EQ(outcome.rows.size(), size_t(call.height));
            }
            return a;
        });
    }
}

// fltLoad in mode 0 with the cache of an earlier fltInfo: the page is not
// drawn again, so no refusal may be shrugged off.
TEST_P(AllocSweep, LoadCachedHandle) {
    for (bool bitmap : {true, false}) {
        Record holder(CMX_CACHE_HOLDER_SIZE);
        int32_t start = kernelLiveBlocks();
        InfoCall info;
        info.cacheHolder = &holder;
        ASSERT_EQ(runInfo(s_.file, info).result, 1);
        void* cache = holder.pointer(CMX_CACHE_HOLDER_FIELD);
        ASSERT_NE(cache, nullptr);
        void* handle = omb::record::pointer(cache, CMX_CACHE_HANDLE);
        sweep(bitmap ? "fltLoad cached, bitmap" : "fltLoad cached, vector", 0, [&](int32_t n) {
            Attempt a;
            LoadCall call;
            call.bitmap = bitmap;
            call.cacheHolder = &holder;
            kernelFailAllocation(n);
            a.result = runLoad(s_.path, call).result;
            a.refused = refusalCame(n);
            capture(a, handle);
            return a;
        });
        releaseCache(holder);
        kernelForgetAddress(holder.data());
        EXPECT_EQ(kernelLiveBlocks(), start);
    }
}

// fltLoad in mode 1: the caller's handle keeps what was drawn and always gets
// its drawing flags back.
TEST_P(AllocSweep, LoadCallersHandle) {
    for (bool bitmap : {true, false}) {
        sweep(bitmap ? "fltLoad mode 1, bitmap" : "fltLoad mode 1, vector", 1, [&](int32_t n) {
            Attempt a;
            VectorHandle handle;
            handle.setDrawingFlags(kHostFlags);
            LoadCall call;
            call.mode = 1;
            call.bitmap = bitmap;
            call.vector = handle.data();
            kernelFailAllocation(n);
            a.result = runLoad(s_.path, call).result;
            a.refused = refusalCame(n);
            EXPECT_EQ(handle.drawingFlags(), kHostFlags);
            if (a.result == 1) capture(a, handle.data());
            kernelForgetAddress(handle.data());
            return a;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AllocSweep, testing::ValuesIn(allFormats()),
                         [](const testing::TestParamInfo<Format>& test) { return std::string(test.param.name); });

// The real samples hold no embedded picture: every refusal must fail.
std::vector<std::string> samples() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(CMX_SAMPLES_DIR)) {
        if (entry.path().extension() == ".cmx") paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class AllocSweepSample : public SweepBase, public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::ifstream in(GetParam(), std::ios::binary);
        prepare(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), GetParam());
    }
};

TEST_P(AllocSweepSample, InfoAndBitmapLoad) {
    sweep("fltInfo with a cache holder", 0, [&](int32_t n) {
        Attempt a;
        Record holder(CMX_CACHE_HOLDER_SIZE);
        InfoCall call;
        call.cacheHolder = &holder;
        kernelFailAllocation(n);
        a.result = runInfo(s_.file, call).result;
        a.refused = refusalCame(n);
        releaseCache(holder);
        kernelForgetAddress(holder.data());
        return a;
    });
    sweep("fltLoad mode 0, bitmap", 0, [&](int32_t n) {
        Attempt a;
        LoadCall call;
        call.bitmap = true;
        kernelFailAllocation(n);
        a.result = runLoad(s_.path, call).result;
        a.refused = refusalCame(n);
        return a;
    });
}

INSTANTIATE_TEST_SUITE_P(Samples, AllocSweepSample, testing::ValuesIn(samples()),
                         [](const testing::TestParamInfo<std::string>& test) {
                             std::string name = std::filesystem::path(test.param).stem().string();
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
