// SPDX-License-Identifier: MIT
// What the load benchmarks share: the time per object, and a page loaded
// through fltLoad's vector path once per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "support/host.h"

namespace cmxbench {

// Reports the items processed and the time per object of each iteration.
inline void perObject(benchmark::State& state, int objects) {
    state.SetItemsProcessed(int64_t(state.iterations()) * objects);
    state.counters["per_object"] = benchmark::Counter(
        double(objects), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The module alone: both passes over the file at `path` into the host's own
// handle, nothing painted, once per iteration; the page must give `objects`
// objects.
inline void loadVectorEachIteration(benchmark::State& state, const std::string& path, int objects) {
    for (auto _ : state) {
        cmxtest::VectorHandle handle;
        cmxtest::LoadCall call;
        call.mode = 1;
        call.vector = handle.data();
        if (cmxtest::runLoad(path, call).result != 1 || handle.drawing().items.size() != size_t(objects)) {
            state.SkipWithError("the page did not load");
            break;
        }
        benchmark::DoNotOptimize(handle.drawing().items.size());
    }
    perObject(state, objects);
}

}  // namespace cmxbench
