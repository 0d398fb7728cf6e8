// The stored drawing as JSON: layers, then every item with all its fields,
// in the order the items were added.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "toolkit/vector/drawing.h"

namespace cmxtool {

using Json = nlohmann::ordered_json;

// The document `head` (scalar members) followed by the drawing's "layers"
// and "items" (empty without a drawing): its members one a line, and the
// elements of the two arrays one a line, ASCII only. The text goes to `write`
// piece by piece, one element at a time, so that no document of the whole
// drawing is ever held; writing stops (false) when `write` answers false.
bool writeDrawingDocument(const Json& head, const omb::Drawing* drawing,
                          const std::function<bool(const std::string&)>& write);

// "group", "polycurve", "rectangle", "ellipse", "text", "raster".
const char* kindName(omb::ItemKind kind);

// "#rrggbb" of a 0x00BBGGRR colour.
std::string colourText(uint32_t color);

// The drawing's strings are single bytes per character (code page text);
// each byte becomes the character of the same number, so that JSON written
// ASCII-only shows a byte above 0x7F as \u00XX.
std::string bytesAsText(const std::string& bytes);

// The JSON text of a document on one line, ASCII only.
std::string jsonLine(const Json& document);

}  // namespace cmxtool
