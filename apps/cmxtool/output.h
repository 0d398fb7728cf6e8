// SPDX-License-Identifier: MIT
// Output formats and backgrounds as the command line names them, and writing
// a page to a file or to standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/cmxtool/messages.h"
#include <cmxfilter/cmxdraw.h>

namespace cmxtool {

// "png", "svg", "pdf", in any case.
std::optional<cmxdraw_format> formatNamed(const std::string& name);
// The format an output's extension names (none for "-" or another extension).
std::optional<cmxdraw_format> formatOfPath(const std::string& path);
const char* extensionOf(cmxdraw_format format);

// "#rrggbb", "#rgb", "none", or a colour name (white, black, red, ...), as
// 0xAARRGGBB (0 for none: transparent).
std::optional<uint32_t> parseBackground(const std::string& text);

// Writes the page the options name to the file at `output`, or to standard
// output for "-"; answers the problem, if any (result 1: none).
Problem writePicture(cmxdraw_handle* handle, const cmxdraw_options& options, cmxdraw_format format,
                     const std::string& output, const std::string& file);

// Writes the pages the options name as one PDF, likewise.
Problem writePdfPages(cmxdraw_handle* handle, const std::vector<cmxdraw_options>& pages, const std::string& output,
                      const std::string& file);

// The output of one page of several: "out.png" becomes "out-3.png" for page 3.
std::string numberedOutput(const std::string& output, int page);

}  // namespace cmxtool
