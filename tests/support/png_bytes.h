// SPDX-License-Identifier: MIT
// PNG bytes in memory as a Cairo image, for tests of what was written.
#pragma once

#include <cairo.h>

#include <string>

namespace cmxtest {

// The decoded picture; a surface in error when the bytes are no PNG. The
// caller destroys it.
cairo_surface_t* surfaceFromPng(const std::string& bytes);

}  // namespace cmxtest
