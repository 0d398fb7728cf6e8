// SPDX-License-Identifier: MIT
// The container: signature, header, master index and the chunk walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "module/container/fields.h"
#include "module/interpreter/pass.h"
#include "module/container/session.h"
#include "support/cmx_writer.h"
#include "support/host.h"

using namespace cmxtest;

namespace {

// One combination of file layout and byte order, used as the parameter of the ContainerFormats
// tests. The remaining tests choose their layout and order directly.
struct Format {
    Layout layout;
    ByteOrder order;
};

// Builds the suffix GoogleTest appends to each parameterised test, so {Tagged, Big} runs as
// "TaggedBig". Suffixes must be unique and free of spaces or punctuation, which plain
// concatenation of the two words satisfies.
std::string formatName(const testing::TestParamInfo<Format>& info) {
    return std::string(info.param.layout == Layout::Fixed ? "Fixed" : "Tagged") +
           (info.param.order == ByteOrder::Little ? "Little" : "Big");
}

const Format kAllFormats[] = {
    {Layout::Fixed, ByteOrder::Little},
    {Layout::Fixed, ByteOrder::Big},
    {Layout::Tagged, ByteOrder::Little},
    {Layout::Tagged, ByteOrder::Big},
};

// A file with `pages` page chunks, each holding one instruction of code 2.
std::vector<uint8_t> pagedFile(Format f, int pages) {
    CmxWriter w(f.layout, f.order);
    // With `pages` at 0 the loop adds nothing, and the result is a file without page chunks that
    // must still scan successfully.
    for (int i = 0; i < pages; ++i) w.addPage(w.instruction(2, w.bytes()));
    return w.build();
}

// Runs one pass over the bytes with a session of its own; the session is
// released afterwards, and `inspect` sees it before.
template <typename Inspect>
int32_t onePass(const std::vector<uint8_t>& file, bool scan, Inspect inspect) {
    cmx::CmxSession session;
    // The reset has to come before the assignments below, which fill in the fields a pass needs
    // from its caller.
    cmx::resetSession(session);
    VectorHandle handle;
    // The session holds what `handle.data()` returned, while `handle` keeps the ownership, so
    // `handle` is declared here and lives until the session has been released.
    session.vector = handle.data();
    session.pass = scan ? cmx::PassKind::scan : cmx::PassKind::draw;
    session.requestedPage = 1;
    int32_t file_handle = kernelOpenMemory(file.data(), uint32_t(file.size()));
    int32_t result = cmx::runPass(session, file_handle);
    // `inspect` runs whatever `result` is, so callers also see the session of a failed pass. They
    // must copy out the values they want, because the session is released on the next line and is
    // gone when this function returns.
    inspect(session);
    cmx::releaseSession(session);
    kernelCloseFile(file_handle);
    return result;
}

// Scans the file and returns the page count left in the session. The pass's own result goes
// through `result` if the caller supplies a pointer; without one, a failed pass shows only through
// the count.
int32_t pageCountOf(const std::vector<uint8_t>& file, int32_t* result = nullptr) {
    int32_t pages = -1;
    int32_t r = onePass(file, true, [&](const cmx::CmxSession& s) { pages = s.pageCount; });
    if (result) *result = r;
    return pages;
}

}  // namespace

class ContainerFormats : public testing::TestWithParam<Format> {};

TEST_P(ContainerFormats, CountsPagesInEveryLayoutAndByteOrder) {
    for (int pages : {0, 1, 3}) {
        int32_t result = 0;
        // The count and the result are checked separately, since a count of 0 alone would not tell
        // an empty file from a scan that stopped early.
        EXPECT_EQ(pageCountOf(pagedFile(GetParam(), pages), &result), pages);
        EXPECT_EQ(result, 1);
    }
}

// Cuts the file at each length from 0 to one byte short of complete. The result is only bounded
// from above, so a cut that still gives 1 is accepted; the block count must return to its starting
// value for every length, which catches a block left behind on any early exit.
TEST_P(ContainerFormats, EveryTruncationFailsCleanly) {
    std::vector<uint8_t> file = pagedFile(GetParam(), 2);
    int32_t before = kernelLiveBlocks();
    for (size_t length = 0; length < file.size(); ++length) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + long(length));
        InfoOutcome outcome = runInfo(cut);
        EXPECT_LE(outcome.result, 1) << "length " << length;
        EXPECT_EQ(kernelLiveBlocks(), before) << "length " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(All, ContainerFormats, testing::ValuesIn(kAllFormats), formatName);

