// SPDX-License-Identifier: MIT
// Real drawings against the reference renderings beside them: each page goes
// through fltLoad's bitmap path at the reference's width, and through the
// vector path painted onto a transparent surface of the same size (for the
// coverage the black bitmap cannot show). The two pictures are fitted onto
// each other by their opaque bounding boxes, since the references keep a
// margin of their own, and then compared by coverage and by colour with a
// small neighbourhood tolerance for anti-aliased edges. The outlines are
// measured on their own: the pixels of their colours, as many as the
// reference has (the widths painted as drawn, not in steps).
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/host.h"
#include "toolkit/records/fields.h"
#include "toolkit/vector/cmyk.h"
#include "toolkit/vector/painter.h"

namespace {

using namespace cmxtest;

// ---- the cases -------------------------------------------------------------

// How far the reference's colours can be held against ours.
enum class Colours {
    // Every fill and outline is RGB: colours must match.
    Exact,
    // Some fills are CMYK. They are shown through a CMYK colour profile, and
    // the reference reader's conversion is not ours: the pixels of those
    // fills (near the colours the drawing shows them in) are held to
    // coverage and to a loose check of brightness and hue; every other pixel
    // must match.
    SomeCmyk,
    // Every fill is CMYK: coverage and placement, brightness and hue loosely.
    AllCmyk,
};

struct SampleCase {
    const char* name;  // test name
    const char* file;  // in the samples folder
    int32_t page;
    const char* reference;  // in the samples folder
    Colours colours;
};

// Test output names the case, not its bytes.
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

const SampleCase kCases[] = {
    // One CMYK red rectangle (0/100/100/0) filling the whole reference.
    {"Rectangle", "rectangle.cmx", 1, "rectangle.ref.png", Colours::AllCmyk},
    {"TriangleRgb", "tri_rgb.cmx", 1, "tri_rgb.ref.png", Colours::Exact},
    {"Star", "star5.cmx", 1, "star5.ref.png", Colours::Exact},
    {"CircleOfBeziers", "circle_bezier.cmx", 1, "circle_bezier.ref.png", Colours::Exact},
    // The back rectangle and the circle are CMYK; the red rectangle, the star
    // and the black polyline are RGB.
    {"OverlapMixed", "overlap_mixed.cmx", 1, "overlap_mixed.ref.png", Colours::SomeCmyk},
    {"GroupsNested", "groups_nested.cmx", 1, "groups_nested.ref.png", Colours::Exact},
    {"PagesPage1", "pages_3_layers.cmx", 1, "pages_3_layers.ref.png", Colours::Exact},
    // The square and the circle of page 2 are CMYK, its background is RGB.
    {"PagesPage2", "pages_3_layers.cmx", 2, "pages_3_layers.p2.ref.png", Colours::SomeCmyk},
    {"PagesPage3", "pages_3_layers.cmx", 3, "pages_3_layers.p3.ref.png", Colours::Exact},
    {"PaletteCmyk", "palette_cmyk_60.cmx", 1, "palette_cmyk_60.ref.png", Colours::AllCmyk},
};

// ---- the limits ------------------------------------------------------------

constexpr int kOpaque = 128;                // alpha above this counts as covered
constexpr int kSolid = 250;                 // alpha from this on is an inner pixel
constexpr int kCoverageReach = 1;           // pixels either way a coverage edge may move
constexpr int kColourReach = 2;             // pixels either way a colour edge may move
constexpr int kColourTolerance = 24;        // largest channel difference of a matching colour
constexpr double kMaxCoverageMiss = 0.01;   // of the covered pixels (either picture)
constexpr double kMaxColourMiss = 0.005;    // of the colour-checked pixels
constexpr double kMaxColourError = 4.0;     // mean channel distance of the colour-checked pixels
constexpr double kMaxSolidMiss = 0.0005;    // of the reference's pixels
constexpr double kMaxAspectError = 0.03;    // bounding boxes' width / height
constexpr double kMaxCmykLumaError = 40.0;  // mean brightness difference on CMYK fills
constexpr double kMaxCmykHueError = 30.0;   // mean hue difference on CMYK fills, degrees
// Outline ink: the inner pixels of an outline's colour. Ours, scaled by the
// boxes' areas, within this share of the reference's (or of kInkFloor pixels
// where the reference shows next to none). Outlines painted at the integer
// widths' 2.54 pt steps are off by 13 to 90 % on these files.
constexpr double kMaxOutlineInkError = 0.2;
constexpr int64_t kInkFloor = 100;
constexpr int kInkColourReach = 40;  // channel distance of an outline's colour

// ---- pictures --------------------------------------------------------------

// A picture as premultiplied 0xAARRGGBB pixels, top row first: the colour
// channels are the colour over black.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

int alphaOf(uint32_t p) { return int(p >> 24); }
int redOf(uint32_t p) { return int((p >> 16) & 0xFF); }
int greenOf(uint32_t p) { return int((p >> 8) & 0xFF); }
int blueOf(uint32_t p) { return int(p & 0xFF); }

int channelDistance(uint32_t a, uint32_t b) {
    return std::max(
        {std::abs(redOf(a) - redOf(b)), std::abs(greenOf(a) - greenOf(b)), std::abs(blueOf(a) - blueOf(b))});
}

double lumaOf(uint32_t p) { return 0.299 * redOf(p) + 0.587 * greenOf(p) + 0.114 * blueOf(p); }

// Hue in degrees, or a negative value for a colour too grey to have one.
double hueOf(uint32_t p) {
    int r = redOf(p), g = greenOf(p), b = blueOf(p);
    int high = std::max({r, g, b}), low = std::min({r, g, b});
    if (high - low < 48) return -1.0;
    double span = high - low, hue;
    if (high == r)
        hue = 60.0 * (g - b) / span;
    else if (high == g)
        hue = 60.0 * (b - r) / span + 120.0;
    else
        hue = 60.0 * (r - g) / span + 240.0;
    return hue < 0.0 ? hue + 360.0 : hue;
}

double hueDistance(double a, double b) {
    double d = std::fabs(a - b);
    return std::min(d, 360.0 - d);
}

Picture pictureOf(cairo_surface_t* surface) {
    Picture picture;
    cairo_surface_flush(surface);
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    const uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    picture.pixels.resize(size_t(picture.width) * size_t(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < picture.width; ++x)
            picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)] = alpha ? row[x] : (row[x] | 0xFF000000u);
    }
    return picture;
}

