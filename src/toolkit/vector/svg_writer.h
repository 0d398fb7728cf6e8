// SPDX-License-Identifier: MIT
// Writing the drawing model as an SVG document that an editor can work on:
// layers and groups as named <g>, shapes as <path>, <rect> and <ellipse>,
// characters merged into <text>, pictures as <image>, in the order the
// drawing holds them. The picture is the one the Cairo painter makes: both
// follow the decisions of paint_style.h and paint_text.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "toolkit/vector/drawing.h"

namespace omb {

struct SvgOptions {
    // The page in points. The drawing's extent, outlines included, is fitted
    // into it, less the drawing's margin on every side, with one scale for
    // both axes, centred, as the painter fits it.
    double width = 0.0;
    double height = 0.0;
    // 0xAARRGGBB; alpha 0 (the default) paints no background.
    uint32_t background = 0;
    // The document's title (UTF-8), such as the file's name; none when empty.
    std::string title;
};

// Receives the document in pieces; answers false to stop.
using SvgSink = std::function<bool(std::string_view)>;

// Writes the document. False when the page size is not a positive finite
// number of points or the sink stopped. Throws std::bad_alloc when memory
// runs out.
bool writeSvg(const Drawing& drawing, const SvgOptions& options, const SvgSink& sink);

// The same into a string.
bool writeSvg(const Drawing& drawing, const SvgOptions& options, std::string& out);

// Text (UTF-8) as XML character data or, with `attribute`, as the value of
// an attribute in double quotes: markup characters become references, and
// what XML 1.0 cannot carry (control characters, bytes that are no UTF-8)
// becomes U+FFFD. Carriage returns, and in attributes tabs and line feeds
// too, are written as references, so that they survive the parser's
// normalisation.
void appendXmlEscaped(std::string& out, std::string_view text, bool attribute);

}  // namespace omb
