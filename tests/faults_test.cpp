// SPDX-License-Identifier: MIT
// What a refused drawing says and where: the module's record of its last
// fault (fltLastFault), the sentence and byte cmxdraw makes of it, and the
// line cmxtool prints, for files cut short at several places, corrupt in
// several ways, and inputs that are no CMX file at all.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cmxfilter/cmxdraw.h>
#include <cmxfilter/cmxfilter.h>
#include "support/cmx_writer.h"
#include "support/host.h"
#include "support/process.h"

namespace {

using namespace cmxtest;

std::vector<uint8_t> cut(const std::vector<uint8_t>& bytes, size_t size) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(size));
}

// A rectangle of the fixed layout filled with colour `colour` (0 is no
// reference at all: an impossible value).
Bytes filledRectangle(const CmxWriter& w, uint16_t colour) {
    Bytes rect = w.bytes();
    rect.u8(1).u16(1).u16(colour).u16(0).i16(10).i16(10).i16(5).i16(5).zeros(3);
    return w.instruction(68, rect);
}

Bytes layer(const CmxWriter& w) { return w.instruction(11, w.bytes().zeros(20)); }

// Where the chunks of a drawing stand, for the rows' expectations.
struct Laid {
    std::vector<uint8_t> bytes;
    uint32_t index = 0;        // the master index chunk
    uint32_t pages[2] = {};    // the two page chunks
    uint32_t trailer = 0;      // the chunk after the pages
    uint32_t between = 0;      // a chunk between the pages, when one was added
    uint32_t instruction = 0;  // the second instruction of page 1
};

// Two pages of a layer and a filled rectangle each, the master index first
// (so that a cut after it meets the pages), then a chunk after the pages.
// `colour` is the first page's fill reference; `between` adds chunks
// between the pages.
Laid twoPages(uint16_t colour = 1, const std::function<void(CmxWriter&, Laid&)>& between = {}) {
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    Laid laid;
    laid.index = w.nextOffset();
    Bytes index = w.bytes();
    index.u16(1).u16(0x18).u16(0);
    w.addChunk("ixmr", index);
    w.setIndexOffset(laid.index);
    Bytes first = w.bytes();
    first.append(layer(w));
    laid.pages[0] = w.addPage(first.append(filledRectangle(w, colour)));
    laid.instruction = laid.pages[0] + CmxWriter::kChunkHeaderSize + uint32_t(layer(w).size());
    if (between) between(w, laid);
    Bytes second = w.bytes();
    second.append(layer(w));
    laid.pages[1] = w.addPage(second.append(filledRectangle(w, 1)));
    laid.trailer = w.addChunk("DISP", w.bytes().zeros(40));
    laid.bytes = w.build();
    return laid;
}

// One refused input, as each layer tells it.
struct Row {
    std::string name;
    std::vector<uint8_t> bytes;
    // fltLastFault after fltInfo of page 1
    int32_t result;
    int32_t kind;
    int32_t part;
    int64_t offset;
    int64_t wanted;
    int32_t code;
    int64_t instruction;
    // cmxdraw: the open's record, or (an open that succeeds) the call that
    // needs the page; offset -1 there, as the handle keeps a sentence only
    int status;
    int64_t errorOffset;
    std::string message;
    bool opens = false;
    int page = 1;  // the page asked for
};

