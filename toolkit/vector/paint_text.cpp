#include "toolkit/vector/paint_text.h"

namespace omb {

void paintText(cairo_t*, const Item&) {}

}  // namespace omb
