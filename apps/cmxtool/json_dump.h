// The stored drawing as JSON: layers, then every item with all its fields,
// in the order the items were added.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "toolkit/vector/drawing.h"

namespace cmxtool {

using Json = nlohmann::ordered_json;

// Adds "layers" and "items" to `out`.
void addDrawing(Json& out, const omb::Drawing& drawing);

// "#rrggbb" of a 0x00BBGGRR colour.
std::string colourText(uint32_t color);

// The drawing's strings are single bytes per character (code page text);
// each byte becomes the character of the same number, so that JSON written
// ASCII-only shows a byte above 0x7F as \u00XX.
std::string bytesAsText(const std::string& bytes);

// The JSON text of a document, ASCII only: its members one a line, and the
// elements of its arrays one a line.
std::string jsonText(const Json& document);
// The JSON text of a document on one line, ASCII only.
std::string jsonLine(const Json& document);

}  // namespace cmxtool
