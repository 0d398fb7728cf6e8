// Painting one text item: its character with the matched font at the item's
// height, coloured by its brush, rotated when rotated.
#pragma once

#include <cairo.h>

#include "toolkit/vector/drawing.h"

namespace omb {

// `cr` is set up in drawing space (points, y up).
void paintText(cairo_t* cr, const Item& item);

}  // namespace omb
