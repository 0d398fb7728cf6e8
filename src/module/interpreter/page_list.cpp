// SPDX-License-Identifier: MIT
#include "module/interpreter/page_list.h"

#include <cstring>

#include "module/container/result.h"
#include "module/interpreter/interpreter.h"
#include "module/interpreter/pass.h"
#include <cmxfilter/ombkernel.h>

namespace cmx {

namespace {

constexpr int64_t kHeaderBytes = int64_t(sizeof(PageIndexHeader));
constexpr int64_t kChunkBytes = int64_t(sizeof(CmxPageChunk));
constexpr int32_t kFirstRoom = 64;  // chunks the first block holds

static_assert(kHeaderBytes % alignof(CmxPageChunk) == 0, "the chunks follow the header aligned");

uint32_t checkOf(int32_t pages, int32_t fileSize) { return kPageIndexMark ^ uint32_t(pages) ^ uint32_t(fileSize); }

CmxPageChunk* chunksOf(uint8_t* block) { return reinterpret_cast<CmxPageChunk*>(block + kHeaderBytes); }

}  // namespace

PageList::~PageList() {
    if (block_) kernelFree(block_);
}

int32_t PageList::record(const ChunkReader& reader) {
    if (count_ == room_) {
        // A chunk takes at least its 8 header bytes of a file below 2 GiB,
        // so the room never passes what a block of 32-bit size can hold.
        int64_t room = room_ == 0 ? kFirstRoom : int64_t(room_) * 2;
        int64_t bytes = kHeaderBytes + room * kChunkBytes;
        if (bytes > int64_t(UINT32_MAX)) return kErrMemory;
        auto* grown = static_cast<uint8_t*>(kernelAlloc(uint32_t(bytes)));
        if (!grown) return kErrMemory;
        std::memset(grown, 0, size_t(kHeaderBytes));
        if (block_) {
            std::memcpy(chunksOf(grown), chunksOf(block_), size_t(count_) * size_t(kChunkBytes));
            kernelFree(block_);
        }
        block_ = grown;
        room_ = int32_t(room);
    }
    // The reader holds the chunk just read: its data starts 8 bytes after its id.
    CmxPageChunk& chunk = chunksOf(block_)[count_];
    chunk.offset = reader.dataOffset - 8;
    chunk.size = reader.dataSize;
    ++count_;
    return kDone;
}

int32_t PageList::handOver(CmxPageIndex& index, int32_t fileSize) {
    // A file without pages has a block too: its header is what an index is
    // checked against.
    if (!block_) block_ = static_cast<uint8_t*>(kernelAlloc(uint32_t(kHeaderBytes)));
    if (!block_) return kErrMemory;
    PageIndexHeader header{kPageIndexMark, count_, fileSize, checkOf(count_, fileSize)};
    std::memcpy(block_, &header, sizeof header);
    index.pages = count_;
    index.fileSize = fileSize;
    index.reserved = 0;
    index.chunks = chunksOf(block_);
    block_ = nullptr;
    count_ = room_ = 0;
    return kDone;
}

namespace {

// The header of the block an index names, when it is one of the module's.
const PageIndexHeader* blockHeaderOf(const CmxPageIndex& index) {
    if (!index.chunks) return nullptr;
    const auto* header =
        reinterpret_cast<const PageIndexHeader*>(reinterpret_cast<const uint8_t*>(index.chunks) - kHeaderBytes);
    if (header->mark != kPageIndexMark || header->check != checkOf(header->pages, header->fileSize)) return nullptr;
    return header;
}

}  // namespace

const PageIndexHeader* headerOf(const CmxPageIndex& index) {
    const PageIndexHeader* header = blockHeaderOf(index);
    if (!header || header->pages != index.pages || header->fileSize != index.fileSize) return nullptr;
    return header;
}

void releasePageIndex(CmxPageIndex& index) {
    if (!blockHeaderOf(index)) return;
    auto* block = reinterpret_cast<uint8_t*>(const_cast<CmxPageChunk*>(index.chunks)) - kHeaderBytes;
    // Spoilt, so that an index freed and used again is refused.
    std::memset(block, 0, size_t(kHeaderBytes));
    kernelFree(block);
    index.chunks = nullptr;
    index.pages = 0;
    index.fileSize = 0;
}

namespace {

// Reads the page's chunk as the walk would have read it there: it must
// stand where a chunk of the walk can (from the first chunk on, at an even
// distance), end before the file's last bytes as a chunk the walk looks at
// does, and be a page chunk of the recorded size.
int32_t readIndexedChunk(CmxSession& session, const CmxPageChunk& chunk) {
    // readPassStart took the first chunk's offset from the file's size.
    const int64_t fileSize = int64_t(session.bytesLeft) + kFirstChunkOffset;
    const int64_t offset = chunk.offset, size = chunk.size;
    if (offset < kFirstChunkOffset || (offset - kFirstChunkOffset) % 2 != 0) return kErrIndex;
    if (size < 0 || size % 2 != 0) return kErrIndex;
    const int64_t left = fileSize - (offset + 8 + size);
    if (left <= 4) return kErrIndex;

    kernelSeek(session.chunk.fileHandle, int32_t(offset), KERNEL_SEEK_SET);
    // What does not read as a chunk there is not the index's page.
    int32_t result = readChunk(session.chunk, session.header.byteOrder);
    if (result == kErrMemory) return result;
    if (result < 0) return kErrIndex;
    if (std::memcmp(session.chunk.chunkId, "page", 5) != 0 || session.chunk.chunkSize != size) return kErrIndex;
    session.bytesLeft = int32_t(left);
    return kDone;
}

}  // namespace

int32_t runIndexedPass(CmxSession& session, int32_t fileHandle, const CmxPageChunk* chunk) {
    int32_t result = readPassStart(session, fileHandle);
    if (result != kDone) return result;
    if (chunk) {
        result = readIndexedChunk(session, *chunk);
        if (result != kDone) return result;
        result = interpretPage(session);
        if (result < 1) return result;
    }
    // The chunks after the page were accepted by the scan: the walk would
    // step over them to the end of the file, which changes nothing.
    return finishDrawing(session);
}

}  // namespace cmx
