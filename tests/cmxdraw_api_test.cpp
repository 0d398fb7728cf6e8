// SPDX-License-Identifier: MIT
// cmxdraw as an application sees it through its C interface: refused calls
// each with their own status and sentence, strings that outlive the pages
// they came from, zeros as defaults, and the items of every sample page
// against what the page paints where.
#include <cmxfilter/cmxdraw.h>
#include <cmxfilter/ombkernel.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/cmxtool_drawings.h"

namespace {

const std::string kSamples = CMX_SAMPLES_DIR;
const char* const kSampleNames[] = {"circle_bezier",   "groups_nested", "overlap_mixed", "pages_3_layers",
                                    "palette_cmyk_60", "rectangle",     "star5",         "tri_rgb"};

struct Handle {
    cmxdraw_handle* h = nullptr;
    int status = CMXDRAW_EINVAL;
    cmxdraw_error error = CMXDRAW_INIT(cmxdraw_error);
    explicit Handle(const std::string& path) { status = cmxdraw_open_file(path.c_str(), &h, &error); }
    ~Handle() { cmxdraw_close(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

cmxdraw_options sized(int width, int height) {
    cmxdraw_options o = CMXDRAW_INIT(cmxdraw_options);
    cmxdraw_options_init(&o);
    o.width = width;
    o.height = height;
    return o;
}

// A call on an open handle refused with its status and the handle's
// sentence for it.
struct Refusal {
    const char* what;
    std::function<int(cmxdraw_handle*)> call;
    int status;
    std::string message;
};

// Paints 10 x 10 pixels (or the layers named) into a buffer of `bytes`.
int paint10(cmxdraw_handle* h, size_t bytes, size_t stride, int format, const int* layers = nullptr,
            size_t layerCount = 0) {
    cmxdraw_options o = sized(10, 10);
    o.layers = layers;
    o.layer_count = layerCount;
    std::vector<uint8_t> pixels(bytes);
    return cmxdraw_render_pixels(h, &o, pixels.data(), stride, pixels.size(), format);
}

TEST(CmxdrawRefusals, EachRefusedCallSaysWhichArgumentAndWhy) {
    const Refusal rows[] = {
        {"a buffer one row short", [](cmxdraw_handle* h) { return paint10(h, 10 * 4 * 9, 10 * 4, CMXDRAW_ARGB32); },
         CMXDRAW_EINVAL, "length 360 is less than the 400 bytes a picture of 10 x 10 at stride 40 needs"},
        {"a buffer one byte short of the last row",
         [](cmxdraw_handle* h) { return paint10(h, 64 * 9 + 10 * 4 - 1, 64, CMXDRAW_RGBA8); }, CMXDRAW_EINVAL,
         "length 615 is less than the 616 bytes a picture of 10 x 10 at stride 64 needs"},
        {"options of an unknown size",
         [](cmxdraw_handle* h) {
             cmxdraw_options o = sized(10, 10);
             o.size = 40;
             cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
             return cmxdraw_get_picture_size(h, &o, &size);
         },
         CMXDRAW_EINVAL, "cmxdraw_options.size 40 is not a size this library knows"},
        {"options without their size",
         [](cmxdraw_handle* h) {
             cmxdraw_options o;
             std::memset(&o, 0, sizeof o);
             cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
             return cmxdraw_get_picture_size(h, &o, &size);
         },
         CMXDRAW_EINVAL, "cmxdraw_options.size 0 is not a size this library knows"},
        {"a picture size of an unknown size",
         [](cmxdraw_handle* h) {
             cmxdraw_options o = sized(10, 10);
             cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
             size.size = sizeof size + 8;
             return cmxdraw_get_picture_size(h, &o, &size);
         },
         CMXDRAW_EINVAL,
         "cmxdraw_picture_size.size " + std::to_string(sizeof(cmxdraw_picture_size) + 8) +
             " is not a size this library knows"},
        {"an item of an unknown size",
         [](cmxdraw_handle* h) {
             cmxdraw_item item;
             cmxdraw_item_init(&item);
             item.size = sizeof item - 8;
             return cmxdraw_get_item(h, 1, 0, &item);
         },
         CMXDRAW_EINVAL,
         "cmxdraw_item.size " + std::to_string(sizeof(cmxdraw_item) - 8) + " is not a size this library knows"},
        {"an item past the page's last",
         [](cmxdraw_handle* h) {
             cmxdraw_item item;
             cmxdraw_item_init(&item);
             return cmxdraw_get_item(h, 1, 1000, &item);
         },
         CMXDRAW_EINVAL, "cmxdraw_get_item: index 1000 is not an item of the page (it has 2)"},
        {"a layer past the page's last",
         [](cmxdraw_handle* h) {
             const char* name = nullptr;
             return cmxdraw_get_layer_name(h, 1, 1000, &name);
         },
         CMXDRAW_EINVAL, "index 1000 is not a layer of the page (it has 2)"},
        {"a negative layer among those to draw",
         [](cmxdraw_handle* h) {
             const int layers[] = {0, -2};
             return paint10(h, 10 * 4 * 10, 10 * 4, CMXDRAW_ARGB32, layers, 2);
         },
         CMXDRAW_EINVAL, "cmxdraw_options.layers[1] -2 is not a layer index (they count from 0)"},
        {"an unknown pixel format", [](cmxdraw_handle* h) { return paint10(h, 10 * 4 * 10, 10 * 4, 7); },
         CMXDRAW_EINVAL, "format 7 is not a cmxdraw_pixel_format"},
    };
    for (const Refusal& row : rows) {
        Handle d(kSamples + "/pages_3_layers.cmx");
        ASSERT_EQ(d.status, CMXDRAW_OK) << d.error.message;
        EXPECT_EQ(row.call(d.h), row.status) << row.what;
        const char* message = cmxdraw_get_error_message(d.h);
        EXPECT_EQ(std::string(message ? message : "(null)"), row.message) << row.what;
    }
}

// Every field but the size zero: each is its default, the picture is the
// one cmxdraw_options_init's options make.
TEST(CmxdrawDefaults, OptionsOfZerosAreTheDefaults) {
    Handle d(kSamples + "/star5.cmx");
    ASSERT_EQ(d.status, CMXDRAW_OK) << d.error.message;
    cmxdraw_options zeros;
    std::memset(&zeros, 0, sizeof zeros);
    zeros.size = sizeof zeros;
    cmxdraw_options defaults;
    cmxdraw_options_init(&defaults);
    cmxdraw_picture_size a = CMXDRAW_INIT(cmxdraw_picture_size), b = CMXDRAW_INIT(cmxdraw_picture_size);
    ASSERT_EQ(cmxdraw_get_picture_size(d.h, &zeros, &a), CMXDRAW_OK) << cmxdraw_get_error_message(d.h);
    ASSERT_EQ(cmxdraw_get_picture_size(d.h, &defaults, &b), CMXDRAW_OK);
    EXPECT_EQ(a.page, 1);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    ASSERT_GT(a.width, 0);
    size_t stride = size_t(a.width) * 4, length = stride * size_t(a.height);
    std::vector<uint8_t> p(length), q(length);
    ASSERT_EQ(cmxdraw_render_pixels(d.h, &zeros, p.data(), stride, length, CMXDRAW_RGBA8), CMXDRAW_OK)
        << cmxdraw_get_error_message(d.h);
    ASSERT_EQ(cmxdraw_render_pixels(d.h, &defaults, q.data(), stride, length, CMXDRAW_RGBA8), CMXDRAW_OK);
    EXPECT_EQ(p, q);
}

// A layer panel keeps the names of every page while the handle draws
// others: each name is the same string, at the same address, after every
// page has been asked for its layers and items and painted.
TEST(CmxdrawLayers, NamesOutliveTheOtherPages) {
    Handle d(kSamples + "/pages_3_layers.cmx");
    ASSERT_EQ(d.status, CMXDRAW_OK) << d.error.message;
    int pages = 0;
    ASSERT_EQ(cmxdraw_get_page_count(d.h, &pages), CMXDRAW_OK);
    ASSERT_EQ(pages, 3);
    struct Kept {
        int page, index;
        const char* name;
        std::string copy;
    };
    std::vector<Kept> kept;
    for (int page = 1; page <= pages; ++page) {
        int count = 0;
        ASSERT_EQ(cmxdraw_get_layer_count(d.h, page, &count), CMXDRAW_OK);
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; ++i) {
            const char* name = nullptr;
            ASSERT_EQ(cmxdraw_get_layer_name(d.h, page, i, &name), CMXDRAW_OK);
            ASSERT_NE(name, nullptr);
            kept.push_back({page, i, name, name});
        }
    }
    for (int page = pages; page >= 1; --page) {
        int items = 0;
        ASSERT_EQ(cmxdraw_get_item_count(d.h, page, &items), CMXDRAW_OK);
        cmxdraw_options o = sized(32, 32);
        o.page = page;
        std::vector<uint8_t> pixels(32 * 4 * 32);
        ASSERT_EQ(cmxdraw_render_pixels(d.h, &o, pixels.data(), 32 * 4, pixels.size(), CMXDRAW_ARGB32), CMXDRAW_OK);
    }
    for (const Kept& k : kept) {
        EXPECT_EQ(std::string(k.name), k.copy) << "page " << k.page << " layer " << k.index;
        const char* again = nullptr;
        ASSERT_EQ(cmxdraw_get_layer_name(d.h, k.page, k.index, &again), CMXDRAW_OK);
        EXPECT_EQ(again, k.name) << "page " << k.page << " layer " << k.index;
    }
}

// At the centre of each filled item whose box no later item's box reaches,
// the item under the point is that item, on every page of every sample.
TEST(CmxdrawItems, TheItemAtAnItemsCentreIsThatItem) {
    int checked = 0;
    for (const char* sample : kSampleNames) {
        Handle d(kSamples + "/" + sample + ".cmx");
        ASSERT_EQ(d.status, CMXDRAW_OK) << sample << ": " << d.error.message;
        int pages = 0;
        ASSERT_EQ(cmxdraw_get_page_count(d.h, &pages), CMXDRAW_OK);
        for (int page = 1; page <= pages; ++page) {
            int count = 0;
            ASSERT_EQ(cmxdraw_get_item_count(d.h, page, &count), CMXDRAW_OK);
            std::vector<cmxdraw_item> items(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                cmxdraw_item_init(&items[size_t(i)]);
                ASSERT_EQ(cmxdraw_get_item(d.h, page, i, &items[size_t(i)]), CMXDRAW_OK);
            }
            for (int i = 0; i < count; ++i) {
                const cmxdraw_item& it = items[size_t(i)];
                if (it.kind == CMXDRAW_ITEM_GROUP || !it.fill.present) continue;
                double x = (it.x0 + it.x1) / 2, y = (it.y0 + it.y1) / 2;
                bool covered = false;
                for (int j = i + 1; j < count && !covered; ++j) {
                    const cmxdraw_item& later = items[size_t(j)];
                    covered = later.kind != CMXDRAW_ITEM_GROUP && x >= later.x0 && x <= later.x1 && y >= later.y0 &&
                              y <= later.y1;
                }
                if (covered) continue;
                int at = -2;
                ASSERT_EQ(cmxdraw_item_at(d.h, page, x, y, &at), CMXDRAW_OK);
                EXPECT_EQ(at, i) << sample << " page " << page << " item " << i << " kind " << it.kind << " at " << x
                                 << ", " << y;
                ++checked;
            }
            // Outside every item's box there is none.
            int none = -2;
            ASSERT_EQ(cmxdraw_item_at(d.h, page, -1e6, -1e6, &none), CMXDRAW_OK);
            EXPECT_EQ(none, -1) << sample << " page " << page;
        }
    }
    EXPECT_GT(checked, 10);
}

int modelNamed(const std::string& name) {
    if (name == "rgb") return CMXDRAW_MODEL_RGB;
    if (name == "cmyk") return CMXDRAW_MODEL_CMYK;
    if (name == "cmy") return CMXDRAW_MODEL_CMY;
    if (name == "grey") return CMXDRAW_MODEL_GREY;
    return -1;
}

// A colour of the dump against the item's: the same model and components
// (the dump's in the file's units, percent for CMYK and CMY, 0..255 else),
// and for RGB the same colour drawn.
void expectSameColour(const nlohmann::json& dumped, const cmxdraw_paint& paint, const std::string& where) {
    std::string model = dumped.value("model", "");
    EXPECT_EQ(paint.model, modelNamed(model)) << where << " " << model;
    const double unit = model == "cmyk" || model == "cmy" ? 100.0 : 255.0;
    const nlohmann::json& components = dumped["components"];
    for (size_t i = 0; i < components.size() && i < 4; ++i)
        EXPECT_NEAR(paint.components[i], components[i].get<double>() / unit, 1e-9) << where << " component " << i;
    if (model == "rgb") {
        char drawn[8];
        std::snprintf(drawn, sizeof drawn, "#%06x", paint.argb & 0xFFFFFFu);
        EXPECT_EQ(std::string(drawn), dumped["color"].get<std::string>()) << where;
    }
}

// Every sample page's items, groups aside, are the objects `cmxtool dump`
// wrote for it (tests/data/dumps, which the command line's own test holds to
// its output): the same number, kinds and layers, fill and outline there or
// not, outline widths, and colours.
TEST(CmxdrawItems, TheItemsAreTheObjectsTheDumpLists) {
    for (const char* sample : kSampleNames) {
        Handle d(kSamples + "/" + sample + ".cmx");
        ASSERT_EQ(d.status, CMXDRAW_OK) << sample << ": " << d.error.message;
        int pages = 0;
        ASSERT_EQ(cmxdraw_get_page_count(d.h, &pages), CMXDRAW_OK);
        for (int page = 1; page <= pages; ++page) {
            std::string name = std::string(sample) + (page == 1 ? "" : ".p" + std::to_string(page)) + ".json";
            std::ifstream in(kSamples + "/dumps/" + name);
            ASSERT_TRUE(in) << "no dump " << name;
            nlohmann::json dump = nlohmann::json::parse(in);
            const nlohmann::json& objects = dump["items"];
            int count = 0;
            ASSERT_EQ(cmxdraw_get_item_count(d.h, page, &count), CMXDRAW_OK);
            size_t next = 0;
            for (int i = 0; i < count; ++i) {
                cmxdraw_item it;
                cmxdraw_item_init(&it);
                ASSERT_EQ(cmxdraw_get_item(d.h, page, i, &it), CMXDRAW_OK);
                if (it.kind == CMXDRAW_ITEM_GROUP) continue;
                std::string where = name + " item " + std::to_string(i);
                ASSERT_LT(next, objects.size()) << where << ": the dump has fewer objects";
                const nlohmann::json& o = objects[next++];
                const char* kinds[] = {"polycurve", "rectangle", "ellipse", "text", "raster"};
                ASSERT_GE(it.kind, 0);
                ASSERT_LT(it.kind, 5);
                EXPECT_EQ(kinds[it.kind], o["kind"].get<std::string>()) << where;
                EXPECT_EQ(it.layer, o["layer"].get<int>()) << where;
                bool filled = o.value("brushStyle", "") == "solid";
                bool outlined = o.value("penStyle", "") == "solid";
                EXPECT_EQ(it.fill.present != 0, filled) << where;
                EXPECT_EQ(it.outline.present != 0, outlined) << where;
                if (outlined) {
                    EXPECT_NEAR(it.outline_width, o["pen"]["widthPt"].get<double>(), 1e-9) << where;
                    expectSameColour(o["pen"], it.outline, where + " outline");
                }
                if (filled) expectSameColour(o["brush"], it.fill, where + " fill");
            }
            EXPECT_EQ(next, objects.size()) << name << ": the dump has more objects";
        }
    }
}

}  // namespace

namespace {

// Counts the progress calls and asks to stop at the `stopAt`-th.
struct Stopper {
    int calls = 0;
    int stopAt = 0;
    double last = -1;
    bool backwards = false;
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;  // called on another thread than the caller's
    static int call(void* closure, double fraction) {
        Stopper* s = static_cast<Stopper*>(closure);
        if (std::this_thread::get_id() != s->caller) s->elsewhere = true;
        if (fraction < s->last) s->backwards = true;
        s->last = fraction;
        return ++s->calls >= s->stopAt ? 1 : 0;
    }
};

const std::vector<uint8_t>& millionObjects() {
    static const std::vector<uint8_t> file = cmxtest::crowdedDrawing(1000000);
    return file;
}

// A million objects: the progress callback that asks to stop stops the
// open where it is, is not called again, and nothing the load made is left.
TEST(CmxdrawCancel, TheProgressCallbackStopsTheOpenOfAMillionObjects) {
    const std::vector<uint8_t>& file = millionObjects();
    int32_t before = kernelLiveBlocks();
    Stopper stopper;
    stopper.stopAt = 3;
    cmxdraw_open_options open = CMXDRAW_INIT(cmxdraw_open_options);
    cmxdraw_open_options_init(&open);
    open.progress = Stopper::call;
    open.progress_closure = &stopper;
    cmxdraw_handle* h = nullptr;
    cmxdraw_error error = CMXDRAW_INIT(cmxdraw_error);
    EXPECT_EQ(cmxdraw_open_memory_with(file.data(), file.size(), &open, &h, &error), CMXDRAW_ECANCELLED)
        << error.message;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(error.status, CMXDRAW_ECANCELLED);
    EXPECT_EQ(stopper.calls, 3) << "called again after it asked to stop";
    EXPECT_LT(stopper.last, 0.5) << "it stopped late";
    EXPECT_FALSE(stopper.backwards);
    cmxdraw_close(h);
    EXPECT_EQ(kernelLiveBlocks(), before);
}

using Paint = std::function<int(cmxdraw_handle*, const cmxdraw_options&)>;

// Paints with `o` and a callback that asks to stop at its second call: the
// call answers that it was cancelled, early, without calling it again; then
// with one that never asks: the handle paints the page whole, told all along.
void expectCancelledThenWhole(cmxdraw_handle* h, cmxdraw_options o, const Paint& paint) {
    Stopper stopper;
    stopper.stopAt = 2;
    o.progress = Stopper::call;
    o.progress_closure = &stopper;
    EXPECT_EQ(paint(h, o), CMXDRAW_ECANCELLED);
    EXPECT_EQ(std::string(cmxdraw_get_error_message(h)), "cancelled by the progress callback");
    EXPECT_EQ(stopper.calls, 2) << "called again after it asked to stop";
    // The page is loaded already: the paint is the second half of the call.
    EXPECT_LT(stopper.last, 0.75) << "it stopped late";
    Stopper never;
    never.stopAt = 1 << 30;
    o.progress_closure = &never;
    EXPECT_EQ(paint(h, o), CMXDRAW_OK) << cmxdraw_get_error_message(h);
    EXPECT_GT(never.calls, 2) << "not told while it painted";
    EXPECT_GE(never.last, 0.99) << "the progress told did not reach the end";
    EXPECT_FALSE(never.backwards);
    EXPECT_FALSE(stopper.elsewhere || never.elsewhere) << "called on another thread than the caller's";
}

// The page written into memory in `format`: nothing unless it was whole.
int writtenToMemory(cmxdraw_handle* h, const cmxdraw_options& o, int format) {
    void* data = nullptr;
    size_t bytes = 0;
    int status = cmxdraw_write_memory(h, &o, format, &data, &bytes);
    EXPECT_EQ(data == nullptr, status != CMXDRAW_OK);
    EXPECT_EQ(bytes > 0, status == CMXDRAW_OK);
    cmxdraw_free(data);
    return status;
}

// The same for a page of them written as PDF (painted onto the document's
// Cairo context from the caller's thread): the paint stops, answers its own
// status and writes nothing, and the handle still writes the page whole.
TEST(CmxdrawCancel, TheProgressCallbackStopsThePaintOfAMillionObjects) {
    const std::vector<uint8_t>& file = millionObjects();
    int32_t before = kernelLiveBlocks();
    {
        cmxdraw_handle* h = nullptr;
        cmxdraw_error error = CMXDRAW_INIT(cmxdraw_error);
        ASSERT_EQ(cmxdraw_open_memory(file.data(), file.size(), &h, &error), CMXDRAW_OK) << error.message;
        expectCancelledThenWhole(h, sized(200, 200), [](cmxdraw_handle* handle, const cmxdraw_options& o) {
            return writtenToMemory(handle, o, CMXDRAW_PDF);
        });
        cmxdraw_close(h);
    }
    EXPECT_EQ(kernelLiveBlocks(), before);
}

// The same for the picture painted in bands on several threads: into the
// caller's pixels, as a PNG in memory and as a PNG file. The callback is
// told on the caller's thread while the bands are painted, its stop ends
// every thread's band, the call writes nothing (no file at the path), and
// the handle paints the page whole afterwards.
TEST(CmxdrawCancel, TheProgressCallbackStopsTheBandsOfAMillionObjects) {
    const std::vector<uint8_t>& file = millionObjects();
    const std::string path = ::testing::TempDir() + "cmxdraw_cancelled_bands.png";
    std::remove(path.c_str());
    constexpr int kSide = 400;
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4);
    struct Case {
        const char* what;
        Paint call;
    };
    const Case cases[] = {
        {"pixels",
         [&](cmxdraw_handle* h, const cmxdraw_options& o) {
             return cmxdraw_render_pixels(h, &o, pixels.data(), size_t(kSide) * 4, pixels.size(), CMXDRAW_RGBA8);
         }},
        {"PNG in memory",
         [](cmxdraw_handle* h, const cmxdraw_options& o) { return writtenToMemory(h, o, CMXDRAW_PNG); }},
        {"PNG file",
         [&](cmxdraw_handle* h, const cmxdraw_options& o) {
             int status = cmxdraw_write_file(h, &o, CMXDRAW_PNG, path.c_str());
             std::FILE* f = std::fopen(path.c_str(), "rb");
             EXPECT_EQ(f != nullptr, status == CMXDRAW_OK) << "a file at the path";
             if (f) std::fclose(f);
             std::remove(path.c_str());
             return status;
         }},
    };
    int32_t before = kernelLiveBlocks();
    {
        cmxdraw_handle* h = nullptr;
        cmxdraw_error error = CMXDRAW_INIT(cmxdraw_error);
        ASSERT_EQ(cmxdraw_open_memory(file.data(), file.size(), &h, &error), CMXDRAW_OK) << error.message;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            cmxdraw_options o = sized(kSide, kSide);
            o.threads = 4;
            expectCancelledThenWhole(h, o, c.call);
        }
        cmxdraw_close(h);
    }
    EXPECT_EQ(kernelLiveBlocks(), before);
}

}  // namespace
