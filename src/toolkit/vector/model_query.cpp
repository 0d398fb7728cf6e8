// SPDX-License-Identifier: MIT
// What a host may ask of a filled handle beyond painting it: the box the
// drawing covers.
#include <cmxfilter/ombvector.h>
#include "toolkit/edge.h"
#include "toolkit/vector/drawing.h"

using namespace omb;

extern "C" {

int32_t vectorQueryExtent(void* handle, double* box) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || !box) return 0;
    Extent extent = drawingExtent(*drawing);
    if (extent.empty) {
        box[0] = box[1] = box[2] = box[3] = 0.0;
        return 2;
    }
    box[0] = extent.minX;
    box[1] = extent.minY;
    box[2] = extent.maxX;
    box[3] = extent.maxY;
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

}  // extern "C"
