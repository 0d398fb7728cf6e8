// SPDX-License-Identifier: MIT
// Font metrics for the filter's character placement: the 60-byte font record
// realised as a screen font engine at 96 dpi realises it.

#include <cmxfilter/ombfonts.h>
#include "toolkit/edge.h"
#include "toolkit/fonts/font_matcher.h"
#include "toolkit/records/fields.h"

using namespace omb::layout;
using omb::record::i32;

int32_t fontQueryMetrics(const uint8_t* font, int32_t* height, int32_t* descent) try {
    if (height) *height = 0;
    if (descent) *descent = 0;
    int32_t h = 0;
    int32_t d = 0;
    int32_t found = 0;
    if (font) {
        std::string face = omb::faceNameFromRecord(font + kFontFace, kFontFaceBytes);
        const omb::MatchedFace* matched = omb::matchFace(face, i32(font, kFontWeight), font[kFontItalic] != 0);
        if (matched) {
            omb::CellMetrics m = omb::cellMetrics(*matched, i32(font, kFontHeight));
            h = m.height;
            d = m.descent;
            found = 1;
        }
    }
    if (height) *height = h;
    if (descent) *descent = d;
    return found;
} catch (...) {
    return omb_edge::edgeAnswer();
}