std::vector<Row> rows() {
    std::vector<Row> rows;
    const Laid good = twoPages();
    const int64_t size = int64_t(good.bytes.size());
    const std::string whole = std::to_string(size);
    const auto at = [](int64_t n) { return std::to_string(n); };

    // Cut short: the file is shorter than its RIFF header says.
    rows.push_back({"cut in the header", cut(good.bytes, 100), CMX_ERR_SHORT_READ, CMX_FAULT_SHORT_READ,
                    CMX_PART_HEADER, 20, 180, 0, -1, CMXDRAW_ESHORT, 100, "cut short at byte 100 of " + whole});
    rows.push_back({"cut in the signature", cut(good.bytes, 15), CMX_ERR_SHORT_READ, CMX_FAULT_SHORT_READ,
                    CMX_PART_SIGNATURE, 0, 20, 0, -1, CMXDRAW_ESHORT, 15, "cut short at byte 15 of " + whole});
    rows.push_back({"cut in the index", cut(good.bytes, good.index + 13), CMX_ERR_SHORT_READ, CMX_FAULT_SHORT_READ,
                    CMX_PART_INDEX, good.index, 14, 0, -1, CMXDRAW_ESHORT, good.index + 13,
                    "cut short at byte " + at(good.index + 13) + " of " + whole + " (the master index at byte " +
                        at(good.index) + " runs past the end)"});
    rows.push_back({"cut in a chunk's header", cut(good.bytes, good.pages[1] + 6), CMX_ERR_SHORT_READ,
                    CMX_FAULT_SHORT_READ, CMX_PART_CHUNK, good.pages[1], 8, 0, -1, CMXDRAW_ESHORT, good.pages[1] + 6,
                    "cut short at byte " + at(good.pages[1] + 6) + " of " + whole + " (the \"page\" chunk at byte " +
                        at(good.pages[1]) + " runs past the end)"});
    const int64_t pageSize = int64_t(good.pages[1] - good.pages[0]);
    rows.push_back({"cut in the first page", cut(good.bytes, good.pages[0] + 20), CMX_ERR_SHORT_READ,
                    CMX_FAULT_SHORT_READ, CMX_PART_CHUNK, good.pages[0], pageSize, 0, -1, CMXDRAW_ESHORT,
                    good.pages[0] + 20,
                    "cut short at byte " + at(good.pages[0] + 20) + " of " + whole + " (the \"page\" chunk at byte " +
                        at(good.pages[0]) + " runs past the end)"});
    rows.push_back({"cut in a chunk after the pages", cut(good.bytes, good.trailer + 30), CMX_ERR_SHORT_READ,
                    CMX_FAULT_SHORT_READ, CMX_PART_CHUNK, good.trailer, 48, 0, -1, CMXDRAW_ESHORT, good.trailer + 30,
                    "cut short at byte " + at(good.trailer + 30) + " of " + whole + " (the \"DISP\" chunk at byte " +
                        at(good.trailer) + " runs past the end)"});

    // Corrupt: whole files with a value the module refuses.
    Laid unknown = twoPages(1, [](CmxWriter& w, Laid& laid) { laid.between = w.addChunk("abcd", w.bytes().zeros(6)); });
    rows.push_back({"an unknown chunk id", unknown.bytes, CMX_ERR_FORMAT, CMX_FAULT_CHUNK_ID, CMX_PART_CHUNK,
                    unknown.between, 0, 0, -1, CMXDRAW_ECORRUPT, unknown.between,
                    "corrupt chunk at byte " + at(unknown.between) + ": \"abcd\" is not a CMX chunk id"});
    Laid overlong = twoPages();
    // The second page's size runs past the end of a file that is whole.
    const uint32_t sizeField = overlong.pages[1] + CmxWriter::kChunkSizeField;
    overlong.bytes[sizeField + 3] = 0x10;
    rows.push_back({"a chunk's size past the end of a whole file", overlong.bytes, CMX_ERR_SHORT_READ,
                    CMX_FAULT_SHORT_READ, CMX_PART_CHUNK, overlong.pages[1], 8 + pageSize - 8 + 0x10000000, 0, -1,
                    CMXDRAW_ECORRUPT, overlong.pages[1],
                    "corrupt \"page\" chunk at byte " + at(overlong.pages[1]) + ": it runs past the end of the file (" +
                        whole + " bytes)"});
    Laid negative = twoPages();
    negative.bytes[negative.pages[1] + CmxWriter::kChunkSizeField + 3] = 0x80;
    rows.push_back({"a negative chunk size", negative.bytes, CMX_ERR_FORMAT, CMX_FAULT_VALUE, CMX_PART_CHUNK,
                    negative.pages[1], 0, 0, -1, CMXDRAW_ECORRUPT, negative.pages[1],
                    "corrupt \"page\" chunk at byte " + at(negative.pages[1]) + ": its size is impossible"});
    Laid noColour = twoPages(0);
    rows.push_back({"an instruction with colour reference 0", noColour.bytes, CMX_ERR_FORMAT, CMX_FAULT_VALUE,
                    CMX_PART_INSTRUCTION, noColour.instruction, 0, 68, noColour.instruction, CMXDRAW_ECORRUPT, -1,
                    "corrupt instruction at byte " + at(noColour.instruction) + " (code 68)", true});
    // A poly-curve of -5 points, its page whole.
    Laid minus = twoPages(1, [](CmxWriter& w, Laid& laid) {
        Bytes curve = w.bytes();
        curve.u8(0).i16(-5).u8(0);
        laid.between = w.addPage(w.bytes().append(w.instruction(67, curve)));
    });
    const int64_t curveAt = minus.between + CmxWriter::kChunkHeaderSize;
    rows.push_back({"a poly-curve of a negative count on page 2", minus.bytes, CMX_ERR_FORMAT, CMX_FAULT_VALUE,
                    CMX_PART_INSTRUCTION, curveAt, 0, 67, curveAt, CMXDRAW_ECORRUPT, -1,
                    "corrupt instruction at byte " + std::to_string(curveAt) + " (code 67)", true, 2});
    CmxWriter far(Layout::Fixed, ByteOrder::Little);
    far.addIndexEntry(21, 0x00F00000);
    const uint32_t farPage = far.addPage(far.bytes().append(layer(far)).append(filledRectangle(far, 1)));
    const std::vector<uint8_t> farBytes = far.build();
    const int64_t farInstruction = farPage + CmxWriter::kChunkHeaderSize + int64_t(layer(far).size());
    rows.push_back({"a colour table placed past the end", farBytes, CMX_ERR_SHORT_READ, CMX_FAULT_SHORT_READ,
                    CMX_PART_TABLE, 0x00F00000, 8, 21, farInstruction, CMXDRAW_ECORRUPT, -1,
                    "corrupt data: the colour table is placed at byte 15728640, past the end of the file (" +
                        std::to_string(farBytes.size()) + " bytes), for the instruction at byte " + at(farInstruction),
                    true});
    CmxWriter three(Layout::Fixed, ByteOrder::Little);
    three.setMajorVersionChar('3');
    three.addPage(three.bytes().append(layer(three)));
    rows.push_back({"major version 3", three.build(), CMX_ERR_FORMAT, CMX_FAULT_VERSION, CMX_PART_HEADER, 74, 0, 0, -1,
                    CMXDRAW_EFORMAT, 74,
                    "a CMX file of major version '3' at byte 74, which this reader does not read (it reads 1 and 2)"});

    // Not CMX at all, whatever the length.
    CmxWriter wave(Layout::Fixed, ByteOrder::Little);
    wave.setFormType("WAVE");
    rows.push_back({"a RIFF file of another form", wave.build(), CMX_ERR_FORMAT, CMX_FAULT_FORM, CMX_PART_SIGNATURE, 8,
                    0, 0, -1, CMXDRAW_ENOTCMX, 8, "not a CMX file: a RIFF file of form WAVE, not CMX1"});
    const uint8_t pngStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H',  'D',  'R',
                                0,    0,   0,   1,   0,    0,    0,    1,    8, 6, 0, 0,  0,   0x1F, 0x15, 0xC4};
    rows.push_back({"a PNG", std::vector<uint8_t>(std::begin(pngStart), std::end(pngStart)), CMX_ERR_FORMAT,
                    CMX_FAULT_SIGNATURE, CMX_PART_SIGNATURE, 0, 0, 0, -1, CMXDRAW_ENOTCMX, 0,
                    "not a CMX file: not a RIFF file"});
    rows.push_back({"a line of text",
                    {'h', 'i', '\n'},
                    CMX_ERR_SHORT_READ,
                    CMX_FAULT_SHORT_READ,
                    CMX_PART_SIGNATURE,
                    0,
                    20,
                    0,
                    -1,
                    CMXDRAW_ENOTCMX,
                    0,
                    "not a CMX file: not a RIFF file"});
    rows.push_back({"a short WAV header",
                    {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm'},
                    CMX_ERR_SHORT_READ,
                    CMX_FAULT_SHORT_READ,
                    CMX_PART_SIGNATURE,
                    0,
                    20,
                    0,
                    -1,
                    CMXDRAW_ENOTCMX,
                    8,
                    "not a CMX file: a RIFF file of form WAVE, not CMX1"});
    rows.push_back({"empty",
                    {},
                    CMX_ERR_SHORT_READ,
                    CMX_FAULT_SHORT_READ,
                    CMX_PART_SIGNATURE,
                    0,
                    20,
                    0,
                    -1,
                    CMXDRAW_ENOTCMX,
                    0,
                    "not a CMX file: the file is empty"});
    return rows;
}

