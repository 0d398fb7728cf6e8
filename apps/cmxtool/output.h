// SPDX-License-Identifier: MIT
// Output formats and backgrounds as the command line names them, and writing
// a page to a file or to standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/cmxtool/messages.h"
#include <cmxfilter/cmxdraw.h>

namespace cmxtool {

// The formats cmxtool writes: PNG, SVG and PDF as cmxdraw writes them, WebP
// and JPEG encoded here from the pixels cmxdraw paints for a PNG.
enum class Format { Png, Svg, Pdf, Webp, Jpeg };

// "png", "svg", "pdf", "webp", "jpeg" or "jpg", in any case.
std::optional<Format> formatNamed(const std::string& name);
// The format an output's extension names (none for "-" or another extension).
std::optional<Format> formatOfPath(const std::string& path);
// The extension of the format's files, without the dot ("jpg" for JPEG).
const char* extensionOf(Format format);
// "PNG", "SVG", ... as messages name the format.
std::string nameOf(Format format);
// Pictures of pixels (PNG, WebP, JPEG), not vector documents.
bool isRaster(Format format);

// The quality of a WebP or JPEG picture: 1 to 100, or 0 for the default
// (WebP lossless, JPEG at 90).
constexpr int kDefaultQuality = 0;

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "rgb(r, g, b)", "rgba(r, g, b, a)"
// (a from 0 to 1, or any of them in percent), a CSS colour name, or "none",
// as 0xAARRGGBB (0 for none: transparent).
std::optional<uint32_t> parseBackground(const std::string& text);

// Writes the page the options name to the file at `output`, or to standard
// output for "-"; answers the problem, if any (result 1: none).
Problem writePicture(cmxdraw_handle* handle, const cmxdraw_options& options, Format format, int quality,
                     const std::string& output, const std::string& file);

// Writes the pages the options name as one PDF, likewise. `check`, when
// given, runs once the pages are written (or failed), before the file is
// kept, and answers the outcome from the writing's problem (result 1: none).
Problem writePdfPages(cmxdraw_handle* handle, const std::vector<int>& pages, const cmxdraw_options& options,
                      const std::string& output, const std::string& file,
                      const std::function<Problem(const Problem& written)>& check = {});

// The output of one page of several: "out.png" becomes "out-3.png" for page 3.
std::string numberedOutput(const std::string& output, int page);

}  // namespace cmxtool
