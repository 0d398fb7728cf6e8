// SPDX-License-Identifier: MIT
// The cost model of an export: load, paint and encode, each per object, for
// star drawings of 1,000 to 1,000,000 objects (stars of one size on a drawing
// of one size: every star covers as many pixels at any count) with a
// 1,000-entry colour table, painted 1000 pixels wide.
//
//   BM_Load:   the module's drawing pass into a host's handle (both passes).
//   BM_Paint:  the stored drawing painted by the toolkit on a white ground.
//   BM_Encode: that picture written by the PNG writer at its default level.
//
// Each reports per_object; the encoding does not grow with the objects (the
// picture has one size), so its per_object falls as the count grows.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>
#include <map>
#include <string>

#include "bench/star_drawing.h"
#include "bench/vector_load.h"
#include "hostlib/png_writer.h"
#include "support/host.h"
#include "toolkit/vector/drawing.h"
#include "toolkit/vector/painter.h"

namespace {

constexpr int kColours = 1000;
constexpr int kWidth = 1000;

const std::vector<uint8_t>& drawingOf(int objects) {
    static std::map<int, std::vector<uint8_t>> drawings;
    std::vector<uint8_t>& bytes = drawings[objects];
    if (bytes.empty()) bytes = cmxbench::starDrawing(objects, kColours, cmxtest::Layout::Fixed);
    return bytes;
}

const std::string& fileOf(int objects) {
    static std::map<int, std::string> files;
    std::string& path = files[objects];
    if (path.empty()) path = cmxtest::writeTempFile(drawingOf(objects), "stars.cmx");
    return path;
}

// The drawing painted kWidth pixels wide on white, as cmxtool export paints it.
cairo_surface_t* painted(const omb::Drawing& drawing, cairo_surface_t* reuse = nullptr) {
    omb::Extent e = omb::drawingExtent(drawing);
    int height = int(std::lround(kWidth * (e.maxY - e.minY) / (e.maxX - e.minX)));
    cairo_surface_t* surface = reuse ? reuse : cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    omb::paintDrawing(cr, drawing, 0, 0, kWidth, height);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// The drawing of `objects` stars loaded into `handle`; false (the benchmark
// skipped) when it does not load.
bool loaded(benchmark::State& state, int objects, cmxtest::VectorHandle& handle) {
    if (cmxtest::loadDrawing(drawingOf(objects), handle) == 1) return true;
    state.SkipWithError("the page did not load");
    return false;
}

void BM_Load(benchmark::State& state) {
    cmxbench::loadVectorEachIteration(state, fileOf(int(state.range(0))), int(state.range(0)));
}

void BM_Paint(benchmark::State& state) {
    const int objects = int(state.range(0));
    cmxtest::VectorHandle handle;
    if (!loaded(state, objects, handle)) return;
    cairo_surface_t* surface = painted(handle.drawing());
    for (auto _ : state) painted(handle.drawing(), surface);
    cairo_surface_destroy(surface);
    cmxbench::perObject(state, objects);
}

void BM_Encode(benchmark::State& state) {
    const int objects = int(state.range(0));
    cmxtest::VectorHandle handle;
    if (!loaded(state, objects, handle)) return;
    cairo_surface_t* surface = painted(handle.drawing());
    std::string bytes, error;
    for (auto _ : state) {
        if (!hostlib::encodePng(surface, hostlib::PngOptions{}, bytes, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    cairo_surface_destroy(surface);
    state.counters["png_bytes"] = double(bytes.size());
    cmxbench::perObject(state, objects);
}

void counts(benchmark::internal::Benchmark* b) {
    b->ArgName("objects");
    for (int objects : {1000, 10000, 100000, 1000000}) b->Arg(objects);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Load)->Apply(counts);
BENCHMARK(BM_Paint)->Apply(counts);
BENCHMARK(BM_Encode)->Apply(counts);

}  // namespace

BENCHMARK_MAIN();