// Only '2' selects little-endian for field values; '4', '3' and even a zero character all read
// big-endian. The value 1.0 is the double 0x3FF0000000000000, so the two arrays are the same eight
// bytes in opposite order.
TEST(FileFields, DoublesFollowTheByteOrderCharacter) {
    cmx::CmxSession session;
    cmx::resetSession(session);
    const uint8_t little[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    const uint8_t big[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};

    session.header.byteOrder = '2';
    EXPECT_EQ(cmx::readFileF64(session, little), 1.0);
    // The big-endian bytes read as a little-endian double.
    EXPECT_NEAR(cmx::readFileF64(session, big), 3.03865e-319, 1e-323);

    for (char other : {'4', '3', '\0'}) {
        session.header.byteOrder = other;
        EXPECT_EQ(cmx::readFileF64(session, big), 1.0);
    }
    const uint8_t sixteen[2] = {0x12, 0x34};
    session.header.byteOrder = '2';
    EXPECT_EQ(cmx::readFileI16(session, sixteen), 0x3412);
    session.header.byteOrder = '4';
    EXPECT_EQ(cmx::readFileI16(session, sixteen), 0x1234);
}

// The view covers 3 bytes of a 4-byte array, so the limit is the length passed in and not the end
// of the memory. i16(1) takes bytes 1 and 2 and gives 0x0302, while holds(2, 2) would end at 4 and
// is refused. A negative length makes a view that holds nothing.
TEST(FileFields, ReaderAnswersZeroOutsideItsView) {
    cmx::CmxSession session;
    cmx::resetSession(session);
    session.header.byteOrder = '2';
    const uint8_t bytes[4] = {1, 2, 3, 4};
    cmx::FieldReader reader(session, bytes, 3);
    EXPECT_EQ(reader.i16(1), 0x0302);
    EXPECT_EQ(reader.i16(2), 0);  // would need byte 3
    EXPECT_EQ(reader.i32(0), 0);
    EXPECT_EQ(reader.u8(-1), 0);
    EXPECT_FALSE(reader.holds(2, 2));
    EXPECT_FALSE(cmx::FieldReader(session, bytes, -2).holds(0, 1));
}

TEST(Header, ByteOrderThreeTakesTheContainerLittleEndian) {
    // '3' passes the header test: header, index and chunk sizes little-endian.
    CmxWriter w(Layout::Tagged, ByteOrder::Little);
    // Field values read through readFileF64 and readFileI16 are big-endian under '3', so this
    // character gives the container and the field values different byte orders.
    w.setByteOrderChar('3');
    w.addPage(w.bytes().u16(4).u16(2));  // code 2, size 4
    w.addPage(w.bytes().u16(4).u16(2));
    EXPECT_EQ(pageCountOf(w.build()), 2);
}

TEST(Header, SignatureAndVersionAreChecked) {
    struct Case {
        const char* what;
        std::string signature, form;
        char major;
        int32_t result;
    };
    // The first three rows each alter one property of an acceptable header and expect -9. The last
    // two show that both '1' and '2' pass as the major version.
    const Case cases[] = {
        {"lower-case riff", "riff", "CMX1", '1', -9}, {"other form type", "RIFF", "CMX2", '1', -9},
        {"major version 3", "RIFF", "CMX1", '3', -9}, {"fixed layout", "RIFF", "CMX1", '1', 1},
        {"tagged layout", "RIFF", "CMX1", '2', 1},
    };
    for (const Case& c : cases) {
        CmxWriter w(Layout::Fixed, ByteOrder::Little);
        w.setSignature(c.signature);
        w.setFormType(c.form);
        w.setMajorVersionChar(c.major);
        w.addPage(w.instruction(2, w.bytes()));
        InfoOutcome outcome = runInfo(w.build());
        EXPECT_EQ(outcome.result, c.result) << c.what;
    }
    // These 12 bytes carry a correct signature and form type and then stop, so the answer is the
    // short-read code -7 and not the -9 of a wrong signature.
    std::vector<uint8_t> tiny = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'C', 'M', 'X', '1'};
    EXPECT_EQ(runInfo(tiny).result, -7);
}

