// SPDX-License-Identifier: MIT
#include "module/interpreter/interpreter.h"

#include <algorithm>
#include <array>

#include "module/container/clamp.h"
#include "module/container/fault.h"
#include "module/container/fields.h"
#include "module/interpreter/pass.h"
#include "module/container/result.h"
#include <cmxfilter/ombkernel.h>
#include "module/shapes/layers.h"
#include "module/shapes/polycurve.h"
#include "module/shapes/rect_ellipse.h"
#include "module/text/characters.h"
#include "module/images/images.h"
#include "module/text/text_state.h"

namespace cmx {

namespace {

constexpr int kInstructionHeader = 4;
constexpr int64_t kLargestInstruction = 32767;
constexpr int kHighestCode = 219;

constexpr int16_t kCodeLayer = 11;
// Instruction 20 (handleCode20), whose record the module does not use.
constexpr int16_t kCodeUnusedRecord = 20;
constexpr int16_t kCodeEllipse = 66;

// Codes that are recognised but have no effect: they answer 1.
constexpr size_t kRecognisedCodes[] = {2, 17, 70, 88, 89, 90, 91, 92, 93, 94, 95, 99, 101, 102, 103, 104};
int32_t handleRecognised(CmxSession&, const uint8_t*, int32_t) { return kDone; }

using DispatchTable = std::array<InstructionHandler, kHighestCode + 1>;

constexpr DispatchTable makeDispatchTable() {
    DispatchTable table{};
    table[9] = handleCode9;
    table[11] = handleLayer;
    table[20] = handleCode20;
    table[65] = handleCharacters;
    table[66] = handleEllipse;
    table[67] = handlePolyCurve;
    table[68] = handleRectangle;
    table[69] = handleImagePlacement;
    table[72] = handleTextMatrix;
    table[85] = handleCharStyle;
    table[98] = handleTextScale;
    table[219] = handleGroup;
    for (size_t code : kRecognisedCodes) table[code] = handleRecognised;
    return table;
}

constexpr DispatchTable kDispatch = makeDispatchTable();

InstructionHandler handlerFor(int32_t code) {
    if (code < 0 || code > kHighestCode) return nullptr;
    return kDispatch[size_t(code)];
}

// Whether a handler's result stops the page, by the instruction's code:
// instructions 20 and 66 go on after an answer of 0, every other one stops.
bool stopsPage(int32_t code, int32_t result) {
    if (code == kCodeUnusedRecord || code == kCodeEllipse) return result < 0;
    return result < 1;
}

// The distance a jump to file offset `target` moves the walk, from the
// current file position (the end of the page chunk) and the jump's data size.
int32_t jumpDistance(int32_t target, int32_t size, int32_t position) {
    return clampToInt32(int64_t(target) - size - position);
}

// A page ended by the instruction at `p` with `result`: what a callee noted
// during the instruction, with this very result, stands (a table's short
// read), told as met while handling the instruction; otherwise the
// instruction itself is what was refused.
int32_t instructionFault(const ChunkReader& chunk, int64_t p, int32_t code, uint32_t serialBefore, int32_t result) {
    const int64_t offset = int64_t(chunk.dataOffset) + p;
    Fault& fault = lastFault();
    if (faultSerial() == serialBefore || fault.result != result) {
        noteFault(result, faultKindOf(result), CMX_PART_INSTRUCTION, offset, chunk.fileHandle);
        lastFault().code = code;
    }
    lastFault().instruction = offset;
    return result;
}

}  // namespace

int32_t handleCode9(CmxSession& session, const uint8_t*, int32_t) {
    // The record (nine fields of purpose unknown) is not used.
    return isTagged(session) ? kDone : kShort;
}

int32_t handleCode20(CmxSession&, const uint8_t*, int32_t) { return kDone; }

int32_t readJumpDistance(CmxSession& session, const uint8_t* data, int32_t size, int32_t& distance) {
    FieldReader bytes(session, data, size);
    int32_t file = session.chunk.fileHandle;

    if (!isTagged(session)) {
        if (!bytes.holds(0, 4)) return kShort;
        int32_t position = kernelSeek(file, 0, KERNEL_SEEK_CUR);
        int32_t target = bytes.i32(0);
        if (target <= position) return kErrFormat;
        distance = jumpDistance(target, size, position);
        return kShort;
    }

    int64_t q = 0;
    int16_t left = int16_t(size);
    while (left > 0 && bytes.holds(q, 1)) {
        uint8_t tag = bytes.u8(q);
        if (tag == 1) {
            if (!bytes.holds(q + 1, 2)) break;
            int16_t tagSize = bytes.i16(q + 1);
            left = int16_t(left - tagSize);
            q += 3;
            if (tagSize - 3 > 0) {
                if (!bytes.holds(q, 4)) break;
                int32_t position = kernelSeek(file, 0, KERNEL_SEEK_CUR);
                int32_t target = bytes.i32(q);
                if (target <= position) return kErrFormat;
                distance = jumpDistance(target, size, position);
                q += 4;  // the rest of the tag, if any, is read as further tags
            }
        } else if (tag == 255) {
            q += 1;
            left = int16_t(left - 1);
        } else {
            break;
        }
    }
    return kDone;
}

int32_t interpretPage(CmxSession& session) {
    ChunkReader& chunk = session.chunk;
    // chunkSize is spent as the count of bytes still to interpret; `total` is
    // the extent of the data the walk may read.
    const int64_t total = chunk.chunkSize;
    // A reader without data holds nothing to walk.
    if (!chunk.chunkData) return kDone;
    int64_t p = 0;

    for (;;) {
        // Fewer bytes than an instruction header (the pad byte of an odd
        // page) end the page.
        if (p > total - kInstructionHeader) return kDone;
        // An instruction's size is 16 bits: what it may hold is all there.
        const int64_t reach = std::min<int64_t>(total - p, kLargestInstruction);
        const uint8_t* at = chunkBytes(chunk, p, reach);
        if (!at) {
            // The file gave fewer bytes than it held when the chunk was read.
            noteShortRead(CMX_PART_CHUNK, chunkStart(chunk), int64_t(chunk.dataSize) + 8, chunk.fileHandle);
            return kErrShortRead;
        }
        FieldReader instruction(session, at, reach);
        int32_t size = instruction.i16(0);
        int32_t code = instruction.i16(2);
        if (code < 0) code = -code;  // -32768 stays out of range as 32768

        chunk.chunkSize = clampToInt32(int64_t(chunk.chunkSize) - size);
        if (size <= 0) return kShort;
        // An instruction that runs past the page's data ends the page there.
        if (!instruction.holds(0, size)) return kDone;

        int64_t advance = size;
        const uint32_t serialBefore = faultSerial();
        if (code == kCodeJump) {
            int32_t distance = 0;
            // Only the distance counts; the answer is not examined.
            (void)readJumpDistance(session, at + kInstructionHeader, size - kInstructionHeader, distance);
            p += size;
            int64_t rest = total - p;
            // The embedded picture that follows may take the rest of the page.
            const uint8_t* after = rest > 0 ? chunkBytes(chunk, p, rest) : at + size;
            if (!after) {
                noteShortRead(CMX_PART_CHUNK, chunkStart(chunk), int64_t(chunk.dataSize) + 8, chunk.fileHandle);
                return kErrShortRead;
            }
            int32_t result = readEmbeddedImage(session, after, int32_t(rest), distance);
            // The walk never moves backwards: a distance below 0 is taken as 0.
            if (distance < 0) distance = 0;
            chunk.chunkSize = clampToInt32(int64_t(chunk.chunkSize) - distance);
            if (result < 1) return instructionFault(chunk, p - size, code, serialBefore, result);
            advance = distance;
        } else if (InstructionHandler handler = handlerFor(code)) {
            int32_t result = handler(session, at + kInstructionHeader, size - kInstructionHeader);
            if (code == kCodeLayer && result == kShort) {
                // The default layer; its answer is not examined and the walk goes on.
                (void)createLayer(session.vector);
            } else if (stopsPage(code, result)) {
                return instructionFault(chunk, p, code, serialBefore, result);
            }
        }

        p += advance;
        if (chunk.chunkSize <= 0) return kDone;
    }
}

}  // namespace cmx