bool loadPng(const std::string& path, Picture& picture) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (ok) picture = pictureOf(surface);
    cairo_surface_destroy(surface);
    return ok;
}

void writePng(const Picture& picture, const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
    auto* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < picture.width; ++x) row[x] = picture.at(x, y);
    }
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

// The bitmap path's rows, top row first, 24-bit blue-green-red.
Picture pictureOfRows(const LoadOutcome& outcome) {
    Picture picture;
    picture.width = outcome.bitmap.i32(CMX_BM_WIDTH);
    picture.height = int(outcome.rows.size());
    picture.pixels.assign(size_t(picture.width) * size_t(picture.height), 0);
    for (int y = 0; y < picture.height; ++y) {
        const std::vector<uint8_t>& row = outcome.rows[size_t(y)].bytes;
        for (int x = 0; x < picture.width && size_t(x) * 3 + 2 < row.size(); ++x) {
            const uint8_t* p = row.data() + size_t(x) * 3;
            picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)] =
                0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
        }
    }
    return picture;
}

// The vector path: the drawing painted onto a transparent surface.
Picture paintedPicture(const omb::Drawing& drawing, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    omb::paintDrawing(cr, drawing, 0, 0, width, height);
    cairo_destroy(cr);
    Picture picture = pictureOf(surface);
    cairo_surface_destroy(surface);
    return picture;
}

// The box of the covered pixels: [x0, x1) x [y0, y1).
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Box opaqueBox(const Picture& picture) {
    Box box{picture.width, picture.height, 0, 0};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (alphaOf(picture.at(x, y)) <= kOpaque) continue;
            box.x0 = std::min(box.x0, x);
            box.y0 = std::min(box.y0, y);
            box.x1 = std::max(box.x1, x + 1);
            box.y1 = std::max(box.y1, y + 1);
        }
    }
    return box;
}

std::string samplePath(const std::string& name) { return std::string(CMX_SAMPLES_DIR) + "/" + name; }

// ---- the comparison --------------------------------------------------------