// The scale is the file's factor times the points in one unit. Units 0 and 1 both count 72 points,
// so a factor of 0.001 gives 0.072 and a factor of 1.0 gives 72.
TEST(Header, UnitConversionGivesPointsPerFileUnit) {
    struct Case {
        uint16_t unit;
        double factor, scale;
    };
    for (const Case& c : {Case{35, 0.000001, 0.0028346456692913}, Case{0, 0.001, 0.072}, Case{1, 1.0, 72.0}}) {
        // The header values must decode to the same scale whichever byte order they were stored
        // in.
        for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
            CmxWriter w(Layout::Tagged, order, c.unit, c.factor);
            w.addPage(w.instruction(2, w.bytes()));
            double scale = 0;
            onePass(w.build(), true, [&](const cmx::CmxSession& s) { scale = s.header.coordScale; });
            EXPECT_NEAR(scale, c.scale, 1e-15) << "unit " << c.unit;
        }
    }
}

TEST(Header, BigEndianIndexOffsetAndEntries) {
    CmxWriter w(Layout::Fixed, ByteOrder::Big);
    uint32_t colours = w.addTable(21, "rclr", w.bytes().u16(0));
    uint32_t outlines = w.addTable(15, "rotl", w.bytes().u16(0));
    uint32_t expectedIndex = w.indexChunkOffset();
    std::vector<uint8_t> file = w.build();
    onePass(file, true, [&](const cmx::CmxSession& s) {
        EXPECT_EQ(s.header.indexOffset, expectedIndex);
        // An ASSERT returns from the enclosing function, here the lambda, so a wrong count skips
        // the entry lookups below while onePass still releases the session and closes the file.
        ASSERT_EQ(s.indexCount, 2);
        // Entries are expected in the order the tables were added, each with the offset that
        // addTable returned.
        EXPECT_EQ(cmx::indexEntryType(s, 0), 21);
        EXPECT_EQ(cmx::indexEntryOffset(s, 0), colours);
        EXPECT_EQ(cmx::indexEntryType(s, 1), 15);
        EXPECT_EQ(cmx::indexEntryOffset(s, 1), outlines);
    });
}

TEST(ChunkWalk, OddChunkSizesReadTheirPadByte) {
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    uint32_t first = w.addPage(w.bytes().zeros(11));  // stored size 11, 12 bytes with the pad
    w.addPage(w.instruction(2, w.bytes()));
    std::vector<uint8_t> file = w.build();
    int32_t size = 0, left = 0;
    cmx::CmxSession session;
    cmx::resetSession(session);
    int32_t handle = kernelOpenMemory(file.data(), uint32_t(file.size()));
    // readChunk is called here without runPass, so the test itself supplies the file handle and
    // moves it to the start of the chunk.
    session.chunk.fileHandle = handle;
    kernelSeek(handle, int32_t(first), KERNEL_SEEK_SET);
    ASSERT_EQ(cmx::readChunk(session.chunk, '2'), 1);
    size = session.chunk.chunkSize;
    // Seeking by 0 from the current position moves nothing and returns where readChunk left the
    // file.
    left = kernelSeek(handle, 0, KERNEL_SEEK_CUR);
    cmx::releaseSession(session);
    kernelCloseFile(handle);
    EXPECT_EQ(size, 12);
    // The position must lie past the pad byte as well. Stopping after 11 bytes would make the next
    // chunk header start one byte early, and the second page counted below would be missed.
    EXPECT_EQ(left, int32_t(first + CmxWriter::kChunkHeaderSize + 12));
    EXPECT_EQ(pageCountOf(file), 2);
}

// The walk stops when it reaches the last chunk, so a page placed there is not counted, yet the
// result is still 1.
TEST(ChunkWalk, TheLastChunkIsNeverLookedAt) {
    // An index written by hand before the page, so that the page is the
    // file's last chunk.
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    uint32_t index = w.addChunk("ixmr", w.bytes().u16(1).u16(0x18).u16(0));
    w.addPage(w.instruction(2, w.bytes()));
    // The header must point at the handwritten index, because the index is found through that
    // offset and not by the walk.
    w.setIndexOffset(index);
    w.setTrailingChunk(false);
    InfoOutcome outcome = runInfo(w.build());
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.fileInfo.i32(CMX_FI_PAGES), 0);
    EXPECT_EQ(outcome.fileInfo.i32(CMX_FI_PAGE), 0);
    EXPECT_EQ(outcome.request.i32(CMX_INFO_PAGE), 0);

    // An unknown id as the last chunk is never examined either.
    CmxWriter v(Layout::Fixed, ByteOrder::Little);
    v.addPage(v.instruction(2, v.bytes()));
    v.setTrailingChunk(false);
    std::vector<uint8_t> file = v.build();
    // Only the four id bytes change, so the header's offset still leads to the index contents. The
    // same kind of unknown id fails with -9 when another chunk follows it.
    std::memcpy(file.data() + v.indexChunkOffset(), "zzzz", 4);  // the index chunk, last
    EXPECT_EQ(pageCountOf(file), 1);
}

