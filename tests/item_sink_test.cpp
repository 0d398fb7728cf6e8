// SPDX-License-Identifier: MIT
// A page drawn into a handle that gives its items to a sink: the sink gets
// the items the handle would have kept, in the same order, each as it is once
// the page is done (rotations included), and the handle still answers its
// result, layers and sizes as it would with the items kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <cmxfilter/ombvector.h>
#include "support/cmx_writer.h"
#include "support/cmxtool_drawings.h"
#include "support/hardening_files.h"
#include "support/host.h"

namespace {

using namespace cmxtest;

// Each case is drawn twice through runInfo, once into a handle that keeps its items and once into
// a handle with collect as its sink. Items are compared as text, in order, and the handles by
// their layers, sizes and extent. The cases come from the sample directory, the seed files and two
// drawings that fail part way. The sink is taken off before anything is compared, because that
// step hands on the items a failed page still held.
struct Case {
    std::string name;
    std::vector<uint8_t> file;
    int32_t page = 1;
    bool failsPartWay = false;  // the page stops with an error after some items
    bool lastTurned = false;    // the last item added is turned
};

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Case> cases() {
    std::vector<Case> all;
    std::vector<std::filesystem::path> samples;
    for (const auto& entry : std::filesystem::directory_iterator(CMX_SAMPLES_DIR))
        if (entry.path().extension() == ".cmx") samples.push_back(entry.path());
    // A directory is listed in no fixed order, so sorting keeps the order of the cases the same
    // from run to run.
    std::sort(samples.begin(), samples.end());
    for (const auto& path : samples) {
        std::vector<uint8_t> bytes = readBytes(path);
        // Pages 1 to 3 are asked for without knowing how many a sample has; both handles get the
        // same request, so they stay comparable.
        for (int32_t page : {1, 2, 3}) all.push_back({path.stem().string() + "_p" + std::to_string(page), bytes, page});
    }
    for (const NamedFile& seed : seedFiles()) {
        // Only these two seeds are expected to end in a turned item, and only for page 1; the page
        // 2 cases leave the flag unset.
        bool turned = seed.name == "tagged-le-rotated" || seed.name == "tagged-be-rotated";
        all.push_back({seed.name, seed.bytes, 1, false, turned});
        all.push_back({seed.name + "_p2", seed.bytes, 2});
    }
    all.push_back({"fails_part_way_tagged", drawingFailingPartWay(Layout::Tagged), 1, true, true});
    all.push_back({"fails_part_way_fixed", drawingFailingPartWay(Layout::Fixed), 1, true});
    return all;
}

struct Collected {
    std::vector<std::string> items;
    std::vector<bool> rotated;
};

// The item is turned into text during the call, so nothing collected refers to it later. The
// rotated flag is stored beside it, at the same index.
int32_t collect(void* context, const void* item) {
    auto* collected = static_cast<Collected*>(context);
    const auto& it = *static_cast<const omb::Item*>(item);
    collected->items.push_back(summarizeItem(it));
    collected->rotated.push_back(it.rotated);
    return 1;
}

// What the handle answers about the page besides its items.
struct Answers {
    int32_t sizeAnswer[3] = {};
    int32_t width[3] = {}, height[3] = {};
    int32_t extentAnswer = 0;
    double box[4] = {};
    bool operator==(const Answers& o) const {
        // The box is compared byte by byte, stricter than ==: 0.0 and -0.0 differ, and a NaN
        // matches only the same bit pattern.
        return std::equal(std::begin(sizeAnswer), std::end(sizeAnswer), std::begin(o.sizeAnswer)) &&
               std::equal(std::begin(width), std::end(width), std::begin(o.width)) &&
               std::equal(std::begin(height), std::end(height), std::begin(o.height)) &&
               extentAnswer == o.extentAnswer && std::memcmp(box, o.box, sizeof box) == 0;
    }
};

// The record starts zeroed, so an output that a query leaves unwritten is 0 for both handles and
// cannot cause a chance difference.
Answers answersOf(VectorHandle& handle) {
    Answers a;
    const int32_t dpis[3] = {0, 72, 300};
    for (int i = 0; i < 3; ++i) a.sizeAnswer[i] = vectorQuerySize(handle.data(), dpis[i], &a.width[i], &a.height[i]);
    a.extentAnswer = vectorQueryExtent(handle.data(), a.box);
    return a;
}

std::string layersOf(const omb::Drawing& d) {
    std::string text;
    for (const omb::Layer& l : d.layers) text += l.name + "/" + std::to_string(l.flag) + "\n";
    return text + "active " + std::to_string(d.activeLayer) + " groups " + std::to_string(d.groups);
}

class ItemSink : public testing::TestWithParam<Case> {};

TEST_P(ItemSink, GivesTheItemsTheHandleWouldKeepAndAnswersTheSame) {
    const Case& c = GetParam();
    InfoCall call;
    call.page = c.page;

    VectorHandle kept;
    call.vector = kept.data();
    int32_t keptResult = runInfo(c.file, call).result;

    VectorHandle streamed;
    Collected collected;
    // The sink has to be in place before the page is drawn, and collected must live until the sink
    // is removed again.
    ASSERT_EQ(vectorSetItemSink(streamed.data(), &collect, &collected), 1);
    call.vector = streamed.data();
    int32_t streamedResult = runInfo(c.file, call).result;
    // What a page that failed part way still holds goes now.
    ASSERT_EQ(vectorSetItemSink(streamed.data(), nullptr, nullptr), 1);

    EXPECT_EQ(streamedResult, keptResult);
    // These checks guard the fixture: a page that succeeded, or failed before its second item,
    // would no longer test how a part-drawn page is handed on.
    if (c.failsPartWay) {
        EXPECT_LT(keptResult, 1);
        EXPECT_GE(kept.drawing().items.size(), 2u) << "the fixture must fail after some items";
    }
    if (c.lastTurned) {
        ASSERT_FALSE(collected.rotated.empty());
        EXPECT_TRUE(collected.rotated.back()) << "the fixture must end in a turned item";
    }
    std::vector<std::string> expected;
    for (const omb::Item& item : kept.drawing().items) expected.push_back(summarizeItem(item));
    EXPECT_EQ(collected.items, expected);
    // The streamed handle must keep no items but still count them, so handedOn has to equal the
    // number the other handle kept.
    EXPECT_TRUE(streamed.drawing().items.empty());
    EXPECT_EQ(streamed.drawing().handedOn, expected.size());
    EXPECT_EQ(layersOf(streamed.drawing()), layersOf(kept.drawing()));
    EXPECT_TRUE(answersOf(streamed) == answersOf(kept));
}

INSTANTIATE_TEST_SUITE_P(Pages, ItemSink, testing::ValuesIn(cases()), [](const testing::TestParamInfo<Case>& p) {
    std::string name = p.param.name;
    // Test names may hold only letters, digits and underscores, so "tagged-le-rotated" becomes
    // "tagged_le_rotated". They must also be unique, so two cases must not differ in punctuation
    // alone. The cast keeps negative char values out of isalnum, where they are undefined.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
