// SPDX-License-Identifier: MIT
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

// The dump's document: `head` (scalar members), then the drawing's
// "layers", then its "items", its members one a line and the elements of the
// two arrays one a line, ASCII only. It is written in three steps, so that
// the items may be written as they come and no document of the whole drawing
// is ever held: the document up to the items' elements (the layers of
// `drawing`, none without one), the text of each item (itemText), then the
// end. Each step gives its text to `write`, and stops (false) when `write`
// answers false.
using TextWriter = std::function<bool(const std::string&)>;
bool writeDocumentStart(const Json& head, const omb::Drawing* drawing, size_t items, const TextWriter& write);
// The text of item `index` (from 0) among the items' elements.
std::string itemText(const omb::Item& item, size_t index);
bool writeDocumentEnd(size_t items, const TextWriter& write);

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
