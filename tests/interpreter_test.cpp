// SPDX-License-Identifier: MIT
// The instruction interpreter: dispatch, steps over unknown codes, result
// rules per code, jumps and hostile instruction sizes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "module/interpreter/interpreter.h"
#include "module/container/session.h"
#include <cmxfilter/cmxfilter.h>
#include "support/cmx_writer.h"
#include "support/hardening_files.h"
#include "support/host.h"

using namespace cmxtest;

namespace {

// Loads the page built from `instructions` into a fresh handle; answers the
// result and the number of layers the page produced.
struct PageOutcome {
    int32_t result;
    size_t layers;
    size_t items;
};

PageOutcome runPage(CmxWriter& w, const Bytes& instructions) {
    w.addPage(instructions);
    VectorHandle handle;
    int32_t result = loadDrawing(w.build(), handle);
    return {result, handle.drawing().layers.size(), handle.drawing().items.size()};
}

// A tagged instruction 11 always adds one layer.
Bytes layer(const CmxWriter& w) { return w.instruction(11, w.bytes()); }

// Interprets `page` into a vector handle that holds no drawing (vectorInit
// never ran on it): the library answers 0 to every layer, group and object,
// so every drawing handler answers 0.
int32_t interpretWithoutADrawing(Layout layout, const Bytes& page) {
    cmx::CmxSession session;
    cmx::resetSession(session);
    session.header.majorVersion = layout == Layout::Fixed ? '1' : '2';
    session.header.byteOrder = '2';
    session.header.coordScale = 1.0;
    std::vector<uint8_t> handle(CMX_VECTOR_HANDLE_SIZE, 0);
    session.vector = handle.data();
    std::vector<uint8_t> bytes = page.data();
    session.chunk.fileHandle = -1;
    session.chunk.chunkData = bytes.data();
    session.chunk.chunkSize = int32_t(bytes.size());
    return cmx::interpretPage(session);
}

// Shape records: attributes (mask 0, or a fill of colour reference 0, which
// no table resolves: -9), then the shape's fields.
Bytes shapeData(Layout layout, int16_t code, bool badFill) {
    Bytes attributes;
    if (!badFill)
        attributes.u8(0);
    else if (layout == Layout::Fixed)
        attributes.u8(1).u16(1).u16(0).u16(0);
    else
        attributes.u8(1).tag(1, Bytes().u16(1).zeros(3).u16(0)).end();
    Bytes data;
    if (layout == Layout::Fixed) {
        data.append(attributes);
        if (code == 67) return data.i16(2).i16(0).i16(0).i16(5).i16(5).u8(0x00).u8(0x40);
        return data.i16(1).i16(2).i16(3).i16(4).zeros(5);
    }
    Bytes geometry;
    if (code == 67)
        geometry.i16(2).i32(0).i32(0).i32(5).i32(5).u8(0x00).u8(0x40);
    else
        geometry.i32(1).i32(2).i32(3).i32(4).zeros(32);
    return data.tag(1, attributes).tag(2, geometry).end();
}

}  // namespace

TEST(Interpreter, RecognisedAndUnknownCodesAreSteppedOver) {
    CmxWriter w(Layout::Tagged, ByteOrder::Little);
    Bytes page = w.bytes();
    for (int16_t code : std::initializer_list<int16_t>{2, 17, 70, 88, 104, 300, 1, 150, 32767, -32768}) {
        page.append(w.instruction(code, w.bytes().zeros(6)));
    }
    page.append(layer(w));
    PageOutcome outcome = runPage(w, page);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.layers, 1u);
}

TEST(Interpreter, NegativeCodesStandForTheirAbsoluteValue) {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        CmxWriter w(Layout::Tagged, order);
        Bytes page = w.bytes();
        page.append(w.instruction(-11, w.bytes())).append(w.instruction(11, w.bytes()));
        EXPECT_EQ(runPage(w, page).layers, 2u);
    }
}

TEST(Interpreter, SizeZeroOrNegativeEndsThePageButNotTheLoad) {
    for (int16_t size : std::initializer_list<int16_t>{0, -4, -32768}) {
        CmxWriter w(Layout::Tagged, ByteOrder::Little);
        Bytes page = w.bytes();
        page.append(layer(w)).append(w.instructionWithSize(11, size, w.bytes().zeros(4))).append(layer(w));
        PageOutcome outcome = runPage(w, page);
        EXPECT_EQ(outcome.result, 1) << size;
        EXPECT_EQ(outcome.layers, 1u) << "what came before stays, nothing after is read";
    }
}

TEST(Interpreter, SizeTwoReadsTheNextHeaderFromItsCodeField) {
    // Size 2 and code 11: the handler gets -2 bytes; the walk moves 2 bytes
    // on, where the code field (11) is read as the next size.
    CmxWriter w(Layout::Tagged, ByteOrder::Little);
    Bytes page = w.bytes();
    page.append(w.instructionWithSize(11, 2, w.bytes()));
    page.i16(2).zeros(7);  // read as size 11 at +2 and code 2 at +4: the walk goes on at +13
    page.append(layer(w));
    PageOutcome outcome = runPage(w, page);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.layers, 2u);
}

