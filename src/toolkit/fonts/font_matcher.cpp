// SPDX-License-Identifier: MIT
#include "toolkit/fonts/font_matcher.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace omb {

namespace {

// Windows faces that drawings name most often, and the metric-compatible
// faces that stand in for them. fontconfig's own aliases usually do the same;
// naming them here as well keeps the match when a configuration lacks them.
struct Alias {
    const char* name;
    const char* standIn;
};
constexpr Alias kAliases[] = {
    {"arial", "Liberation Sans"},  {"helvetica", "Liberation Sans"},   {"times new roman", "Liberation Serif"},
    {"times", "Liberation Serif"}, {"courier new", "Liberation Mono"}, {"courier", "Liberation Mono"},
};

// When the match for a name cannot be used, these are tried in turn.
constexpr const char* kFallbackFamilies[] = {"DejaVu Sans", "Liberation Sans", "sans-serif"};

// A default face height: a cell of 16 pixels.
constexpr int32_t kDefaultCellHeight = 16;

// Once this many different requests are cached, the request map starts
// afresh (the faces themselves stay), so names from damaged files cannot make
// it grow without end.
constexpr size_t kMaxRequests = 4096;

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

const char* standInFor(std::string_view face) {
    std::string lower = lowerAscii(face);
    for (const Alias& a : kAliases) {
        if (lower == a.name) return a.standIn;
    }
    return nullptr;
}

// A face as cached: what callers see, the open FreeType face, and the Cairo
// faces made from it.
struct FaceEntry {
    MatchedFace info;
    FT_Face ft = nullptr;
    cairo_font_face_t* cairo = nullptr;
};

using RequestKey = std::tuple<std::string, int32_t, bool>;
using FileKey = std::tuple<std::string, int32_t, bool, bool>;  // file, index, bold, oblique

class FaceCache {
public:
    FaceEntry* find(std::string_view face, int32_t weight, bool italic) {
        weight = normaliseWeight(weight);
        RequestKey key{std::string(face), weight, italic};
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = requests_.find(key);
        if (it != requests_.end()) return it->second;
        FaceEntry* entry = resolve(face, weight, italic);
        if (requests_.size() >= kMaxRequests) requests_.clear();
        requests_.emplace(std::move(key), entry);
        return entry;
    }

    cairo_font_face_t* cairoFace(FaceEntry* e) {
        if (!e) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!e->cairo) {
            e->cairo = cairo_ft_font_face_create_for_ft_face(e->ft, 0);
            unsigned int synth = 0;
            if (e->info.syntheticBold) synth |= CAIRO_FT_SYNTHESIZE_BOLD;
            if (e->info.syntheticOblique) synth |= CAIRO_FT_SYNTHESIZE_OBLIQUE;
            if (synth != 0) cairo_ft_font_face_set_synthesize(e->cairo, synth);
        }
        return e->cairo;
    }

private:
    // The record's weight on the 1..1000 scale of the OpenType tables; 0
    // (no preference) is regular.
    static int32_t normaliseWeight(int32_t weight) {
        if (weight <= 0) return 400;
        return std::min(weight, 1000);
    }

    FaceEntry* resolve(std::string_view face, int32_t weight, bool italic) {
        if (!initialised_) {
            initialised_ = true;
            if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
        }
        if (!library_) return nullptr;

        std::vector<std::string> families;
        if (!face.empty()) {
            families.emplace_back(face);
            if (const char* standIn = standInFor(face)) families.emplace_back(standIn);
        } else {
            families.emplace_back("sans-serif");
        }
        if (FaceEntry* e = match(families, weight, italic)) return e;
        for (const char* fallback : kFallbackFamilies) {
            if (FaceEntry* e = match({fallback}, weight, italic)) return e;
        }
        return nullptr;
    }

    FaceEntry* match(const std::vector<std::string>& families, int32_t weight, bool italic) {
        FcPattern* pattern = FcPatternCreate();
        if (!pattern) return nullptr;
        for (const std::string& family : families) {
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        }
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Held so that running out of memory below leaves nothing of fontconfig's behind.
        std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(nullptr, pattern, &result),
                                                                      FcPatternDestroy);
        FcPatternDestroy(pattern);
        FcPattern* found = match.get();
        if (!found) return nullptr;

