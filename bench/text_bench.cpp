// SPDX-License-Identifier: MIT
// A page of 10,000 characters: loading it (one text object and one font
// metrics query per character) and painting it with Cairo. Both report the
// time per character.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "support/cmx_writer.h"
#include "support/host.h"
#include "support/text_support.h"
#include "toolkit/vector/painter.h"

namespace {

using namespace cmxtest;

constexpr int kLines = 100;
constexpr int kPerLine = 100;
constexpr int kCharacters = kLines * kPerLine;

// Fixed layout, little-endian: a font reference to Arial at 10 points, then
// one characters instruction per line (100 codes and positions fit well in
// an instruction's 16-bit size).
std::vector<uint8_t> textPage() {
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    w.addFontTable(fontTable(Layout::Fixed, ByteOrder::Little, {{"Arial", 0}}));
    const std::string words = "The quick brown fox jumps over the lazy dog; typography pays. ";
    Bytes page = w.bytes();
    page.append(w.instruction(85, w.bytes().u8(0).i16(1).i16(10).i32(0).u8(0)));
    for (int line = 0; line < kLines; ++line) {
        Bytes chars = w.bytes();
        chars.i16(kPerLine);
        for (int j = 0; j < kPerLine; ++j) {
            chars.u16(uint8_t(words[size_t(line * kPerLine + j) % words.size()]));
        }
        // Positions stay positive and within 16 bits: x runs from 0 to 594, and y falls from 1400
        // to 14 on the last line.
        for (int j = 0; j < kPerLine; ++j) chars.i16(int16_t(6 * j)).i16(int16_t(1400 - 14 * line));
        page.append(w.instruction(65, chars));
    }
    w.addPage(page);
    return w.build();
}

void perCharacter(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kCharacters);
    state.counters["per_char"] = benchmark::Counter(
        double(kCharacters), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LoadTextPage(benchmark::State& state) {
    const std::vector<uint8_t> file = textPage();
    for (auto _ : state) {
        // A fresh handle for each iteration, so that no load finds the items of the one before.
        VectorHandle handle;
        int32_t r = loadDrawing(file, handle);
        // Checking the item count as well as the result keeps a partly loaded page from being
        // reported as a fast one.
        if (r != 1 || handle.drawing().items.size() != size_t(kCharacters)) {
            state.SkipWithError("the page did not load");
            break;
        }
        benchmark::DoNotOptimize(handle.drawing().items.size());
    }
    perCharacter(state);
}
BENCHMARK(BM_LoadTextPage)->Unit(benchmark::kMillisecond);

void BM_PaintTextPage(benchmark::State& state) {
    VectorHandle handle;
    // Loaded once, before the loop, so that only painting is timed. A failure returns before the
    // surface exists, so there is nothing to release.
    if (loadDrawing(textPage(), handle) != 1) {
        state.SkipWithError("the page did not load");
        return;
    }
    const int width = 1200, height = 1600;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        // The surface is shared by all iterations: without the white fill, each would blend its
        // text over the last one's. The fill is part of the measured time.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        omb::paintDrawing(cr, handle.drawing(), 0, 0, width, height);
        cairo_destroy(cr);
        // Completes any pending drawing to the surface within the iteration.
        cairo_surface_flush(surface);
    }
    cairo_surface_destroy(surface);
    perCharacter(state);
}
BENCHMARK(BM_PaintTextPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
