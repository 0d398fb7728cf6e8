// SPDX-License-Identifier: MIT
// The drawing behind a handle, for the toolkit's own programs that link the
// model statically (ombvector_model). The shared library keeps the one
// registry of live drawings; this asks it through its C entry, so a handle
// filled by the module is found whichever copy of the model reads it.
#include <cmxfilter/ombvector.h>
#include "toolkit/vector/model_entry.h"
#include "toolkit/vector/drawing.h"

namespace omb {

const Drawing* drawingOf(const void* handle) { return static_cast<const Drawing*>(vectorModelOf(handle)); }

}  // namespace omb