TEST(Interpreter, InstructionsRunningPastThePageEndIt) {
    CmxWriter w(Layout::Tagged, ByteOrder::Little);
    Bytes page = w.bytes();
    page.append(layer(w)).append(w.instructionWithSize(11, 400, w.bytes().zeros(6)));
    PageOutcome outcome = runPage(w, page);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.layers, 1u);

    // An odd page: the pad byte is too short for a header.
    CmxWriter v(Layout::Tagged, ByteOrder::Little);
    Bytes odd = v.bytes();
    odd.append(layer(v)).u8(0);
    EXPECT_EQ(runPage(v, odd).result, 1);
}

TEST(Interpreter, FixedLayerInstructionsAndTheDefaultLayer) {
    // Fixed instruction 11: up to 12 data bytes give the interpreter's
    // default layer; 13 to 15 a layer of the handler and the default one.
    struct Case {
        size_t data, layers;
    };
    for (Case c : {Case{10, 1}, Case{14, 2}, Case{20, 1}}) {
        CmxWriter w(Layout::Fixed, ByteOrder::Little);
        PageOutcome outcome = runPage(w, w.instruction(11, w.bytes().zeros(c.data)));
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.layers, c.layers) << c.data << " data bytes";
    }
}

TEST(Interpreter, Code9AndCode20GoOn) {
    for (Layout layout : {Layout::Fixed, Layout::Tagged}) {
        CmxWriter w(layout, ByteOrder::Little);
        Bytes page = w.bytes();
        page.append(w.instruction(9, w.bytes().zeros(20))).append(w.instruction(20, w.bytes()));
        page.append(w.instruction(11, w.bytes().zeros(20)));
        EXPECT_EQ(runPage(w, page).layers, 1u);
    }
}

TEST(Interpreter, WhichAnswersStopThePageDependsOnTheCode) {
    // Every instruction below answers 0 (or -9 for a fill no table holds); a
    // code 9 after it shows whether the page went on (1) or stopped there.
    // Ellipses go on after 0, as code 20 does; only a result below 0 stops them.
    struct Case {
        const char* what;
        int16_t code;
        bool badFill;
        int32_t result;
    } cases[] = {
        {"ellipse answering 0 goes on", 66, false, 1},  {"ellipse answering -9 stops", 66, true, -9},
        {"rectangle answering 0 stops", 68, false, 0},  {"rectangle answering -9 stops", 68, true, -9},
        {"poly-curve answering 0 stops", 67, false, 0}, {"layer answering 0 stops", 11, false, 0},
        {"group answering 0 stops", 219, false, 0},
    };
    for (Layout layout : {Layout::Fixed, Layout::Tagged}) {
        CmxWriter w(layout, ByteOrder::Little);
        for (const Case& c : cases) {
            Bytes data = w.bytes();
            if (c.code == 11 || c.code == 219)
                data = layout == Layout::Fixed ? w.bytes().zeros(30) : w.bytes().tag(1, w.bytes().zeros(30)).end();
            else
                data = shapeData(layout, c.code, c.badFill);
            Bytes page = w.bytes();
            page.append(w.instruction(c.code, data)).append(w.instruction(9, w.bytes().zeros(4)));
            EXPECT_EQ(interpretWithoutADrawing(layout, page), c.result)
                << c.what << (layout == Layout::Fixed ? ", fixed" : ", tagged");
        }
    }
}

class Jumps : public testing::TestWithParam<Layout> {
protected:
    // A jump instruction to file offset `target`.
    Bytes jump(const CmxWriter& w, int32_t target) {
        if (GetParam() == Layout::Fixed) return w.instruction(111, w.bytes().i32(target));
        return w.instruction(111, w.bytes().tag(1, w.bytes().i32(target)).end());
    }
};

TEST_P(Jumps, TargetsAtOrBeforeThePageGoOnRightAfterTheJump) {
    for (int32_t target : {0, 200, -5}) {
        CmxWriter w(GetParam(), ByteOrder::Little);
        Bytes page = w.bytes();
        page.append(jump(w, target)).append(w.instruction(11, w.bytes().zeros(20)));
        PageOutcome outcome = runPage(w, page);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.layers, 1u) << "target " << target;
    }
}

TEST_P(Jumps, TargetsFarBeyondThePageEndIt) {
    for (int32_t target : {100000, INT32_MAX}) {
        CmxWriter w(GetParam(), ByteOrder::Big);
        Bytes page = w.bytes();
        page.append(jump(w, target)).append(w.instruction(11, w.bytes().zeros(20)));
        PageOutcome outcome = runPage(w, page);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.layers, 0u) << "target " << target;
    }
}

