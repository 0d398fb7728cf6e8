// Font metrics for the filter's character placement: the 60-byte font record
// realised as a screen font engine at 96 dpi realises it.

#include "ombfonts.h"
#include "toolkit/edge.h"
#include "toolkit/fonts/font_matcher.h"

namespace {

constexpr int kHeight = 0;    // i32
constexpr int kWeight = 16;   // i32
constexpr int kItalic = 20;   // byte
constexpr int kFaceName = 28; // 32 bytes
constexpr int kFaceSize = 32;

int32_t loadLeI32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                   (uint32_t(p[3]) << 24));
}

}  // namespace

int32_t fontQueryMetrics(const uint8_t* font, int32_t* height, int32_t* descent) try {
    if (height) *height = 0;
    if (descent) *descent = 0;
    int32_t h = 0;
    int32_t d = 0;
    int32_t found = 0;
    if (font) {
        std::string face = omb::faceNameFromRecord(font + kFaceName, kFaceSize);
        const omb::MatchedFace* matched =
            omb::matchFace(face, loadLeI32(font + kWeight), font[kItalic] != 0);
        if (matched) {
            omb::CellMetrics m = omb::cellMetrics(*matched, loadLeI32(font + kHeight));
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
