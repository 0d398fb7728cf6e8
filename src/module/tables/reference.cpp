// SPDX-License-Identifier: MIT
#include "module/tables/reference.h"

#include <cstdint>
#include <cstring>

#include "module/container/fault.h"
#include "module/container/fields.h"
#include "module/container/owners.h"
#include "module/container/result.h"
#include <cmxfilter/ombkernel.h>
#include "module/tables/colour.h"
#include "module/tables/font.h"
#include "module/tables/outline.h"

namespace cmx {

namespace {

// The font table is reached through one more step: the index entry points at
// a record that holds the table data's file offset at +14 (tagged) or +12
// (fixed); the table's chunk header stands 8 bytes before that data.
constexpr int32_t kFontPointerTagged = 14;
constexpr int32_t kFontPointerFixed = 12;
constexpr int64_t kChunkHeaderSize = 8;

TableParser parserOf(TableType type) {
    switch (type) {
        case TableType::fonts:
            return parseFontTable;
        case TableType::outlines:
            return parseOutlineTable;
        case TableType::lineStyles:
            return parseLineStyleTable;
        case TableType::pens:
            return parsePenTable;
        case TableType::colours:
            return parseColourTable;
        case TableType::dashes:
            return parseDashTable;
    }
    return nullptr;  // a value outside the enumeration
}

// Seeks to an absolute position taken from the file. A position before the
// start, or beyond what a 32-bit seek can name, holds no table; the caller
// answers it as a short read.
bool seekToFilePosition(int32_t handle, int64_t position) {
    if (position < 0 || position > INT32_MAX) return false;
    return kernelSeek(handle, int32_t(position), KERNEL_SEEK_SET) == position;
}

// The table of `type` at `position` runs past the end of the file: it needs
// `wanted` bytes from there.
int32_t shortTable(TableType type, int64_t position, int64_t wanted, int32_t handle, const uint8_t* id = nullptr) {
    noteShortRead(CMX_PART_TABLE, position, wanted, handle);
    lastFault().code = int32_t(type);
    if (id) std::memcpy(lastFault().value, id, 4);
    return kErrShortRead;
}

}  // namespace

int32_t resolveReference(CmxSession& session, TableType type, uint16_t reference) {
    if (reference == 0) return kErrFormat;

    // A table already looked up in this pass is not looked up again.
    HeldTable* held = heldTableOf(session, type);
    if (held && held->state == TableState::missing) return kShort;
    if (held && held->state == TableState::held) return resolveHeld(session, *held, parserOf(type), reference);

    const int32_t handle = session.chunk.fileHandle;
    const int32_t noted = kernelSeek(handle, 0, KERNEL_SEEK_CUR);
    int32_t found = -1;
    if (session.index) {
        for (int32_t i = 0; i < session.indexCount; ++i) {
            if (indexEntryType(session, i) == uint16_t(type)) {
                found = i;
                break;
            }
        }
    }
    if (found < 0) {
        if (held) held->state = TableState::missing;
        return kShort;
    }

    const int64_t entryOffset = indexEntryOffset(session, found);
    if (!seekToFilePosition(handle, entryOffset)) return shortTable(type, entryOffset, kChunkHeaderSize, handle);

    if (type == TableType::fonts) {
        const int32_t step = isTagged(session) ? kFontPointerTagged : kFontPointerFixed;
        kernelSeek(handle, step, KERNEL_SEEK_CUR);
        uint8_t pointer[4];
        if (kernelRead(handle, pointer, 4) != 4) return shortTable(type, entryOffset, step + 4, handle);
        // Widened before the subtraction so that a value below 8 cannot wrap.
        int64_t tablePosition = int64_t(uint32_t(readFileI32(session, pointer))) - kChunkHeaderSize;
        if (tablePosition < 0) {
            // A pointer below 8 names no place a table could stand: the
            // pointer itself is what is wrong.
            noteFault(kErrShortRead, CMX_FAULT_VALUE, CMX_PART_TABLE, entryOffset + step, handle);
            lastFault().code = int32_t(type);
            return kErrShortRead;
        }
        if (!seekToFilePosition(handle, tablePosition))
            return shortTable(type, tablePosition, kChunkHeaderSize, handle);
    }

    int32_t result = readTable(session, type, reference);
    if (result >= 1) kernelSeek(handle, noted, KERNEL_SEEK_SET);
    return result;
}

int32_t readTable(CmxSession& session, TableType type, uint16_t reference) {
    const int32_t handle = session.chunk.fileHandle;
    const int64_t start = kernelSeek(handle, 0, KERNEL_SEEK_CUR);

    // Chunk id (not examined), then the data size in file byte order.
    uint8_t id[4] = {};
    uint8_t sizeField[4];
    if (kernelRead(handle, id, 4) != 4) return shortTable(type, start, kChunkHeaderSize, handle);
    if (kernelRead(handle, sizeField, 4) != 4) return shortTable(type, start, kChunkHeaderSize, handle, id);
    int64_t size = uint32_t(readFileI32(session, sizeField));
    if (size % 2 != 0) size += 1;  // chunks are padded to an even size

    // A size beyond the end of the file can never be read in full. Answer the
    // short read at once instead of asking for a block of that size.
    const int32_t position = kernelSeek(handle, 0, KERNEL_SEEK_CUR);
    const int32_t fileSize = kernelSeek(handle, 0, KERNEL_SEEK_END);
    kernelSeek(handle, position, KERNEL_SEEK_SET);
    if (position < 0 || fileSize < position || size > int64_t(fileSize) - position)
        return shortTable(type, start, kChunkHeaderSize + size, handle, id);

    HeldTable* held = heldTableOf(session, type);
    if (!held) {
        // No parser reads this type: the table is read and answers 0.
        KernelBlock<> block{uint32_t(size)};
        if (!block) return kErrMemory;
        if (kernelRead(handle, block.get(), int32_t(size)) != int32_t(size))
            return shortTable(type, start, kChunkHeaderSize + size, handle, id);
        ++session.tables.tablesRead;
        return 0;
    }

    // The table data and the slots for the effects of its references, in one
    // block that the session holds until the pass ends.
    int32_t effectSlots = 0;
    KernelBlock<> block(heldBlockSize(int32_t(size), effectSlots));
    if (!block) return kErrMemory;
    if (kernelRead(handle, block.get(), int32_t(size)) != int32_t(size))
        return shortTable(type, start, kChunkHeaderSize + size, handle, id);
    ++session.tables.tablesRead;
    if (held->block) kernelFree(held->block);
    held->block = block.handOver();
    held->size = int32_t(size);
    held->effectSlots = effectSlots;
    held->state = TableState::held;
    clearEffects(*held);
    return resolveHeld(session, *held, parserOf(type), reference);
}

}  // namespace cmx
