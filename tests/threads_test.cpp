// SPDX-License-Identifier: MIT
// Calls on different threads share nothing: many threads run fltInfo and
// both paths of fltLoad over the real samples and generated files at once,
// and every call must give exactly what the same call gives on one thread.
// Built with -DCMX_SANITIZE=thread this also shows any data race in the
// module or the toolkit (scripts/tsan).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include "support/cmx_writer.h"
#include "support/hardening_files.h"
#include "support/host.h"

namespace {

using namespace cmxtest;

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 50;

struct TestFile {
    std::string name;
    std::string path;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real samples, then the generated seeds (broken ones included).
const std::vector<TestFile>& testFiles() {
    static const std::vector<TestFile> files = [] {
        std::vector<TestFile> out;
        std::vector<std::string> samples;
        for (const auto& entry : std::filesystem::directory_iterator(CMX_SAMPLES_DIR)) {
            if (entry.path().extension() == ".cmx") samples.push_back(entry.path().string());
        }
        std::sort(samples.begin(), samples.end());
        for (const std::string& path : samples) {
            out.push_back({std::filesystem::path(path).filename().string(), path, readFile(path)});
        }
        for (NamedFile& f : seedFiles()) {
            std::string path = writeTempFile(f.bytes, "threads-" + f.name + ".cmx");
            out.push_back({f.name, path, std::move(f.bytes)});
        }
        return out;
    }();
    return files;
}

enum class Call { Info, LoadVector, LoadBitmap };
constexpr Call kCalls[] = {Call::Info, Call::LoadVector, Call::LoadBitmap};

// What a call gave, as text: its result and the drawing or the rows. Each
// call names the file with a string of its own: runLoad gives up the host
// address of the name when it returns, which would pull it from under
// another thread that used the same string.
std::string run(const TestFile& file, Call call) {
    const std::string path = file.path;
    char head[64];
    switch (call) {
        case Call::Info: {
            Record holder(CMX_CACHE_HOLDER_SIZE);
            InfoCall info;
            info.page = 2;
            info.cacheHolder = &holder;
            InfoOutcome outcome = runInfo(file.bytes, info);
            std::snprintf(head, sizeof head, "info %d pages %d page %d\n", outcome.result,
                          outcome.fileInfo.i32(CMX_FI_PAGES), outcome.fileInfo.i32(CMX_FI_PAGE));
            std::string text = head;
            if (void* cache = holder.pointer(CMX_CACHE_HOLDER_FIELD)) {
                void* handle = omb::record::pointer(cache, CMX_CACHE_HANDLE);
                if (const omb::Drawing* drawing = omb::drawingOf(handle)) text += summarize(*drawing);
            }
            releaseCache(holder);
            kernelForgetAddress(holder.data());
            return text;
        }
        case Call::LoadVector: {
            VectorHandle handle;
            LoadCall load;
            load.mode = 1;
            load.vector = handle.data();
            int32_t result = runLoad(path, load).result;
            std::snprintf(head, sizeof head, "vector %d\n", result);
            std::string text = head + summarize(handle.drawing());
            kernelForgetAddress(handle.data());
            return text;
        }
        case Call::LoadBitmap: {
            LoadCall load;
            load.bitmap = true;
            load.width = 96;
            load.height = 64;
            LoadOutcome outcome = runLoad(path, load);
            uLong crc = crc32(0L, nullptr, 0);
            for (const RowCall& row : outcome.rows) {
                crc = crc32(crc, row.bytes.data(), uInt(row.bytes.size()));
            }
            std::snprintf(head, sizeof head, "bitmap %d rows %zu crc %08lx\n", outcome.result, outcome.rows.size(),
                          static_cast<unsigned long>(crc));
            return head;
        }
    }
    return {};
}

// The single-threaded answers are worked out after the threads have run, so
// that the threads meet every cache of the toolkit and its libraries cold
// (fonts, glyphs, patterns), where lazy set-up races would show.
std::string referenceOf(size_t file, Call call) { return run(testFiles()[file], call); }

// Every thread walks the files from its own starting point, one call kind
// after another, so that different files and different calls overlap.
TEST(Threads, ManyFilesAtOnceGiveWhatOneThreadGives) {
    const std::vector<TestFile>& files = testFiles();
    int32_t start = kernelLiveBlocks();
    struct Done {
        size_t file;
        Call call;
        std::string got;
    };
    std::vector<std::vector<Done>> done(kThreads);
    std::latch ready(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.arrive_and_wait();
            for (int k = 0; k < kCallsPerThread; ++k) {
                size_t index = (size_t(t) * 13 + size_t(k) * 7) % files.size();
                Call call = kCalls[size_t(t + k) % std::size(kCalls)];
                done[size_t(t)].push_back({index, call, run(files[index], call)});
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(kernelLiveBlocks(), start);
    for (const auto& list : done) {
        for (const Done& d : list) {
            EXPECT_EQ(d.got, referenceOf(d.file, d.call)) << files[d.file].name << ", call " << int(d.call);
        }
    }
}

// All threads on the same file and the same call at the same moment.
TEST(Threads, OneFileFromEveryThreadAtOnce) {
    const std::vector<TestFile>& files = testFiles();
    int32_t start = kernelLiveBlocks();
    for (const char* name : {"tagged-be-rich", "fixed-le-rich", "pages_3_layers.cmx"}) {
        auto it = std::find_if(files.begin(), files.end(), [&](const TestFile& f) { return f.name == name; });
        ASSERT_NE(it, files.end()) << name;
        size_t index = size_t(it - files.begin());
        for (Call call : kCalls) {
            std::vector<std::string> got(kThreads * 4);
            std::latch ready(kThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    ready.arrive_and_wait();
                    for (int k = 0; k < 4; ++k) got[size_t(t * 4 + k)] = run(*it, call);
                });
            }
            for (std::thread& thread : threads) thread.join();
            std::string reference = referenceOf(index, call);
            for (const std::string& g : got) EXPECT_EQ(g, reference) << name << ", call " << int(call);
        }
    }
    EXPECT_EQ(kernelLiveBlocks(), start);
}

}  // namespace
