// SPDX-License-Identifier: MIT
// Painting one raster item: its picture stretched between its two corners.
#pragma once

#include <cairo.h>

#include "toolkit/vector/drawing.h"

namespace omb {

// `cr` is set up in drawing space (points, y up).
void paintRaster(cairo_t* cr, const Item& item);

// The raster item's picture as a Cairo RGB image, its top row first, sampled
// down to fit where it is larger than any output shows; null when the item
// has no picture to show (rows of no known layout, flat or non-finite
// corners) or the image cannot be made. The caller destroys it.
cairo_surface_t* rasterPicture(const Item& item);

}  // namespace omb
