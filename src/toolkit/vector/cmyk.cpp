// SPDX-License-Identifier: MIT
#include "toolkit/vector/cmyk.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "toolkit/records/fields.h"

#ifndef CMX_DEFAULT_CMYK_PROFILE
#define CMX_DEFAULT_CMYK_PROFILE "/usr/share/color/icc/ghostscript/default_cmyk.icc"
#endif

namespace omb {

namespace {

// Profiles loaded, by path, for as long as a drawing or a shader holds them:
// a batch of files shares one transform.
std::mutex loadedMutex;
std::map<std::string, std::weak_ptr<const CmykTransform>>& loaded() {
    static auto* profiles = new std::map<std::string, std::weak_ptr<const CmykTransform>>;
    return *profiles;
}

// LittleCMS takes double percentages, 0 to 100.
double percent(uint8_t value) { return std::min<double>(value, 100.0); }

}  // namespace

CmykTransform::~CmykTransform() { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_)); }

std::shared_ptr<const CmykTransform> CmykTransform::load(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> lock(loadedMutex);
    auto found = loaded().find(path);
    if (found != loaded().end()) {
        if (std::shared_ptr<const CmykTransform> held = found->second.lock()) return held;
    }
    cmsHPROFILE input = cmsOpenProfileFromFile(path.c_str(), "r");
    if (!input) {
        error = "cannot read the colour profile " + path;
        return nullptr;
    }
    if (cmsGetColorSpace(input) != cmsSigCmykData) {
        cmsCloseProfile(input);
        error = "the colour profile " + path + " is not a CMYK profile";
        return nullptr;
    }
    cmsHPROFILE output = cmsCreate_sRGBProfile();
    // No cache inside the transform, so that threads can share it; no
    // black-point compensation, as the profile's own perceptual table maps.
    cmsHTRANSFORM transform =
        output ? cmsCreateTransform(input, TYPE_CMYK_DBL, output, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE)
               : nullptr;
    cmsCloseProfile(input);
    if (output) cmsCloseProfile(output);
    if (!transform) {
        error = "cannot convert colours with the profile " + path;
        return nullptr;
    }
    std::shared_ptr<const CmykTransform> made(new CmykTransform(transform));
    loaded()[path] = made;
    return made;
}

uint32_t CmykTransform::convert(const uint8_t values[4], bool cmy) const {
    const double in[4] = {percent(values[0]), percent(values[1]), percent(values[2]), cmy ? 0.0 : percent(values[3])};
    uint8_t out[3] = {0, 0, 0};
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, out, 1);
    return uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16;
}

const CmykTransform* defaultCmykTransform() {
    // Held for the life of the process once loaded.
    static const std::shared_ptr<const CmykTransform> profile = [] {
        std::string error;
        std::shared_ptr<const CmykTransform> made = CmykTransform::load(CMX_DEFAULT_CMYK_PROFILE, error);
        if (!made) std::fprintf(stderr, "%s: CMYK colours are shown by the plain formula\n", error.c_str());
        return made;
    }();
    return profile.get();
}

ColourShader::ColourShader(const Drawing& drawing) : drawing_(drawing) {}

uint32_t ColourShader::shown(uint32_t recordColour, const ColourSpec& spec) const {
    const bool cmy = spec.model == layout::kModelCmy;
    if ((spec.model != layout::kModelCmyk && !cmy) || drawing_.colours.plain) return recordColour;
    if (!looked_) {
        // The default profile is loaded only for a drawing that has a colour
        // to convert.
        transform_ = drawing_.colours.profile ? drawing_.colours.profile.get() : defaultCmykTransform();
        looked_ = true;
    }
    if (!transform_) return recordColour;
    const uint32_t key = uint32_t(spec.values[0]) | uint32_t(spec.values[1]) << 8 | uint32_t(spec.values[2]) << 16 |
                         uint32_t(cmy ? 0 : spec.values[3]) << 24;
    Remembered& slot = remembered_[(key * 2654435761u) >> 26];
    if (!slot.used || slot.key != key) {
        slot.key = key;
        slot.colour = transform_->convert(spec.values, cmy);
        slot.used = true;
    }
    return slot.colour;
}

}  // namespace omb
