// SPDX-License-Identifier: MIT
// Font matching and metrics of the toolkit: which installed face a font
// record's name, weight and italic find, and the cell height and descent a
// screen font engine gives it, checked against the font files' own tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cmxfilter/ombfonts.h>
#include "support/text_support.h"
#include "toolkit/fonts/font_matcher.h"
#include "toolkit/records/fields.h"

namespace {

using namespace cmxtest;

// A 60-byte font record in a block of exactly that size.
std::unique_ptr<uint8_t[]> fontRecord(const std::string& face, int32_t height, int32_t weight = 0, uint8_t italic = 0) {
    // The heap block ends where the record ends, so a metrics call that reads past byte 59 leaves
    // its allocation, which a memory checker can report.
    std::unique_ptr<uint8_t[]> r(new uint8_t[OMB_FONT_RECORD_SIZE]);
    // Fields not set below stay zero, and a face name shorter than 32 bytes gets its terminator
    // from here.
    std::memset(r.get(), 0, OMB_FONT_RECORD_SIZE);
    omb::record::setI32(r.get(), 0, height);
    omb::record::setI32(r.get(), 16, weight);
    r[20] = italic;
    // The name field runs from byte 28 to the record's end, 28 + 32 = 60. Longer names are cut,
    // and one of 32 bytes or more is left without a terminator.
    std::memcpy(r.get() + 28, face.data(), std::min<size_t>(face.size(), 32));
    return r;
}

// Both results start at -1, so an output the call did not write stands out from a real metric. The
// check is an EXPECT because a fatal assertion cannot be used in a function that returns a value;
// after a failure the caller still gets whatever is in m.
ScreenMetrics query(const std::string& face, int32_t height, int32_t weight = 0, uint8_t italic = 0) {
    auto record = fontRecord(face, height, weight, italic);
    ScreenMetrics m{-1, -1};
    EXPECT_EQ(fontQueryMetrics(record.get(), &m.height, &m.descent), 1) << face;
    return m;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path comes back.
std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Each face is checked twice: by the family it finds, then by comparing the metrics of a record
// with ones worked out from the matched file. The lower-case "arial" row requires a match that
// ignores case.
TEST(FontMatch, CommonWindowsFacesFindTheirMetricCompatibleStandIns) {
    struct Case {
        const char* face;
        const char* family;
    } cases[] = {{"Arial", "Liberation Sans"},
                 {"arial", "Liberation Sans"},
                 {"Times New Roman", "Liberation Serif"},
                 {"Courier New", "Liberation Mono"}};
    for (const Case& c : cases) {
        const omb::MatchedFace* face = omb::matchFace(c.face, 400, false);
        ASSERT_NE(face, nullptr) << c.face;
        EXPECT_EQ(face->family, c.family) << c.face;

        // The metrics are the stand-in's own, from its OS/2 table.
        FontFileMetrics file;
        ASSERT_TRUE(readFontFileMetrics(face->file, file)) << face->file;
        // The record made by query has weight 0 while the match above asked for 400; both must
        // lead to the regular face for the numbers to agree.
        for (int32_t height : {-20, -13, 12, 40}) {
            ScreenMetrics want = screenMetrics(file, height);
            ScreenMetrics got = query(c.face, height);
            EXPECT_EQ(got.height, want.height) << c.face << " height " << height;
            EXPECT_EQ(got.descent, want.descent) << c.face << " height " << height;
        }
    }
}

TEST(FontMatch, WeightAndItalicChooseTheFace) {
    // Weight 0 means no preference and finds the regular face like 400. Weights without a file of
    // their own go to a neighbour: 100 to Regular, 900 to Bold.
    struct Case {
        int32_t weight;
        bool italic;
        const char* file;
    } cases[] = {{0, false, "LiberationSans-Regular.ttf"},  {400, false, "LiberationSans-Regular.ttf"},
                 {700, false, "LiberationSans-Bold.ttf"},   {900, false, "LiberationSans-Bold.ttf"},
                 {0, true, "LiberationSans-Italic.ttf"},    {700, true, "LiberationSans-BoldItalic.ttf"},
                 {100, false, "LiberationSans-Regular.ttf"}};
    for (const Case& c : cases) {
        const omb::MatchedFace* face = omb::matchFace("Arial", c.weight, c.italic);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(fileName(face->file), c.file) << "weight " << c.weight << " italic " << c.italic;
        // The italic rows find real italic files, so no upright face may be marked as slanted
        // artificially.
        EXPECT_FALSE(face->syntheticOblique);
    }
}

TEST(FontMatch, UnknownAndEmptyNamesFallBackToTheDefaultSansFace) {
    // The last name starts with the single byte 0xC4, which is not valid UTF-8 before an 'r'.
    // matchFace gets it raw, whereas query passes it through a record, whose names are Latin-1;
    // both ways must end in a usable face.
    for (const char* name : {"", "No Such Face At All", "Wingdings", "\xC4rger Grotesk"}) {
        const omb::MatchedFace* face = omb::matchFace(name, 0, false);
        ASSERT_NE(face, nullptr) << name;
        // Either family is accepted as the default.
        EXPECT_TRUE(face->family == "DejaVu Sans" || face->family == "Liberation Sans")
            << name << " -> " << face->family;
        ScreenMetrics m = query(name, 20);
        EXPECT_GT(m.height, 0) << name;
        EXPECT_GT(m.descent, 0) << name;
    }
}

TEST(FontMetrics, FollowTheScreenEngineSizingOfTheRecordHeight) {
    std::string file = fontFileOf("DejaVu Sans");
    FontFileMetrics font;
    ASSERT_TRUE(readFontFileMetrics(file, font)) << file;
    // Both signs are covered, down to a height of one; only positive heights are also compared
    // with the result itself, with one pixel allowed for rounding.
    for (int32_t height : {-1, -7, -20, -100, 1, 3, 7, 16, 40, 41, 300}) {
        ScreenMetrics want = screenMetrics(font, height);
        ScreenMetrics got = query("DejaVu Sans", height);
        EXPECT_EQ(got.height, want.height) << "height " << height;
        EXPECT_EQ(got.descent, want.descent) << "height " << height;
        if (height > 0) {
            EXPECT_NEAR(got.height, height, 1) << "a positive height is the cell";
        }
    }
    // Height 0 is a default cell of 16 pixels.
    ScreenMetrics fallback = query("DejaVu Sans", 0);
    EXPECT_EQ(fallback.height, screenMetrics(font, 16).height);
    EXPECT_EQ(fallback.descent, screenMetrics(font, 16).descent);
}

TEST(FontMetrics, ExtremeHeightsStayInRange) {
    // INT_MIN has no positive counterpart in 32 bits, so plainly negating it overflows, while
    // INT_MIN + 1 can still be negated. Only the order 0 <= descent <= height is required, not a
    // particular size.
    for (int32_t height : {INT_MIN, INT_MIN + 1, INT_MAX, -1000000000, 1000000000}) {
        ScreenMetrics m = query("Arial", height);
        EXPECT_GE(m.descent, 0) << height;
        EXPECT_GE(m.height, m.descent) << height;
    }
}

TEST(FontMetrics, ReadOnlyTheRecordAndAnswerZeroWithoutOne) {
    // A face name that fills all 32 bytes without a terminator.
    auto record = fontRecord(std::string(32, 'X'), -12);
    int32_t height = -1, descent = -1;
    EXPECT_EQ(fontQueryMetrics(record.get(), &height, &descent), 1);
    EXPECT_GT(height, 0);

    // Set back to -1 so that the zeros expected below must have been written by the refused call.
    height = descent = -1;
    EXPECT_EQ(fontQueryMetrics(nullptr, &height, &descent), 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(descent, 0);
}

TEST(FontMetrics, ManyThreadsGetTheSameAnswersAsOne) {
    const std::vector<std::string> faces = {"Arial", "Times New Roman", "Courier New", "DejaVu Sans",
                                            "",      "Unknown Face"};
    const std::vector<int32_t> heights = {-9, 5, 12, 33};
    // Holds 6 faces x 4 heights x 2 weights = 48 answers, taken on this thread before the others
    // start. Weight 700 is also the italic case.
    std::vector<ScreenMetrics> want;
    for (const std::string& f : faces)
        for (int32_t h : heights)
            for (int32_t w : {0, 700}) want.push_back(query(f, h, w, uint8_t(w == 700)));

    // One counter per thread, so no lock is needed; the vector must keep its size while the
    // threads hold references into it.
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        // t is captured by value because the loop goes on changing it. Everything else is captured
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                size_t i = 0;
                // The loops must nest in the same order as those that filled want, since i is the
                // only link between a request and its expected answer.
                for (const std::string& f : faces)
                    for (int32_t h : heights)
                        for (int32_t w : {0, 700}) {
                            auto record = fontRecord(f, h, w, uint8_t(w == 700));
                            int32_t height = 0, descent = 0;
                            fontQueryMetrics(record.get(), &height, &descent);
                            if (height != want[i].height || descent != want[i].descent) ++failures[t];
                            ++i;
                        }
            }
        });
    }
    // The counters may be read only after the joins, which make the threads' writes visible here.
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(FontFace, CairoFacesAreCachedPerRequest) {
    cairo_font_face_t* a = omb::cairoFontFace("Arial", 700, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cairo_font_face_status(a), CAIRO_STATUS_SUCCESS);
    // The same request must give the same pointer, not just an equal face; another weight must
    // give a different one.
    EXPECT_EQ(omb::cairoFontFace("Arial", 700, false), a);
    EXPECT_NE(omb::cairoFontFace("Arial", 400, false), a);
}

TEST(FontFace, RecordNamesAreLatin1) {
    const uint8_t name[] = {'C', 0xE9, 'a', 0, 'x'};
    // The name ends at the zero byte, so 'x' is dropped, and 0xE9 becomes the UTF-8 pair C3 A9.
    // The expected literal is split because 'a' is a hex digit and would otherwise be taken into
    // the escape before it.
    EXPECT_EQ(omb::faceNameFromRecord(name, sizeof name),
              "C\xC3\xA9"
              "a");
    // With no zero byte, the given size ends the name.
    const uint8_t full[] = {'A', 'B', 'C'};
    EXPECT_EQ(omb::faceNameFromRecord(full, sizeof full), "ABC");
}

}  // namespace