struct Comparison {
    double aspectError = 0.0;
    int64_t covered = 0;  // covered in either picture
    int64_t coverageMisses = 0;
    int64_t colourChecked = 0;
    int64_t colourMisses = 0;
    double colourError = 0.0;  // mean of the closest colour's distance
    int64_t cmykChecked = 0;
    double cmykLumaError = 0.0;  // mean over the CMYK fill pixels
    int64_t cmykHued = 0;        // CMYK fill pixels coloured enough in both for a hue
    double cmykHueError = 0.0;   // mean over those, degrees
    int64_t solidMisses = 0;     // misses of either kind whose eight neighbours all miss too
    Picture diff;                // reference | ours fitted onto it | the misses
};

// Ours fitted onto the reference: the reference pixel (x, y) looks at ours
// where the two boxes put it; our box's edges are in pixels, fractions allowed.
struct Fit {
    Box ref;
    double left, top, right, bottom;

    int x(int refX) const { return int(std::floor(left + (refX + 0.5 - ref.x0) * (right - left) / ref.width())); }
    int y(int refY) const { return int(std::floor(top + (refY + 0.5 - ref.y0) * (bottom - top) / ref.height())); }
};

bool coveredAt(const Picture& picture, int x, int y) {
    return picture.inside(x, y) && alphaOf(picture.at(x, y)) > kOpaque;
}

int64_t coverageMismatch(const Picture& reference, const Picture& painted, const Fit& fit) {
    int64_t count = 0;
    for (int y = 0; y < reference.height; ++y) {
        int oy = fit.y(y);
        for (int x = 0; x < reference.width; ++x)
            count += (alphaOf(reference.at(x, y)) > kOpaque) != coveredAt(painted, fit.x(x), oy);
    }
    return count;
}

// The boxes alone leave ours up to a pixel or two off where the outlines
// differ in width; each edge of our box is moved by up to three pixels, in
// quarters, to where the coverage agrees best.
Fit refinedFit(const Picture& reference, const Picture& painted, const Box& refBox, const Box& ourBox) {
    Fit fit{refBox, double(ourBox.x0), double(ourBox.y0), double(ourBox.x1), double(ourBox.y1)};
    const Fit start = fit;
    int64_t best = coverageMismatch(reference, painted, fit);
    for (int round = 0; round < 2; ++round) {
        for (double Fit::*edge : {&Fit::left, &Fit::right, &Fit::top, &Fit::bottom}) {
            double chosen = fit.*edge;
            for (double shift = -3.0; shift <= 3.0; shift += 0.25) {
                Fit trial = fit;
                trial.*edge = start.*edge + shift;
                int64_t mismatch = coverageMismatch(reference, painted, trial);
                if (mismatch < best) {
                    best = mismatch;
                    chosen = trial.*edge;
                }
            }
            fit.*edge = chosen;
        }
    }
    return fit;
}

bool nearListed(uint32_t pixel, const std::vector<uint32_t>& colours) {
    for (uint32_t c : colours) {
        if (channelDistance(pixel, c) <= 8) return true;
    }
    return false;
}

