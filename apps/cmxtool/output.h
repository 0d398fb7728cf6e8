// Output formats, backgrounds, and writing what was made to a file or to
// standard output.
#pragma once

#include <cairo.h>

#include <optional>
#include <string>

#include "apps/cmxtool/driver.h"
#include "toolkit/vector/drawing.h"

namespace cmxtool {

enum class Format { Png, Svg, Pdf };

// "png", "svg", "pdf", in any case.
std::optional<Format> formatNamed(const std::string& name);
// The format an output's extension names (none for "-" or another extension).
std::optional<Format> formatOfPath(const std::string& path);
const char* extensionOf(Format format);

// A background colour, or none (transparent).
struct Background {
    bool none = false;
    double red = 1.0, green = 1.0, blue = 1.0;
};

// "#rrggbb", "#rgb", "none", or a colour name (white, black, red, ...).
std::optional<Background> parseBackground(const std::string& text);

// The PNG of an image surface, in memory.
bool encodePng(cairo_surface_t* surface, std::string& bytes, std::string& error);

// The drawing painted onto a surface of the format: `pixels` is the picture
// size in pixels; SVG and PDF pages are that size in points at `dpi`
// (pixels × 72 / dpi), so a viewer at that resolution shows the same picture.
bool paintPicture(const omb::Drawing& drawing, Format format, PixelSize pixels, double dpi,
                  const Background& background, std::string& bytes, std::string& error);

// Writes the bytes to the file at `path`, or to standard output for "-".
// A file that cannot be written completely is removed again.
bool writeOutput(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace cmxtool
