// SPDX-License-Identifier: MIT
// Each instruction handler and table parser on its own, given its data in a
// block of exactly the size it is told, so that a read past that size shows
// even where the interpreter would hand it bytes of the next instruction.
// Input: byte 0 the instruction code or table type, byte 1 the layout and
// byte order (an index into allFormats()), bytes 2-3 a reference for a table
// parser, then the data. References resolve through the rich file's tables;
// objects go into a host handle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "module/interpreter/interpreter.h"
#include "fuzz/fuzz_host.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "module/shapes/layers.h"
#include "module/shapes/polycurve.h"
#include "module/shapes/rect_ellipse.h"
#include "support/hardening_files.h"
#include "support/tables_session.h"
#include "module/tables/colour.h"
#include "module/tables/font.h"
#include "module/tables/outline.h"
#include "module/text/characters.h"
#include "module/images/images.h"
#include "module/text/text_state.h"

using namespace cmxfuzz;

namespace {

using Handler = int32_t (*)(cmx::CmxSession&, const uint8_t*, int32_t);
using Parser = int32_t (*)(cmx::CmxSession&, const uint8_t*, int32_t, int32_t);

struct Instruction {
    uint8_t code;
    Handler handler;
};

constexpr Instruction kInstructions[] = {
    {9, cmx::handleCode9},       {11, cmx::handleLayer},          {20, cmx::handleCode20},
    {65, cmx::handleCharacters}, {66, cmx::handleEllipse},        {67, cmx::handlePolyCurve},
    {68, cmx::handleRectangle},  {69, cmx::handleImagePlacement}, {72, cmx::handleTextMatrix},
    {85, cmx::handleCharStyle},  {98, cmx::handleTextScale},      {219, cmx::handleGroup},
};

struct Table {
    uint8_t type;
    Parser parser;
};

constexpr Table kTables[] = {
    {7, cmx::parseFontTable}, {15, cmx::parseOutlineTable}, {16, cmx::parseLineStyleTable},
    {19, cmx::parsePenTable}, {21, cmx::parseColourTable},
};

constexpr uint8_t kImageList = 111;

const std::vector<uint8_t>& richFileOf(size_t format) {
    static const std::vector<std::vector<uint8_t>> files = [] {
        std::vector<std::vector<uint8_t>> out;
        for (const cmxtest::Format& f : cmxtest::allFormats()) out.push_back(cmxtest::richFile(f.layout, f.order));
        return out;
    }();
    return files[format % files.size()];
}

Record<CMX_VECTOR_HANDLE_SIZE> handle;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 4 || size > 65536) return -1;
    const uint8_t selector = input[0];
    const int32_t reference = int32_t(input[2] | (input[3] << 8));
    const int32_t dataSize = int32_t(size - 4);
    int32_t before = kernelLiveBlocks();
    {
        cmxtest::TableSession tables(richFileOf(input[1]));
        cmx::CmxSession& session = tables.session();
        session.header.coordScale = 1.0;
        handle.clear();
        if (vectorInit(handle.bytes) != 1) fail("vectorInit", 0, 0);
        session.vector = handle.bytes;

        // The data alone in a block of its exact size.
        uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(dataSize)));
        if (dataSize > 0) std::memcpy(data, input + 4, size_t(dataSize));

        bool called = false;
        for (const Instruction& i : kInstructions) {
            if (i.code == selector) {
                int32_t r = i.handler(session, data, dataSize);
                if (r > 2) fail("handler", selector, r);
                called = true;
            }
        }
        for (const Table& t : kTables) {
            if (t.type == selector) {
                int32_t r = t.parser(session, data, dataSize, reference);
                if (r > 2) fail("table parser", selector, r);
                called = true;
            }
        }
        if (!called) {
            // Any answer will do: what counts is that nothing reads outside or leaks.
            int32_t distance = 0;
            if (selector == kImageList) {
                (void)cmx::readEmbeddedImage(session, data, dataSize, distance);
            } else {
                (void)cmx::readJumpDistance(session, data, dataSize, distance);
            }
        }
        std::free(data);
        vectorFree(handle.bytes);
    }
    expectLiveBlocks("handler", before);
    return 0;
}