CmxFault lastFault() {
    CmxFault fault;
    std::memset(&fault, 0xAB, sizeof fault);
    fault.size = sizeof fault;
    EXPECT_EQ(fltLastFault(&fault), CMX_DONE);
    return fault;
}

// The module's result code as cmxtool appends it to a sentence.
int32_t resultShown(int status) {
    if (status == CMXDRAW_ENOTCMX || status == CMXDRAW_ECORRUPT) return CMX_ERR_FORMAT;
    return status;
}

TEST(Faults, EachRefusedInputIsToldWhatAndWhereByTheModuleCmxdrawAndCmxtool) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // The module: fltInfo's result is unchanged, its record tells more.
        InfoCall call;
        call.page = row.page;
        InfoOutcome info = runInfo(row.bytes, call);
        EXPECT_EQ(info.result, row.result);
        CmxFault f = lastFault();
        EXPECT_EQ(f.result, row.result);
        EXPECT_EQ(f.kind, row.kind);
        EXPECT_EQ(f.part, row.part);
        EXPECT_EQ(f.offset, row.offset);
        EXPECT_EQ(f.wanted, row.wanted);
        EXPECT_EQ(f.code, row.code);
        EXPECT_EQ(f.instruction, row.instruction);
        EXPECT_EQ(f.fileSize, int64_t(row.bytes.size()));

        // cmxdraw, from memory and from a file.
        const std::string path = writeTempFile(row.bytes, "refused.cmx");
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(fromFile ? "from a file" : "from memory");
            cmxdraw_error error = CMXDRAW_INIT(cmxdraw_error);
            cmxdraw_handle* h = nullptr;
            int status = fromFile ? cmxdraw_open_file(path.c_str(), &h, &error)
                                  : cmxdraw_open_memory(row.bytes.data(), row.bytes.size(), &h, &error);
            if (row.opens) {
                // The pages are counted; the page fails where it is needed.
                ASSERT_EQ(status, CMXDRAW_OK);
                cmxdraw_options options = CMXDRAW_INIT(cmxdraw_options);
                options.page = row.page;
                cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
                EXPECT_EQ(cmxdraw_get_picture_size(h, &options, &size), row.status);
                EXPECT_EQ(std::string(cmxdraw_get_error_message(h)), row.message);
                cmxdraw_close(h);
            } else {
                EXPECT_EQ(status, row.status);
                EXPECT_EQ(h, nullptr);
                EXPECT_EQ(error.status, row.status);
                EXPECT_EQ(error.offset, row.errorOffset);
                EXPECT_EQ(std::string(error.message), row.message);
                EXPECT_EQ(error.file_size, int64_t(row.bytes.size()));
            }
        }

        // cmxtool, from the file and from standard input.
        const std::string page = std::to_string(row.page);
        ProgramOutcome named =
            runProgram({{CMXTOOL_PATH, "info", "--page", page, path}, {}, std::nullopt, "/dev/null"});
        EXPECT_EQ(named.status, 1);
        const std::string tail = ": " + row.message + " (result " + std::to_string(resultShown(row.status)) + ")\n";
        EXPECT_EQ(named.err, "cmxtool: " + path + tail);
        ProgramOutcome piped = runProgram({{CMXTOOL_PATH, "info", "--page", page, "-"}, {}, std::nullopt, path});
        EXPECT_EQ(piped.err, "cmxtool: standard input" + tail);
    }
}