// `bitmap` gives our colours (over black, as the module paints), `painted`
// our coverage; `reference` is premultiplied, so its colours are over black too.
Comparison compare(const Picture& reference, const Picture& bitmap, const Picture& painted, const SampleCase& c,
                   const std::vector<uint32_t>& cmykFills) {
    Comparison result;
    Box refBox = opaqueBox(reference), ourBox = opaqueBox(painted);
    if (refBox.empty() || ourBox.empty()) {
        result.aspectError = 1.0;
        return result;
    }
    result.aspectError = std::fabs(double(ourBox.width()) / ourBox.height() * refBox.height() / refBox.width() - 1.0);
    Fit fit = refinedFit(reference, painted, refBox, ourBox);

    int w = reference.width, h = reference.height;
    result.diff.width = 3 * w;
    result.diff.height = h;
    result.diff.pixels.assign(size_t(3 * w) * size_t(h), 0);
    auto put = [&](int panel, int x, int y, uint32_t p) {
        result.diff.pixels[size_t(y) * size_t(3 * w) + size_t(panel * w + x)] = p;
    };

    double lumaSum = 0.0, distanceSum = 0.0, hueSum = 0.0;
    std::vector<uint8_t> misses(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t ref = reference.at(x, y);
            bool refCovered = alphaOf(ref) > kOpaque;
            int ox = fit.x(x), oy = fit.y(y);
            uint32_t ours = painted.inside(ox, oy) ? bitmap.at(ox, oy) : 0;
            bool ourCovered = coveredAt(painted, ox, oy);
            put(0, x, y, ref);
            put(1, x, y, ourCovered ? ours : 0);
            // The third panel: white where neither is covered, grey where both agree.
            uint32_t mark = refCovered ? 0xFFA0A0A0u : 0xFFFFFFFFu;
            bool miss = false;

            // Coverage: the same state somewhere within reach of the fitted point.
            if (refCovered || ourCovered) {
                ++result.covered;
                bool found = false;
                for (int dy = -kCoverageReach; dy <= kCoverageReach && !found; ++dy) {
                    for (int dx = -kCoverageReach; dx <= kCoverageReach && !found; ++dx) {
                        found = coveredAt(painted, ox + dx, oy + dy) == refCovered;
                    }
                }
                if (!found) {
                    miss = true;
                    ++result.coverageMisses;
                    mark = refCovered ? 0xFFFF0000u : 0xFF0000FFu;  // red: ours lacks it, blue: ours adds it
                }
            }

            // Colour, on the reference's inner pixels. Ours within reach give
            // the closest colour, and the range of colours an anti-aliased edge
            // between them can take: a pixel misses when it lies outside that
            // range (an outline's blend with the fill beside it lies inside).
            if (alphaOf(ref) >= kSolid && !miss) {
                int closest = 256;
                int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
                bool cmyk = c.colours == Colours::AllCmyk;
                for (int dy = -kColourReach; dy <= kColourReach; ++dy) {
                    for (int dx = -kColourReach; dx <= kColourReach; ++dx) {
                        int nx = ox + dx, ny = oy + dy;
                        if (!coveredAt(painted, nx, ny)) continue;
                        uint32_t p = bitmap.at(nx, ny);
                        if (nearListed(p, cmykFills)) cmyk = true;
                        closest = std::min(closest, channelDistance(ref, p));
                        const int channels[3] = {redOf(p), greenOf(p), blueOf(p)};
                        for (int i = 0; i < 3; ++i) {
                            low[i] = std::min(low[i], channels[i]);
                            high[i] = std::max(high[i], channels[i]);
                        }
                    }
                }
                const int refChannels[3] = {redOf(ref), greenOf(ref), blueOf(ref)};
                int outside = closest == 256 ? 256 : 0;
                for (int i = 0; i < 3; ++i)
                    outside = std::max({outside, low[i] - refChannels[i], refChannels[i] - high[i]});
                if (cmyk) {
                    // Only where ours is the CMYK fill itself, not an edge blended into it.
                    if (painted.inside(ox, oy) && alphaOf(painted.at(ox, oy)) >= kSolid) {
                        ++result.cmykChecked;
                        lumaSum += std::fabs(lumaOf(ref) - lumaOf(ours));
                        double refHue = hueOf(ref), ourHue = hueOf(ours);
                        if (refHue >= 0.0 && ourHue >= 0.0) {
                            ++result.cmykHued;
                            hueSum += hueDistance(refHue, ourHue);
                        }
                    }
                } else {
                    ++result.colourChecked;
                    distanceSum += closest;
                    if (outside > kColourTolerance) {
                        ++result.colourMisses;
                        miss = true;
                        mark = 0xFFFFFF00u;  // yellow: the colour differs
                    }
                }
            }
            put(2, x, y, mark);
            misses[size_t(y) * size_t(w) + size_t(x)] = miss;
        }
    }
    // An edge a pixel or two off leaves thin lines of misses; a shape that is
    // missing, extra, misplaced or of another colour leaves a solid patch.
    for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            bool solid = true;
            for (int dy = -1; dy <= 1 && solid; ++dy)
                for (int dx = -1; dx <= 1 && solid; ++dx) solid = misses[size_t(y + dy) * size_t(w) + size_t(x + dx)];
            if (solid) {
                ++result.solidMisses;
                put(2, x, y, 0xFF000000u);
            }
        }
    }
    if (result.colourChecked) result.colourError = distanceSum / double(result.colourChecked);
    if (result.cmykChecked) result.cmykLumaError = lumaSum / double(result.cmykChecked);
    if (result.cmykHued) result.cmykHueError = hueSum / double(result.cmykHued);
    return result;
}

// ---- outline ink -------------------------------------------------------------

// 0xRRGGBB of a record's 0x00BBGGRR colour.
uint32_t rgbOf(uint32_t recordColour) {
    return ((recordColour & 0xFF) << 16) | (recordColour & 0xFF00) | ((recordColour >> 16) & 0xFF);
}