TEST(ChunkWalk, StrayBytesAfterTheLastChunk) {
    for (size_t stray = 0; stray <= 8; ++stray) {
        CmxWriter w(Layout::Tagged, ByteOrder::Little);
        w.addPage(w.instruction(2, w.bytes()));
        w.setStrayBytes(stray);
        // With 5 to 7 bytes the last chunk is examined and the next read is
        // short; 8 zero bytes make one more (empty, last) chunk.
        int32_t expected = (stray <= 4 || stray == 8) ? 1 : -7;
        EXPECT_EQ(runInfo(w.build()).result, expected) << stray << " stray bytes";
    }
}

// Ids are compared exactly: "PAGE" differs from a valid id only in case and "pag " only in its
// last character. The writer puts the index chunk after the added one, so the bad id is not last
// and does get examined.
TEST(ChunkWalk, UnknownChunkIdFailsTheScan) {
    for (const char* id : {"PAGE", "junk", "pag "}) {
        CmxWriter w(Layout::Fixed, ByteOrder::Little);
        w.addPage(w.instruction(2, w.bytes()));
        w.addChunk(id, w.bytes().zeros(4));
        InfoOutcome outcome = runInfo(w.build());
        EXPECT_EQ(outcome.result, -9) << id;
        EXPECT_EQ(outcome.fileInfo.i32(CMX_FI_FORMAT), 0) << "FileInfo stays untouched";
    }
}

TEST(ChunkWalk, HostileSizesNeverReachAnAllocation) {
    struct Case {
        // The size field's raw 32 bits, judged as a signed number: 0xFFFFFFFE is -2 and gives -9,
        // while 0x7FFFFFFF stays positive, runs past the end and gives -7.
        uint32_t stored;
        int32_t result;
    };
    // Negative sizes are impossible; sizes past the end of the file are a
    // short read, found before any block is asked for.
    for (Case c : {Case{0x7FFFFFFF, -7}, Case{0xFFFFFFFE, -9}, Case{0x80000000, -9}, Case{100000, -7}}) {
        for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
            CmxWriter w(Layout::Fixed, order);
            uint32_t page = w.addPage(w.instruction(2, w.bytes()));
            std::vector<uint8_t> file = w.build();
            uint8_t* size = file.data() + page + CmxWriter::kChunkSizeField;
            for (int i = 0; i < 4; ++i) {
                // Writes the size byte by byte in the file's own order. For 100000, or 0x000186A0,
                // little-endian stores A0 86 01 00 and big-endian 00 01 86 A0.
                size[i] = uint8_t(c.stored >> (order == ByteOrder::Little ? 8 * i : 8 * (3 - i)));
            }
            int32_t before = kernelLiveBlocks();
            EXPECT_EQ(runInfo(file).result, c.result) << std::hex << c.stored;
            // Both kinds of rejection must leave no block allocated.
            EXPECT_EQ(kernelLiveBlocks(), before);
        }
    }
}

// The assertion on the header's offset field comes first because the count is patched relative to
// indexChunkOffset; if the two disagreed, the patch would land outside the index that the pass
// reads.
TEST(MasterIndex, RunningPastTheEndIsAShortRead) {
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    w.addPage(w.instruction(2, w.bytes()));
    std::vector<uint8_t> file = w.build();
    // Claim 5000 entries in the index chunk's count field.
    ASSERT_EQ(cmx::loadLe32(file.data() + CmxWriter::kIndexOffsetField), w.indexChunkOffset());
    cmx::storeLe16(file.data() + w.indexChunkOffset() + CmxWriter::kIndexCountField, 5000);
    EXPECT_EQ(runInfo(file).result, -7);

    // An index offset beyond every file.
    cmx::storeLe32(file.data() + CmxWriter::kIndexOffsetField, 0xFFFFFFF0u);
    EXPECT_EQ(runInfo(file).result, -7);
}

TEST(MasterIndex, EmptyIndexIsFine) {
    CmxWriter w(Layout::Tagged, ByteOrder::Big);
    w.addPage(w.instruction(2, w.bytes()));
    // Starting from -1 ensures that the 0 expected below was copied from the session and is not
    // the variable's own initial value.
    int32_t count = -1;
    EXPECT_EQ(onePass(w.build(), true, [&](const cmx::CmxSession& s) { count = s.indexCount; }), 1);
    EXPECT_EQ(count, 0);
}