// A module built before fltLastFault tells result codes only: the sentences
// then come from the file's first bytes, its RIFF size and the result.
TEST(Faults, AModuleWithoutTheRecordGetsTheSentencesOfItsResults) {
    const Laid good = twoPages();
    const std::string whole = std::to_string(good.bytes.size());
    Laid unknown = twoPages(1, [](CmxWriter& w, Laid& laid) { laid.between = w.addChunk("abcd", w.bytes().zeros(6)); });
    Laid noColour = twoPages(0);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"cut in the first page", cut(good.bytes, good.pages[0] + 20),
         "cut short at byte " + std::to_string(good.pages[0] + 20) + " of " + whole + " (result -7)"},
        {"an unknown chunk id", unknown.bytes, "corrupt data: the module refused a value in the file (result -9)"},
        {"an instruction with colour reference 0", noColour.bytes,
         "corrupt data: the module refused a value in the file (result -9)"},
        {"a line of text", {'h', 'i', '\n'}, "not a CMX file: not a RIFF file (result -9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeTempFile(c.bytes, "older.cmx");
        ProgramOutcome run =
            runProgram({{CMXTOOL_PATH, "--module", CMX_OLDER_MODULE, "info", path}, {}, std::nullopt, "/dev/null"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "cmxtool: " + path + ": " + c.message + "\n");
    }
}

