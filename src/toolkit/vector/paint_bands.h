// SPDX-License-Identifier: MIT
// Pictures of a caller's own pixel layout painted in bands on the toolkit's
// threads (vectorPaint's bitmap).
#pragma once

#include <cstdint>

#include <cmxfilter/ombvector.h>
#include "toolkit/vector/drawing.h"
#include "toolkit/vector/painter.h"

namespace omb {

// Moves a band's pixels between the caller's picture and the band's surface
// (Cairo's RGB24 or ARGB32, `stride` bytes a row): rows [top, top + rows) and
// columns [left, left + columns) of the picture. `in` before the band is
// painted over them, `out` once it is; either may run on any thread of the
// run, for different bands at once.
struct BandRowsIo {
    void* closure;
    void (*in)(void* closure, int32_t top, int32_t rows, int32_t left, int32_t columns, unsigned char* to,
               int32_t stride);
    void (*out)(void* closure, int32_t top, int32_t rows, int32_t left, int32_t columns, const unsigned char* from,
                int32_t stride);
};

// Paints the drawing fitted into `rect` (as paintDrawing fits it) over the pictures' pixels that `io`
// moves, band by band on the toolkit's threads as vectorPaintPixels does
// (`picture` valid; its background is painted first when not transparent).
// Answers as vectorPaintPixels; 0 also when the drawing's progress hook
// stopped it.
int32_t paintBandsOver(const Drawing& drawing, const VectorBandPicture& picture, const Placement& rect,
                       const BandRowsIo& io);

}  // namespace omb
