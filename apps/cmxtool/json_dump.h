// SPDX-License-Identifier: MIT
// The drawing as JSON: layers, then every item with all its fields, in the
// order the items were added, from cmxdraw's item records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <cmxfilter/cmxdraw.h>

namespace cmxtool {

using Json = nlohmann::ordered_json;

// The dump's document: `head` (scalar members), then "layers" (the names
// given), then "items", its members one a line and the elements of the two
// arrays one a line, ASCII only. It is written in three steps, so that the
// items may be written as they come and no document of the whole drawing is
// ever held: the document up to the items' elements, the text of each item
// (appendItemText), then the end. Each step gives its text to `write`, and
// stops (false) when `write` answers false.
using TextWriter = std::function<bool(const std::string&)>;
bool writeDocumentStart(const Json& head, const std::vector<std::string>& layers, size_t items,
                        const TextWriter& write);
// Appends the text of item `index` (from 0) among the items' elements: the
// same bytes nlohmann's compact, ASCII-only dump makes of the item, written
// directly.
void appendItemText(std::string& out, const cmxdraw_item_record& item, size_t index);
bool writeDocumentEnd(size_t items, const TextWriter& write);

// "polycurve", "rectangle", "ellipse", "text", "raster", "group".
const char* kindName(int kind);

// The drawing's strings are single bytes per character (code page text);
// each byte becomes the character of the same number, so that JSON written
// ASCII-only shows a byte above 0x7F as \u00XX.
std::string bytesAsText(const char* bytes, size_t length);

// "#rrggbb" of a 0x00BBGGRR colour.
std::string colourText(uint32_t color);

// The JSON text of a document on one line, ASCII only.
std::string jsonLine(const Json& document);

}  // namespace cmxtool