// The fills the file gave in CMYK or CMY, 0xRRGGBB as the drawing shows them.
std::vector<uint32_t> cmykFills(const omb::Drawing& drawing) {
    const omb::ColourShader shown(drawing);
    std::vector<uint32_t> fills;
    for (const omb::Item& item : drawing.items) {
        const uint8_t model = item.brush.spec.model;
        if (item.brush.style == 0 && (model == omb::layout::kModelCmyk || model == omb::layout::kModelCmy))
            fills.push_back(rgbOf(shown.shown(item.brush)));
    }
    return fills;
}

// The colours of the drawing's outlines that no fill shares, as the drawing
// shows them: a pixel of one of them is outline, whatever else the page holds.
std::vector<uint32_t> outlineColours(const omb::Drawing& drawing) {
    const omb::ColourShader shown(drawing);
    std::vector<uint32_t> fills, outlines;
    for (const omb::Item& item : drawing.items) {
        if (item.kind == omb::ItemKind::Text || item.kind == omb::ItemKind::Group) continue;
        if (item.brush.style == 0) fills.push_back(rgbOf(shown.shown(item.brush)));
    }
    for (const omb::Item& item : drawing.items) {
        if (item.kind == omb::ItemKind::Text || item.kind == omb::ItemKind::Group || item.pen.style == 5) continue;
        uint32_t colour = rgbOf(shown.shown(item.pen));
        bool shared = false;
        for (uint32_t fill : fills) shared = shared || channelDistance(colour, fill) <= kInkColourReach;
        if (!shared) outlines.push_back(colour);
    }
    return outlines;
}

