// SPDX-License-Identifier: MIT
// The SVG writer for hosts of the shared library.
#include <cmxfilter/ombvector.h>
#include "toolkit/edge.h"
#include "toolkit/vector/drawing.h"
#include "toolkit/vector/svg_writer.h"

using namespace omb;

namespace {

constexpr int32_t kStopped = -2;

}  // namespace

extern "C" int32_t vectorWriteSvg(void* handle, double width, double height, uint32_t background, const char* title,
                                  VectorWriteFn write, void* closure) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !write) return 0;
    SvgOptions options;
    options.width = width;
    options.height = height;
    options.background = background;
    if (title) options.title = title;
    // writeSvg answers false both for a page size it cannot use and for a sink that stopped; this
    // flag tells them apart, giving 0 or -2, even when the stop comes on the last piece.
    bool stopped = false;
    bool written = writeSvg(*drawing, options, [&](std::string_view piece) {
        // A nonzero answer from the host means stop, the reverse of the sink's true.
        stopped = write(closure, piece.data(), piece.size()) != 0;
        return !stopped;
    });
    if (written) return 1;
    return stopped ? kStopped : 0;
} catch (...) {
    // Exceptions end here, so none unwinds into a C caller.
    return omb_edge::edgeAnswer();
}