TEST_P(Jumps, ATargetJustPastThePageNeverMovesTheWalkBackwards) {
    // The distance t - n - P is negative when t is just past the page end
    // and the jump's data is longer: the walk must still end.
    CmxWriter w(GetParam(), ByteOrder::Little);
    uint32_t pageOffset = w.nextOffset();
    Bytes page = w.bytes();
    Bytes padded = jump(w, 0);
    size_t pageSize = padded.size() + 40 + 24;
    int32_t pageEnd = int32_t(pageOffset + 8 + pageSize);
    Bytes longJump = GetParam() == Layout::Fixed
                         ? w.instruction(111, w.bytes().i32(pageEnd + 1).zeros(40))
                         : w.instruction(111, w.bytes().tag(1, w.bytes().i32(pageEnd + 1)).end().zeros(36));
    page.append(longJump);
    page.append(w.instruction(11, w.bytes().zeros(20)));
    page.zeros(pageSize - page.size());
    PageOutcome outcome = runPage(w, page);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_LE(outcome.layers, 1u);
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, Jumps, testing::Values(Layout::Fixed, Layout::Tagged),
                         [](const auto& test) { return test.param == Layout::Fixed ? "Fixed" : "Tagged"; });

TEST(Interpreter, ReadJumpDistanceInBothLayouts) {
    CmxWriter w(Layout::Tagged, ByteOrder::Little);
    std::vector<uint8_t> file = w.build();
    cmx::CmxSession session;
    cmx::resetSession(session);
    session.header.byteOrder = '2';
    int32_t handle = kernelOpenMemory(file.data(), uint32_t(file.size()));
    session.chunk.fileHandle = handle;
    kernelSeek(handle, 100, KERNEL_SEEK_SET);  // the walk stands at file offset 100

    session.header.majorVersion = '1';
    Bytes fixed(ByteOrder::Little);
    fixed.i32(1100).zeros(2);
    int32_t d = 0;
    EXPECT_EQ(cmx::readJumpDistance(session, fixed.data().data(), int32_t(fixed.size()), d), 2);
    EXPECT_EQ(d, 1100 - 6 - 100);
    d = 0;
    Bytes behind(ByteOrder::Little);
    behind.i32(100);
    EXPECT_EQ(cmx::readJumpDistance(session, behind.data().data(), 4, d), -9);
    EXPECT_EQ(d, 0);

    session.header.majorVersion = '2';
    Bytes tagged(ByteOrder::Little);
    tagged.u8(255).tag(1, Bytes(ByteOrder::Little).i32(500)).end();
    d = 0;
    EXPECT_EQ(cmx::readJumpDistance(session, tagged.data().data(), int32_t(tagged.size()), d), 1);
    EXPECT_EQ(d, 500 - int32_t(tagged.size()) - 100);
    Bytes empty(ByteOrder::Little);
    empty.tag(1, Bytes(ByteOrder::Little));
    d = 0;
    EXPECT_EQ(cmx::readJumpDistance(session, empty.data().data(), int32_t(empty.size()), d), 1);
    EXPECT_EQ(d, 0);
    kernelCloseFile(handle);
}

namespace {

// A page longer than the module reads of it at once is read as the walk
// reaches it: what follows a long lead of instructions that draw nothing, at
// any place against those reads, draws what it draws alone.
struct LongPage {
    size_t lead;
    Format format;
};

class LongPages : public testing::TestWithParam<LongPage> {};

TEST_P(LongPages, DrawWhatTheirEndDrawsAlone) {
    std::map<std::string, std::vector<uint8_t>> alone;
    for (NamedFile& seed : seedFiles()) alone[seed.name] = std::move(seed.bytes);
    std::vector<NamedFile> led = ledSeedFiles(GetParam().lead, GetParam().format);
    ASSERT_GT(led.size(), 10u);
    for (const NamedFile& file : led) {
        SCOPED_TRACE(file.name);
        ASSERT_EQ(alone.count(file.name), 1u);
        ASSERT_GT(file.bytes.size(), GetParam().lead);
        VectorHandle a, b;
        int32_t aloneResult = loadDrawing(alone[file.name], a);
        int32_t ledResult = loadDrawing(file.bytes, b);
        EXPECT_EQ(ledResult, aloneResult);
        EXPECT_EQ(summarize(b.drawing()), summarize(a.drawing()));
    }
}

std::vector<LongPage> longPages() {
    std::vector<LongPage> all;
    constexpr size_t kMiB = size_t(1) << 20;
    for (size_t lead : {kMiB - 2, kMiB + 3, 2 * kMiB + 1001})
        for (const Format& f : allFormats()) all.push_back({lead, f});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Leads, LongPages, testing::ValuesIn(longPages()),
                         [](const testing::TestParamInfo<LongPage>& p) {
                             return std::string(p.param.format.name) + "_" + std::to_string(p.param.lead);
                         });

}  // namespace
