// SPDX-License-Identifier: MIT
// How a handle's CMYK and CMY colours, its text and its margin are shown,
// for hosts of the shared library.
#include <cmath>
#include <cstdio>
#include <string>

#include <cmxfilter/ombvector.h>
#include "toolkit/edge.h"
#include "toolkit/vector/cmyk.h"
#include "toolkit/vector/drawing.h"

using namespace omb;

namespace {

// Told apart from the 0 given for a handle without a drawing or an unknown mode; only with this
// answer is the message buffer written.
constexpr int32_t kProfileRefused = -2;

}  // namespace

extern "C" int32_t vectorSetTextAsPaths(void* handle, int32_t asPaths) {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing) return 0;
    drawing->textAsPaths = asPaths != 0;
    return 1;
}

extern "C" int32_t vectorSetMargin(void* handle, double margin) {
    const Drawing* drawing = drawingOf(handle);
    // Refuses NaN, infinities and negative values, leaving the earlier margin in place; 0 is
    // accepted.
    if (!drawing || !std::isfinite(margin) || !(margin >= 0.0)) return 0;
    drawing->margin = margin;
    return 1;
}

extern "C" int32_t vectorSetCmyk(void* handle, int32_t mode, const char* profile, char* message,
                                 size_t messageSize) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || (mode != VECTOR_CMYK_PROFILE && mode != VECTOR_CMYK_PLAIN)) return 0;
    ColourSettings settings;
    settings.plain = mode == VECTOR_CMYK_PLAIN;
    // With a null path the profile stays null, which ColourShader takes as the system default; in
    // plain mode the path is ignored.
    if (!settings.plain && profile) {
        std::string error;
        settings.profile = CmykTransform::load(profile, error);
        if (!settings.profile) {
            if (message && messageSize > 0) std::snprintf(message, messageSize, "%s", error.c_str());
            return kProfileRefused;
        }
    }
    // Replaced only once loading has succeeded, so a refusal keeps the earlier settings. A
    // ColourShader holds a bare pointer to the drawing's profile, so do not call this while one is
    // in use.
    drawing->colours = std::move(settings);
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}
