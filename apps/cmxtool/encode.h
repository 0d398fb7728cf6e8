// SPDX-License-Identifier: MIT
// WebP and JPEG pictures of a page: painted by cmxdraw exactly as for a PNG,
// then encoded with libwebp or libjpeg.
#pragma once

#include <cstdint>
#include <string>

#include "apps/cmxtool/output.h"
#include <cmxfilter/cmxdraw.h>

namespace cmxtool {

// The largest side of a WebP picture, which its header cannot exceed.
constexpr int kWebpMaxSide = 16383;

// Paints the page the options name and encodes it as WebP (lossless, or
// lossy at `quality` 1 to 100) or JPEG (at `quality`, 90 for 0; on the
// background made opaque over white, as JPEG has no alpha), giving the bytes
// to `write`. Answers a cmxdraw status; a failure the encoder names is told
// in `why`. Memory that runs out is thrown as std::bad_alloc.
int encodePicture(cmxdraw_handle* handle, const cmxdraw_options& options, Format format, int quality,
                  cmxdraw_write_fn write, void* closure, std::string& why);

// A background as JPEG shows it: one with alpha laid over white.
uint32_t opaqueOverWhite(uint32_t argb);

}  // namespace cmxtool
