// SPDX-License-Identifier: MIT
// What references cost a load: star drawings of 1,000 to 1,000,000 objects,
// each resolving a fill colour and an outline, with colour tables of 8 and
// 1,000 entries, loaded through fltLoad's vector path (both passes, nothing
// painted); and how long the known hostile files take to be answered
// (through fltInfo, which draws the page as fltLoad does).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench/star_drawing.h"
#include "bench/vector_load.h"
#include "support/hardening_files.h"
#include "support/host.h"

namespace {

using namespace cmxtest;

Layout layoutOf(const benchmark::State& state) { return state.range(2) ? Layout::Tagged : Layout::Fixed; }

// The drawing's file, written once per argument set.
const std::string& starFile(const benchmark::State& state) {
    static std::map<std::tuple<int64_t, int64_t, int64_t>, std::string> files;
    std::string& path = files[{state.range(0), state.range(1), state.range(2)}];
    if (path.empty()) {
        path = writeTempFile(cmxbench::starDrawing(int(state.range(0)), int(state.range(1)), layoutOf(state)),
                             "stars.cmx");
    }
    return path;
}

void BM_LoadStars(benchmark::State& state) {
    cmxbench::loadVectorEachIteration(state, starFile(state), int(state.range(0)));
}

// Arguments: objects, colours, layout (0 fixed, 1 tagged).
void starArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"objects", "colours", "tagged"});
    for (int tagged : {0, 1}) {
        for (int colours : {8, 1000}) {
            for (int objects : {1000, 10000, 100000, 1000000}) b->Args({objects, colours, tagged});
        }
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LoadStars)->Apply(starArgs);

void hostile(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    int32_t result = 0;
    for (auto _ : state) {
        result = runInfo(bytes).result;
        benchmark::DoNotOptimize(result);
    }
    state.counters["result"] = result;
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every hostile file we know: the ones that once crashed or hung the module
// (tests/crashers), the hardening seeds, and the drawings built to make
// references walk huge tables.
std::vector<NamedFile> hostileFiles() {
    std::vector<NamedFile> files;
    const std::filesystem::path crashers = std::filesystem::path(CMX_SOURCE_DIR) / "tests" / "crashers";
    if (std::filesystem::is_directory(crashers)) {
        for (const auto& entry : std::filesystem::directory_iterator(crashers)) {
            if (entry.path().extension() == ".cmx")
                files.push_back({"crasher/" + entry.path().filename().string(), readFile(entry.path())});
        }
    }
    for (NamedFile& f : seedFiles()) files.push_back({"seed/" + f.name, std::move(f.bytes)});
    for (NamedFile& f : referenceHeavyFiles()) files.push_back({"heavy/" + f.name, std::move(f.bytes)});
    for (NamedFile& f : workLimitFiles()) files.push_back({"work-limit/" + f.name, std::move(f.bytes)});
    std::sort(files.begin(), files.end(), [](const NamedFile& a, const NamedFile& b) { return a.name < b.name; });
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<NamedFile> files = hostileFiles();
    for (const NamedFile& f : files) {
        benchmark::RegisterBenchmark(("BM_Hostile/" + f.name).c_str(), hostile, f.bytes)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
