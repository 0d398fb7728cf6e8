// SPDX-License-Identifier: MIT
// Painting one text item: its character with the matched font at the item's
// height, coloured by its brush, rotated when rotated.
//
// Where the glyph stands: the filter moved each character's position down
// from where the drawing put its baseline, by the font's cell height and, for
// the letters g, j, p, q and y, by a further 0.62 of its descent, both taken
// as they are from the font metrics of the item. So the baseline origin is
//
//     x = position.x
//     y = position.y + metrics.height + (descender letter ? 0.62 * metrics.descent : 0)
//
// and every character of a run sits on the run's one baseline, where the
// drawing put it. A rotated text turns about that origin (moved by the centre
// the rotation was given), so a rotated run stays on its rotated baseline.
#pragma once

#include <cairo.h>

#include <string>

#include "toolkit/vector/cmyk.h"
#include "toolkit/vector/drawing.h"

namespace omb {

// The face name the text's font record gives (UTF-8; empty for none).
std::string textFace(const Item& item);

// The glyph size in points: the item's height, whatever its sign.
double textSize(const Item& item);

// Whether the item has a character, a position and a size to draw.
bool textDrawable(const Item& item);

// `cr` is set up in drawing space (points, y up). Applies the item's
// rotation itself. With `asPaths`, the glyphs are filled as outlines.
void paintText(cairo_t* cr, const Item& item, const ColourShader& colours, bool asPaths = false);

// The outline of the item's character as SVG path data ("M x y L ... C ...
// Z"), in the space whose matrix from glyph space (baseline origin at 0, y
// down, one unit a point) is `glyphSpace`; empty when it draws nothing (a
// space, a face that cannot be had).
std::string textOutline(const Item& item, const cairo_matrix_t& glyphSpace);

// The baseline origin of a text item, in points (formula above).
Point textOrigin(const Item& item);

// The box the text's glyph cell covers, unrotated, in points: from the
// baseline origin, the font's descent below and ascent above at the item's
// height, and 0.6 of the height wide. False for an item with nothing to draw.
bool textBounds(const Item& item, Point& min, Point& max);

// The point a rotated text turns about: its baseline origin moved by the
// rotation's centre, or the centre of its box when none was given.
Point textRotationCentre(const Item& item);

}  // namespace omb