// The inner pixels of the box that have one of the colours.
int64_t inkIn(const Picture& picture, const Box& box, const std::vector<uint32_t>& colours) {
    int64_t count = 0;
    for (int y = box.y0; y < box.y1; ++y) {
        for (int x = box.x0; x < box.x1; ++x) {
            uint32_t p = picture.at(x, y);
            if (alphaOf(p) < kSolid) continue;
            for (uint32_t c : colours) {
                if (channelDistance(p, c) <= kInkColourReach) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

struct OutlineInk {
    int64_t reference = 0;
    double ours = 0.0;  // scaled to the reference's box
};

// How much of each picture the outlines cover: the width they are painted at,
// summed along their length. `bitmap` gives our colours, `painted` our box.
OutlineInk outlineInk(const Picture& reference, const Picture& bitmap, const Picture& painted,
                      const std::vector<uint32_t>& colours) {
    OutlineInk ink;
    Box refBox = opaqueBox(reference), ourBox = opaqueBox(painted);
    if (colours.empty() || refBox.empty() || ourBox.empty()) return ink;
    // Only our covered pixels: the bitmap is black where nothing is painted.
    Picture ours = bitmap;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
        if (alphaOf(painted.pixels[i]) < kSolid) ours.pixels[i] = 0;
    }
    ink.reference = inkIn(reference, refBox, colours);
    double areas = double(refBox.width()) * refBox.height() / (double(ourBox.width()) * ourBox.height());
    ink.ours = double(inkIn(ours, ourBox, colours)) * areas;
    return ink;
}

// ---- the test --------------------------------------------------------------

class Samples : public testing::TestWithParam<SampleCase> {};

TEST_P(Samples, PageLooksLikeItsReference) {
    const SampleCase& c = GetParam();
    Picture reference;
    ASSERT_TRUE(loadPng(samplePath(c.reference), reference)) << c.reference;

    int32_t before = kernelLiveBlocks();
    // The natural size gives the picture's proportions.
    VectorHandle handle;
    LoadCall vectorCall;
    vectorCall.mode = 1;
    vectorCall.page = c.page;
    vectorCall.vector = handle.data();
    ASSERT_EQ(runLoad(samplePath(c.file), vectorCall).result, 1);
    int32_t naturalWidth = 0, naturalHeight = 0;
    ASSERT_EQ(vectorQuerySize(handle.data(), 96, &naturalWidth, &naturalHeight), 1);
    ASSERT_GT(naturalWidth, 0);
    ASSERT_GT(naturalHeight, 0);
    int width = reference.width;
    int height = std::max(1, int(std::lround(double(width) * naturalHeight / naturalWidth)));

    LoadCall call;
    call.bitmap = true;
    call.page = c.page;
    call.width = width;
    call.height = height;
    LoadOutcome outcome = runLoad(samplePath(c.file), call);
    ASSERT_EQ(outcome.result, 1);
    ASSERT_EQ(int(outcome.rows.size()), height);
    Picture bitmap = pictureOfRows(outcome);
    Picture painted = paintedPicture(handle.drawing(), width, height);

    // The module's bitmap is the vector picture over black: premultiplied
    // colours are exactly that, give or take a rounding.
    int64_t unlike = 0;
    for (size_t i = 0; i < bitmap.pixels.size(); ++i) {
        if (channelDistance(bitmap.pixels[i], painted.pixels[i]) > 2) ++unlike;
    }
    EXPECT_EQ(unlike, 0) << "the bitmap path differs from the painted drawing";

    Comparison result = compare(reference, bitmap, painted, c, cmykFills(handle.drawing()));
    double coverageMiss = double(result.coverageMisses) / double(std::max<int64_t>(result.covered, 1));
    double colourMiss = double(result.colourMisses) / double(std::max<int64_t>(result.colourChecked, 1));
    EXPECT_LE(result.aspectError, kMaxAspectError) << "the covered boxes have other proportions";
    EXPECT_LE(coverageMiss, kMaxCoverageMiss)
        << result.coverageMisses << " of " << result.covered << " covered pixels differ";
    if (c.colours != Colours::AllCmyk) {
        EXPECT_GT(result.colourChecked, 0);
        EXPECT_LE(colourMiss, kMaxColourMiss)
            << result.colourMisses << " of " << result.colourChecked << " pixels have another colour";
        EXPECT_LE(result.colourError, kMaxColourError);
    }
    EXPECT_LE(double(result.solidMisses), kMaxSolidMiss * double(reference.pixels.size()))
        << result.solidMisses << " pixels lie in patches that differ (a shape missing, extra, moved or recoloured)";
    if (c.colours != Colours::Exact) {
        EXPECT_GT(result.cmykChecked, 0);
        EXPECT_LE(result.cmykLumaError, kMaxCmykLumaError) << "the CMYK fills' brightness is far off";
        EXPECT_LE(result.cmykHueError, kMaxCmykHueError) << "the CMYK fills' hue is far off";
    }
    // The outlines at their own widths: as much outline ink as the reference.
    OutlineInk ink = outlineInk(reference, bitmap, painted, outlineColours(handle.drawing()));
    EXPECT_LE(std::fabs(ink.ours - double(ink.reference)),
              kMaxOutlineInkError * double(std::max(ink.reference, kInkFloor)))
        << "outline pixels: " << ink.ours << " against the reference's " << ink.reference;
    std::printf(
        "%s: %dx%d, aspect off by %.4f, coverage misses %lld of %lld, colour misses %lld of %lld "
        "(mean distance %.2f), solid misses %lld; CMYK fills: brightness off by %.1f, hue by %.1f; "
        "outline ink %.0f against %lld\n",
        c.name, width, height, result.aspectError, (long long)result.coverageMisses, (long long)result.covered,
        (long long)result.colourMisses, (long long)result.colourChecked, result.colourError,
        (long long)result.solidMisses, result.cmykLumaError, result.cmykHueError, ink.ours, (long long)ink.reference);

    if (testing::Test::HasFailure()) {
        std::string path = std::string(CMX_TEST_OUTPUT_DIR) + "/samples_" + c.name + ".diff.png";
        writePng(result.diff, path);
        ADD_FAILURE() << "reference | ours fitted onto it | misses (red: missing, blue: extra, yellow: colour): "
                      << path;
    }
    EXPECT_EQ(kernelLiveBlocks(), before);
}

INSTANTIATE_TEST_SUITE_P(Reference, Samples, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SampleCase>& param) { return std::string(param.param.name); });

// Every drawing and every reference in the folder has its case.
TEST(Samples, EveryReferenceHasACase) {
    std::set<std::string> files, references;
    for (const SampleCase& c : kCases) {
        files.insert(c.file);
        references.insert(c.reference);
    }
    for (const auto& entry : std::filesystem::directory_iterator(CMX_SAMPLES_DIR)) {
        std::string name = entry.path().filename().string();
        if (name.ends_with(".ref.png")) {
            EXPECT_TRUE(references.count(name)) << name << " is compared with nothing";
        } else if (name.ends_with(".cmx")) {
            EXPECT_TRUE(files.count(name)) << name << " is not compared";
        }
    }
}

}  // namespace
