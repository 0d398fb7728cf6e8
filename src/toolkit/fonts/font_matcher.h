// SPDX-License-Identifier: MIT
// Font matching for the toolkit: a face name, a weight and an italic flag, as
// the 60-byte font record carries them, resolved through fontconfig to a
// font file that FreeType opens. Lookups are cached for the life of the
// process and may be made from any thread.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace omb {

// A face as matched: its file and the vertical metrics a screen font engine
// sizes it by, in font units (the OS/2 table's winAscent and winDescent, or
// the horizontal header's ascender and descender when those are missing).
struct MatchedFace {
    std::string file;
    int32_t index = 0;
    std::string family;
    int32_t unitsPerEm = 0;
    int32_t ascent = 0;
    int32_t descent = 0;
    // Lines across the text, in font units above the baseline (position) and
    // thick (size).
    int32_t underlinePosition = 0;
    int32_t underlineSize = 0;
    int32_t strikeOutPosition = 0;
    int32_t strikeOutSize = 0;
    bool syntheticBold = false;     // fontconfig asked for emboldening
    bool syntheticOblique = false;  // italic asked for, only an upright face found
};

struct CellMetrics {
    int32_t height = 0;   // ascent + descent, pixels
    int32_t descent = 0;  // pixels
};

// The face for a name (UTF-8; empty for the default face), a weight on the
// 100..900 scale of the font record (0 means regular) and italic. Common
// Windows faces find their metric-compatible stand-ins; unknown names fall
// back to the default sans face. Null only when no usable font is installed.
// The face stays valid for the life of the process.
const MatchedFace* matchFace(std::string_view face, int32_t weight, bool italic);

// The face sized for a font record height as a screen engine at 96 dpi sizes
// it: a negative height is the em size in pixels, a positive one the cell
// height (ascent + descent), 0 a default cell of 16 pixels. Ascent and
// descent are rounded to whole pixels separately.
CellMetrics cellMetrics(const MatchedFace& face, int32_t height);

// A Cairo font face for the match, with the synthetic bold or oblique it
// needs. Owned by the cache: never destroy it (reference it to keep it).
// Null when matchFace finds nothing.
cairo_font_face_t* cairoFontFace(std::string_view face, int32_t weight, bool italic);

// The face name of a font record's 32 name bytes: up to the first zero byte,
// read as Latin-1 and given as UTF-8.
std::string faceNameFromRecord(const uint8_t* name, size_t size);

}  // namespace omb
