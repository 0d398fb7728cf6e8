// SPDX-License-Identifier: MIT
// The time of each export of a page of 1,000 and 10,000 filled and outlined
// stars, as cmxdraw writes it at 800 pixels wide: PNG (painted with Cairo and
// encoded), SVG (the toolkit's own writer) and PDF (Cairo's PDF surface);
// and the SVG writer against the painter alone, over the stored drawing.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/star_drawing.h"
#include "bench/vector_load.h"
#include <cmxfilter/cmxdraw.h>
#include "support/host.h"
#include "toolkit/vector/painter.h"
#include "toolkit/vector/svg_writer.h"

namespace {

using namespace cmxtest;

constexpr int kWidth = 800;

const std::vector<uint8_t>& stars(int count) {
    static std::map<int, std::vector<uint8_t>> drawings;
    std::vector<uint8_t>& bytes = drawings[count];
    if (bytes.empty()) bytes = cmxbench::starDrawing(count, 8, Layout::Fixed);
    return bytes;
}

// One export through cmxdraw, the page drawn again each time as a program
// that opens a file and writes it does.
void BM_Export(benchmark::State& state) {
    const int objects = int(state.range(0));
    const int format = int(state.range(1));
    const std::vector<uint8_t>& file = stars(objects);
    cmxdraw_options options;
    cmxdraw_options_init(&options);
    options.width = kWidth;
    size_t bytes = 0;
    for (auto _ : state) {
        cmxdraw_handle* handle = nullptr;
        void* data = nullptr;
        size_t size = 0;
        if (cmxdraw_open_memory(file.data(), file.size(), &handle, nullptr) != CMXDRAW_OK ||
            cmxdraw_write_memory(handle, &options, format, &data, &size) != CMXDRAW_OK) {
            cmxdraw_close(handle);
            state.SkipWithError("the page was not written");
            break;
        }
        bytes = size;
        cmxdraw_free(data);
        cmxdraw_close(handle);
    }
    state.counters["bytes"] = double(bytes);
    cmxbench::perObject(state, objects);
}

// The stored drawing alone: written as SVG, or painted onto an 800-pixel
// image (no PNG encoding).
void BM_WriteSvg(benchmark::State& state) {
    const int objects = int(state.range(0));
    VectorHandle handle;
    if (loadDrawing(stars(objects), handle) != 1) {
        state.SkipWithError("the page did not load");
        return;
    }
    omb::Extent e = omb::drawingExtent(handle.drawing());
    omb::SvgOptions options;
    options.width = 600.0;
    options.height = 600.0 * (e.maxY - e.minY) / (e.maxX - e.minX);
    std::string out;
    for (auto _ : state) {
        omb::writeSvg(handle.drawing(), options, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
    cmxbench::perObject(state, objects);
}

void BM_PaintImage(benchmark::State& state) {
    const int objects = int(state.range(0));
    VectorHandle handle;
    if (loadDrawing(stars(objects), handle) != 1) {
        state.SkipWithError("the page did not load");
        return;
    }
    omb::Extent e = omb::drawingExtent(handle.drawing());
    int height = int(kWidth * (e.maxY - e.minY) / (e.maxX - e.minX)) + 1;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, height);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        omb::paintDrawing(cr, handle.drawing(), 0, 0, kWidth, height);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    cairo_surface_destroy(surface);
    cmxbench::perObject(state, objects);
}

void formats(benchmark::internal::Benchmark* b) {
    b->ArgNames({"objects", "format"});  // format: 0 PNG, 1 SVG, 2 PDF
    for (int objects : {1000, 10000})
        for (int format : {CMXDRAW_PNG, CMXDRAW_SVG, CMXDRAW_PDF}) b->Args({objects, format});
    b->Unit(benchmark::kMillisecond);
}

void counts(benchmark::internal::Benchmark* b) {
    b->ArgNames({"objects"});
    b->Arg(1000)->Arg(10000);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Export)->Apply(formats);
BENCHMARK(BM_WriteSvg)->Apply(counts);
BENCHMARK(BM_PaintImage)->Apply(counts);

}  // namespace

int main(int argc, char** argv) {
    // cmxdraw finds the module beside itself in an installed tree; here it
    // is the build's.
    char why[512] = "";
    if (cmxdraw_load_module(CMX_MODULE_PATH, why, sizeof why) != CMXDRAW_OK) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