TEST(Faults, TheRecordIsTheCallingThreadsAndEachCallStartsItAfresh) {
    const std::vector<uint8_t> wave = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
                                       0,   0,   0,   0,   0,  0, 0, 0, 0,   0,   0,   0};
    EXPECT_EQ(runInfo(wave).result, CMX_ERR_FORMAT);
    EXPECT_EQ(lastFault().kind, CMX_FAULT_FORM);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lastFault().value), 4), "WAVE");
    // Another thread has a record of its own, telling no fault.
    CmxFault other{};
    std::thread([&] { other = lastFault(); }).join();
    EXPECT_EQ(other.kind, CMX_FAULT_NONE);
    EXPECT_EQ(other.result, CMX_DONE);
    EXPECT_EQ(other.offset, -1);
    // Asking leaves the record as it is; fltVersion does too.
    (void)fltVersion();
    EXPECT_EQ(lastFault().kind, CMX_FAULT_FORM);
    // Every other entry point starts it afresh.
    EXPECT_EQ(fltSave(nullptr), CMX_ERR_SAVE);
    EXPECT_EQ(lastFault().kind, CMX_FAULT_SAVE);
    EXPECT_EQ(lastFault().result, CMX_ERR_SAVE);
    EXPECT_EQ(fltFreeData(nullptr, CMX_FREE_RELEASE), CMX_DONE);
    EXPECT_EQ(lastFault().kind, CMX_FAULT_NONE);
    EXPECT_EQ(fltInfo(nullptr), CMX_ERR_FORMAT);
    EXPECT_EQ(lastFault().kind, CMX_FAULT_REQUEST);
    EXPECT_EQ(lastFault().offset, -1);
    // A good file leaves no fault, whatever an earlier call met.
    CmxWriter w(Layout::Tagged, ByteOrder::Big);
    w.addPage(w.bytes().append(w.instruction(2, w.bytes())));
    EXPECT_EQ(runInfo(w.build()).result, CMX_DONE);
    CmxFault none = lastFault();
    EXPECT_EQ(none.kind, CMX_FAULT_NONE);
    EXPECT_EQ(none.result, CMX_DONE);
    EXPECT_EQ(none.part, CMX_PART_NONE);
    EXPECT_EQ(none.offset, -1);
}

TEST(Faults, ARecordOfAnotherSizeIsNeverWritten) {
    CmxFault fault;
    std::memset(&fault, 0x5A, sizeof fault);
    for (uint32_t size : {0u, uint32_t(sizeof fault) - 4, uint32_t(sizeof fault) + 8}) {
        fault.size = size;
        EXPECT_EQ(fltLastFault(&fault), CMX_ERR_FORMAT) << size;
        EXPECT_EQ(fault.result, int32_t(0x5A5A5A5A)) << size;
    }
    EXPECT_EQ(fltLastFault(nullptr), CMX_ERR_FORMAT);
}

}  // namespace
