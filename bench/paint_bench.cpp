// SPDX-License-Identifier: MIT
// Pages of 1,000 and 10,000 filled and outlined poly-curves, in either layout:
// fltLoad's bitmap path at 800 x 600 (both passes, the painting and the row
// delivery), the vector path alone (the drawing pass into a host's handle),
// and the toolkit's painting of the stored drawing. Each reports the time per
// object, so that growth with the object count shows.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/vector_load.h"
#include "support/cmx_writer.h"
#include "support/host.h"
#include "support/tables_session.h"
#include "toolkit/vector/painter.h"

namespace {

using namespace cmxtest;

constexpr int kColours = 8;
constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 600;

// Eight RGB fills and a dark outline (colour 9), solid, a pen of 4 units.
void addTables(CmxWriter& w) {
    std::vector<ColourRecord> colours;
    for (int i = 0; i < kColours; ++i)
        colours.push_back({5, {uint8_t(40 + 25 * i), uint8_t(200 - 20 * i), uint8_t(90 + 15 * (i % 4))}});
    colours.push_back({5, {0x20, 0x20, 0x30}});
    w.addTable(21, "rclr", colourTable(w, colours));
    w.addTable(16, "rdot", lineStyleTable(w, {0}));
    w.addTable(19, "rpen", penTable(w, {{4, 100}}));
    w.addTable(15, "rott", outlineTable(w, {{1, uint16_t(kColours + 1), 1}}));
}

// A closed petal at (x, y): a move, a straight edge, one Bezier segment that
// closes the figure. Fill colour `colour`, outline 1.
Bytes petal(const CmxWriter& w, int32_t x, int32_t y, uint16_t colour) {
    bool fixed = w.layout() == Layout::Fixed;
    Bytes attributes = w.bytes();
    attributes.u8(1 | 2);
    if (fixed) {
        attributes.u16(1).u16(colour).u16(0).u16(1);
    } else {
        attributes.tag(1, w.bytes().u16(1).zeros(3).u16(colour)).end();
        attributes.tag(1, w.bytes().u16(1)).end();
    }
    return w.polyCurve(attributes, {{x, y, 0x00},
                                    {x + 40, y, 0x40},
                                    {x + 46, y + 30, 0x80},
                                    {x + 20, y + 46, 0x80},
                                    {x + 2, y + 40, 0xC8}});
}

// `count` petals, one page. They fill a grid of 40 x 30 places and then go
// round again, a little further along each time, so that the drawing keeps
// its size and every petal covers as many pixels whatever the count: the
// painting time per object then stays comparable.
std::vector<uint8_t> petalPage(int count, Layout layout) {
    constexpr int kColumns = 40, kRows = 30, kPlaces = kColumns * kRows;
    CmxWriter w(layout, ByteOrder::Little);
    addTables(w);
    Bytes page = w.bytes();
    for (int i = 0; i < count; ++i) {
        int place = i % kPlaces, round = i / kPlaces;
        int32_t shift = 3 * (round % 8);
        page.append(petal(w, 60 * (place % kColumns) + shift, 60 * (place / kColumns) + shift,
                          uint16_t(1 + (i + round) % kColours)));
    }
    w.addPage(page);
    return w.build();
}

Layout layoutOf(const benchmark::State& state) { return state.range(1) ? Layout::Tagged : Layout::Fixed; }

// The page's file, written once per count and layout (the benchmark library
// runs each benchmark function several times).
const std::string& petalFile(const benchmark::State& state) {
    static std::map<std::pair<int64_t, int64_t>, std::string> files;
    std::string& path = files[{state.range(0), state.range(1)}];
    if (path.empty()) path = writeTempFile(petalPage(int(state.range(0)), layoutOf(state)), "petals.cmx");
    return path;
}

// The host's view: fltLoad with a bitmap record, rows to the callback.
void BM_LoadBitmap(benchmark::State& state) {
    const int objects = int(state.range(0));
    const std::string& path = petalFile(state);
    LoadCall call;
    call.bitmap = true;
    call.width = kWidth;
    call.height = kHeight;
    for (auto _ : state) {
        LoadOutcome outcome = runLoad(path, call);
        if (outcome.result != 1 || outcome.rows.size() != size_t(kHeight)) {
            state.SkipWithError("the page did not load");
            break;
        }
        benchmark::DoNotOptimize(outcome.rows.data());
    }
    cmxbench::perObject(state, objects);
}

// The module alone: both passes into the host's own handle, nothing painted.
void BM_LoadVector(benchmark::State& state) {
    cmxbench::loadVectorEachIteration(state, petalFile(state), int(state.range(0)));
}

// The toolkit alone: the stored drawing painted at 800 x 600.
void BM_PaintDrawing(benchmark::State& state) {
    const int objects = int(state.range(0));
    VectorHandle handle;
    if (loadDrawing(petalPage(objects, layoutOf(state)), handle) != 1) {
        state.SkipWithError("the page did not load");
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        omb::paintDrawing(cr, handle.drawing(), 0, 0, kWidth, kHeight);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    cairo_surface_destroy(surface);
    cmxbench::perObject(state, objects);
}

// Arguments: object count, layout (0 fixed, 1 tagged).
void counts(benchmark::internal::Benchmark* b) {
    b->ArgNames({"objects", "tagged"});
    for (int tagged : {0, 1})
        for (int objects : {1000, 10000}) b->Args({objects, tagged});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_LoadBitmap)->Apply(counts);
BENCHMARK(BM_LoadVector)->Apply(counts);
BENCHMARK(BM_PaintDrawing)->Apply(counts);

}  // namespace

BENCHMARK_MAIN();
