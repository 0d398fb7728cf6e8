// Painting one raster item: its picture stretched between its two corners.
#pragma once

#include <cairo.h>

#include "toolkit/vector/drawing.h"

namespace omb {

// `cr` is set up in drawing space (points, y up).
void paintRaster(cairo_t* cr, const Item& item);

}  // namespace omb
