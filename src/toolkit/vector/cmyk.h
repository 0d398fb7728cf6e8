// SPDX-License-Identifier: MIT
// Colours a drawing defined in CMYK or CMY, as a screen shows them: through
// LittleCMS from a CMYK ICC profile to sRGB, perceptual intent, without
// black-point compensation. The profile is the system's default CMYK profile
// unless a host gives one; a host may also ask for the record's own RGB value
// (the filter's plain formula). Every output (pixels, SVG, PDF) shows the same
// colour. Internal to the library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/vector/drawing.h"

namespace omb {

// A loaded profile and its transform to sRGB. Safe to use from any thread.
class CmykTransform {
public:
    ~CmykTransform();
    CmykTransform(const CmykTransform&) = delete;
    CmykTransform& operator=(const CmykTransform&) = delete;

    // The profile at `path`, loaded once per process while someone holds it;
    // null with `error` set (a sentence naming the file) when it cannot be
    // read or is no CMYK profile.
    static std::shared_ptr<const CmykTransform> load(const std::string& path, std::string& error);

    // Percentages (above 100 taken as 100) to 0x00BBGGRR; CMY with K 0.
    uint32_t convert(const uint8_t values[4], bool cmy) const;

private:
    explicit CmykTransform(void* transform) : transform_(transform) {}
    void* transform_;
};

// The system's default CMYK profile (CMX_DEFAULT_CMYK_PROFILE), loaded when
// first needed. Null when it cannot be: CMYK colours then keep the plain
// formula, and the library says so once on standard error.
const CmykTransform* defaultCmykTransform();

// How the CMYK and CMY colours of one painting or document are shown: the
// drawing's settings, and the last answers, remembered (one shader per
// output, on one thread).
class ColourShader {
public:
    explicit ColourShader(const Drawing& drawing);
    // The colour to show, 0x00BBGGRR, for a record's colour and its spec.
    uint32_t shown(uint32_t recordColour, const ColourSpec& spec) const;
    uint32_t shown(const Pen& pen) const { return shown(pen.color, pen.spec); }
    uint32_t shown(const Brush& brush) const { return shown(brush.color, brush.spec); }

private:
    struct Remembered {
        uint32_t key = 0;
        uint32_t colour = 0;
        bool used = false;
    };
    const Drawing& drawing_;
    mutable const CmykTransform* transform_ = nullptr;
    mutable bool looked_ = false;
    mutable std::array<Remembered, 64> remembered_{};
};

}  // namespace omb