        FaceEntry* entry = nullptr;
        FcChar8* file = nullptr;
        if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file) {
            int index = 0;
            FcPatternGetInteger(found, FC_INDEX, 0, &index);
            FcBool embolden = FcFalse;
            FcPatternGetBool(found, FC_EMBOLDEN, 0, &embolden);
            int slant = FC_SLANT_ROMAN;
            FcPatternGetInteger(found, FC_SLANT, 0, &slant);
            FcChar8* family = nullptr;
            FcPatternGetString(found, FC_FAMILY, 0, &family);
            entry =
                open(reinterpret_cast<const char*>(file), index, family ? reinterpret_cast<const char*>(family) : "",
                     embolden == FcTrue, italic && slant == FC_SLANT_ROMAN);
        }
        return entry;
    }

    // Opens (once) the face of a file and reads its vertical metrics.
    FaceEntry* open(const std::string& file, int32_t index, const std::string& family, bool bold, bool oblique) {
        FileKey key{file, index, bold, oblique};
        auto it = faces_.find(key);
        if (it != faces_.end()) return it->second.get();

        // Everything that may run out of memory comes before the face is
        // opened, so that a failure leaves no face behind.
        auto entry = std::make_unique<FaceEntry>();
        entry->info.file = file;
        entry->info.index = index;
        entry->info.family = family;
        entry->info.syntheticBold = bold;
        entry->info.syntheticOblique = oblique;
        FaceEntry* result = entry.get();
        auto slot = faces_.emplace(std::move(key), nullptr).first;
        FT_Face ft = nullptr;
        if (FT_New_Face(library_, file.c_str(), index, &ft) != 0 || !readMetrics(ft, entry->info)) {
            if (ft) FT_Done_Face(ft);
            faces_.erase(slot);
            return nullptr;
        }
        entry->ft = ft;
        slot->second = std::move(entry);
        return result;
    }

    static bool readMetrics(FT_Face ft, MatchedFace& info) {
        if (!FT_IS_SCALABLE(ft) || ft->units_per_EM == 0) return false;
        info.unitsPerEm = ft->units_per_EM;
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
        if (os2 && os2->version != 0xFFFF && int32_t(os2->usWinAscent) + os2->usWinDescent > 0) {
            info.ascent = os2->usWinAscent;
            info.descent = os2->usWinDescent;
        } else if (ft->ascender - ft->descender > 0) {
            info.ascent = ft->ascender;
            info.descent = -ft->descender;
        } else if (ft->bbox.yMax - ft->bbox.yMin > 0) {
            info.ascent = int32_t(ft->bbox.yMax);
            info.descent = int32_t(-ft->bbox.yMin);
        } else {
            return false;
        }
        int32_t em = info.unitsPerEm;
        info.underlinePosition = ft->underline_position != 0 ? ft->underline_position : -em / 10;
        info.underlineSize = ft->underline_thickness > 0 ? ft->underline_thickness : em / 20;
        if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
            info.strikeOutPosition = os2->yStrikeoutPosition;
            info.strikeOutSize = os2->yStrikeoutSize;
        } else {
            info.strikeOutPosition = em / 4;
            info.strikeOutSize = info.underlineSize;
        }
        return true;
    }

    std::mutex mutex_;
    bool initialised_ = false;
    FT_Library library_ = nullptr;
    std::map<RequestKey, FaceEntry*> requests_;
    std::map<FileKey, std::unique_ptr<FaceEntry>> faces_;
};

// The cache lives as long as the process: faces handed to Cairo must outlive
// every surface that uses them, and threads may still paint during exit.
FaceCache& cache() {
    static FaceCache* instance = new FaceCache;
    return *instance;
}

int32_t clampPixels(double v) {
    if (!(v > 0.0)) return 0;
    // Half of the range, so that ascent + descent still fits.
    constexpr double kMax = double(std::numeric_limits<int32_t>::max() / 2);
    return v >= kMax ? int32_t(kMax) : int32_t(std::floor(v + 0.5));
}

}  // namespace

const MatchedFace* matchFace(std::string_view face, int32_t weight, bool italic) {
    FaceEntry* entry = cache().find(face, weight, italic);
    return entry ? &entry->info : nullptr;
}

CellMetrics cellMetrics(const MatchedFace& face, int32_t height) {
    CellMetrics m;
    double units = double(face.ascent) + double(face.descent);
    if (face.unitsPerEm <= 0 || units <= 0.0) return m;
    // The em size in pixels: a negative height names it directly, a positive
    // one the cell that ascent and descent fill together.
    double cell = height == 0 ? double(kDefaultCellHeight) : double(height);
    double em = cell < 0.0 ? -cell : cell * double(face.unitsPerEm) / units;
    double scale = em / double(face.unitsPerEm);
    int32_t ascent = clampPixels(double(face.ascent) * scale);
    m.descent = clampPixels(double(face.descent) * scale);
    m.height = ascent + m.descent;
    return m;
}

cairo_font_face_t* cairoFontFace(std::string_view face, int32_t weight, bool italic) {
    return cache().cairoFace(cache().find(face, weight, italic));
}

std::string faceNameFromRecord(const uint8_t* name, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && name[i] != 0; ++i) {
        uint8_t c = name[i];
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace omb
