// SPDX-License-Identifier: MIT
#include "module/interpreter/pass.h"

#include <algorithm>
#include <cstring>

#include "module/container/byte_order.h"
#include "module/container/clamp.h"
#include "module/container/fault.h"
#include "module/interpreter/interpreter.h"
#include "module/interpreter/page_list.h"
#include "module/container/result.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>

namespace cmx {

namespace {

constexpr int kSignatureSize = 20;
constexpr int kFormTypeOffset = 8;
constexpr int64_t kHeaderOffset = kSignatureSize;  // the header follows the signature
constexpr int32_t kMasterIndexSkip = 12;                 // chunk header and 4 bytes before the entry count
constexpr double kMetricUnitScale = 2834.6456692913384;  // points per metre
constexpr double kInchUnitScale = 72.0;                  // points per inch
constexpr uint16_t kMetricUnit = 35;
constexpr int64_t kChunkHeaderSize = 8;  // id, then size
// The least a chunk's window reads at once.
constexpr int64_t kChunkWindow = int64_t(1) << 20;

// The ids a chunk may have, in the order an id is looked up.
constexpr char kAcceptedChunkIds[][5] = {
    "cont", "DISP", "xtnt", "ccmm", "page", "pvtr", "pctn", "rlst", "rarw", "rota", "rclr",
    "rdot", "rfnt", "rotl", "rott", "rpen", "plns", "rscr", "ixtl", "ixef", "ixlr", "ixpg",
    "ixpc", "ixmr", "INFO", "IKEY", "ICMT", "imag", "info", "data", "indx", "LIST",
};

bool readAll(int32_t handle, void* buffer, int32_t count) { return kernelRead(handle, buffer, count) == count; }

// Bytes of the file from the current position to its end; the position is kept.
int64_t bytesToEnd(int32_t handle) {
    int32_t here = kernelSeek(handle, 0, KERNEL_SEEK_CUR);
    int32_t end = kernelSeek(handle, 0, KERNEL_SEEK_END);
    kernelSeek(handle, here, KERNEL_SEEK_SET);
    return int64_t(end) - here;
}

}  // namespace

bool isAcceptedChunkId(const char* id) {
    for (const char* accepted : kAcceptedChunkIds) {
        if (std::memcmp(id, accepted, 5) == 0) return true;
    }
    return false;
}

int32_t checkSignature(CmxSession& session) {
    const int32_t handle = session.chunk.fileHandle;
    uint8_t start[kSignatureSize];
    if (!readAll(handle, start, kSignatureSize)) {
        noteShortRead(CMX_PART_SIGNATURE, 0, kSignatureSize, handle);
        return kErrShortRead;
    }
    if (std::memcmp(start, "RIFF", 4) != 0) {
        noteRefusedBytes(kErrFormat, CMX_FAULT_SIGNATURE, CMX_PART_SIGNATURE, 0, start, 4, handle);
        return kErrFormat;
    }
    if (std::memcmp(start + kFormTypeOffset, "CMX1", 4) != 0) {
        noteRefusedBytes(kErrFormat, CMX_FAULT_FORM, CMX_PART_SIGNATURE, kFormTypeOffset, start + kFormTypeOffset, 4,
                         handle);
        return kErrFormat;
    }
    return kDone;
}

int32_t readHeader(CmxSession& session) {
    CmxHeader& header = session.header;
    if (!readAll(session.chunk.fileHandle, header.raw, CmxHeader::kSize)) {
        noteShortRead(CMX_PART_HEADER, kHeaderOffset, CmxHeader::kSize, session.chunk.fileHandle);
        return kErrShortRead;
    }
    header.byteOrder = char(header.raw[CmxHeader::kByteOrder]);
    header.majorVersion = char(header.raw[CmxHeader::kMajorVersion]);

    // The header's own fields are big-endian only in a '4' file.
    const uint8_t* raw = header.raw;
    bool big = isBigEndianContainer(session);
    header.unit = big ? loadBe16(raw + CmxHeader::kUnit) : loadLe16(raw + CmxHeader::kUnit);
    double factor = bitsToDouble(big ? loadBe64(raw + CmxHeader::kFactor) : loadLe64(raw + CmxHeader::kFactor));
    header.indexOffset = big ? loadBe32(raw + CmxHeader::kIndexOffset) : loadLe32(raw + CmxHeader::kIndexOffset);
    header.coordScale = factor * (header.unit == kMetricUnit ? kMetricUnitScale : kInchUnitScale);

    if (header.majorVersion != '1' && header.majorVersion != '2') {
        noteRefusedBytes(kErrFormat, CMX_FAULT_VERSION, CMX_PART_HEADER, kHeaderOffset + CmxHeader::kMajorVersion,
                         &header.majorVersion, 1, session.chunk.fileHandle);
        return kErrFormat;
    }
    return kDone;
}

int32_t readMasterIndex(CmxSession& session) {
    int32_t handle = session.chunk.fileHandle;
    const int64_t indexOffset = session.header.indexOffset;
    int64_t countOffset = indexOffset + kMasterIndexSkip;
    // The index as far as its entry count, then with its entries.
    auto shortIndex = [&](int64_t wanted) {
        noteShortRead(CMX_PART_INDEX, indexOffset, wanted, handle);
        return kErrShortRead;
    };
    // An offset beyond what a seek can reach lies past the end of any file.
    if (countOffset > INT32_MAX) return shortIndex(kMasterIndexSkip + 2);
    kernelSeek(handle, 0, KERNEL_SEEK_SET);
    kernelSeek(handle, int32_t(countOffset), KERNEL_SEEK_SET);

    uint8_t countBytes[2];
    if (!readAll(handle, countBytes, 2)) return shortIndex(kMasterIndexSkip + 2);
    bool big = isBigEndianContainer(session);
    session.indexCount = big ? loadBe16(countBytes) : loadLe16(countBytes);

    int32_t indexBytes = int32_t(session.indexCount) * kIndexEntrySize;  // at most 393210
    // The session owns the index until releaseSession.
    session.index = static_cast<uint8_t*>(kernelAlloc(uint32_t(indexBytes)));
    if (!session.index) return kErrMemory;
    if (!readAll(handle, session.index, indexBytes)) return shortIndex(kMasterIndexSkip + 2 + indexBytes);
    if (big) {
        for (int32_t i = 0; i < session.indexCount; ++i) {
            uint8_t* entry = session.index + int64_t(i) * kIndexEntrySize;
            storeLe16(entry, loadBe16(entry));
            storeLe32(entry + 2, loadBe32(entry + 2));
        }
    }

    kernelSeek(handle, 0, KERNEL_SEEK_SET);
    kernelSeek(handle, kFirstChunkOffset, KERNEL_SEEK_SET);
    session.bytesLeft -= kFirstChunkOffset;
    return kDone;
}

int32_t readChunk(ChunkReader& reader, char byteOrder) {
    const int32_t start = kernelSeek(reader.fileHandle, 0, KERNEL_SEEK_CUR);
    auto shortChunk = [&](int64_t wanted) {
        noteShortRead(CMX_PART_CHUNK, start, wanted, reader.fileHandle);
        std::memcpy(lastFault().value, reader.chunkId, 4);
        return kErrShortRead;
    };
    std::memset(reader.chunkId, 0, sizeof reader.chunkId);
    if (!readAll(reader.fileHandle, reader.chunkId, 4)) return shortChunk(kChunkHeaderSize);

    if (reader.chunkData) {
        kernelFree(reader.chunkData);
        reader.chunkData = nullptr;
    }

    uint8_t sizeBytes[4];
    if (!readAll(reader.fileHandle, sizeBytes, 4)) return shortChunk(kChunkHeaderSize);
    int64_t size = int32_t(byteOrder == '4' ? loadBe32(sizeBytes) : loadLe32(sizeBytes));
    if (size % 2 != 0) size += 1;  // the pad byte is read with the data
    // A negative size is an impossible value; a size beyond the end of the
    // file can only give a short read, so no block is asked for it.
    if (size < 0) {
        noteRefusedBytes(kErrFormat, CMX_FAULT_VALUE, CMX_PART_CHUNK, start, reader.chunkId, 4, reader.fileHandle);
        return kErrFormat;
    }
    if (size > bytesToEnd(reader.fileHandle)) return shortChunk(kChunkHeaderSize + size);
    reader.chunkSize = int32_t(size);

    reader.chunkData = static_cast<uint8_t*>(kernelAlloc(uint32_t(size)));
    if (!reader.chunkData) return kErrMemory;
    // The bytes come in as the walk needs them; the position moves past the
    // chunk as a whole read would move it.
    reader.windowed = 1;
    reader.dataSize = reader.chunkSize;
    reader.dataOffset = kernelSeek(reader.fileHandle, 0, KERNEL_SEEK_CUR);
    reader.windowStart = 0;
    reader.windowBytes = 0;
    kernelSeek(reader.fileHandle, reader.chunkSize, KERNEL_SEEK_CUR);
    return kDone;
}

int64_t chunkStart(const ChunkReader& reader) { return int64_t(reader.dataOffset) - kChunkHeaderSize; }

const uint8_t* chunkBytes(ChunkReader& reader, int64_t from, int64_t count) {
    if (!reader.windowed) return reader.chunkData + from;
    const int64_t start = reader.windowStart, held = reader.windowBytes;
    if (from >= start && from + count <= start + held) return reader.chunkData + (from - start);
    // The walk only goes forward: what it left behind goes, what it still
    // holds of the window moves to the front, and the rest is read after it,
    // a window's worth at least.
    int64_t kept = from >= start && from < start + held ? start + held - from : 0;
    if (kept > 0) std::memmove(reader.chunkData, reader.chunkData + (from - start), size_t(kept));
    int64_t want = std::min<int64_t>(std::max<int64_t>(count, kChunkWindow), reader.dataSize - from);
    reader.windowStart = int32_t(from);
    reader.windowBytes = int32_t(kept);
    if (want > kept) {
        int32_t handle = reader.fileHandle;
        int32_t position = kernelSeek(handle, 0, KERNEL_SEEK_CUR);
        kernelSeek(handle, int32_t(reader.dataOffset + from + kept), KERNEL_SEEK_SET);
        bool whole = readAll(handle, reader.chunkData + kept, int32_t(want - kept));
        kernelSeek(handle, position, KERNEL_SEEK_SET);
        if (!whole) return nullptr;
        reader.windowBytes = int32_t(want);
    }
    return reader.chunkData;
}

int32_t walkChunks(CmxSession& session) {
    int32_t pages = 0;
    for (;;) {
        int32_t result = readChunk(session.chunk, session.header.byteOrder);
        if (result < 0) return result;

        session.bytesLeft = clampToInt32(int64_t(session.bytesLeft) - 8 - session.chunk.chunkSize);
        // The chunk just read is the file's last one: it is never looked at.
        if (session.bytesLeft <= 4) return kDone;

        if (!isAcceptedChunkId(session.chunk.chunkId)) {
            noteRefusedBytes(kErrFormat, CMX_FAULT_CHUNK_ID, CMX_PART_CHUNK, chunkStart(session.chunk),
                             session.chunk.chunkId, 4, session.chunk.fileHandle);
            return kErrFormat;
        }

        if (std::memcmp(session.chunk.chunkId, "page", 5) == 0) {
            ++pages;
            if (session.pass == PassKind::scan) {
                session.pageCount = pages;
                if (session.pageList) {
                    result = session.pageList->record(session.chunk);
                    if (result != kDone) return result;
                }
            } else if (pages == session.requestedPage) {
                result = interpretPage(session);
                if (result < 1) return result;
            }
        }
        // An interpreter answer of 2 or more ends the walk without error.
        if (result != kDone) return kDone;
    }
}

int32_t readPassStart(CmxSession& session, int32_t fileHandle) {
    // Blocks a previous pass left behind are released, never overwritten.
    releaseSession(session);
    ChunkReader& reader = session.chunk;
    std::memset(&reader, 0, sizeof reader);
    reader.fileHandle = fileHandle;

    kernelSeek(fileHandle, 0, KERNEL_SEEK_SET);
    session.bytesLeft = kernelSeek(fileHandle, 0, KERNEL_SEEK_END);  // the file's size
    kernelSeek(fileHandle, 0, KERNEL_SEEK_SET);

    int32_t result = checkSignature(session);
    if (result != kDone) return result;
    result = readHeader(session);
    if (result != kDone) return result;
    return readMasterIndex(session);
}

int32_t finishDrawing(CmxSession& session) {
    // The three finishing calls of the vector library, in their order; the
    // first answer below 1 ends the sequence.
    int32_t result = vectorFinish1(session.vector, 0, 0);
    if (result < 1) return result;
    result = vectorFinish2(session.vector, 0);
    if (result < 1) return result;
    result = vectorFinish3(session.vector, 0);
    if (result < 1) return result;
    return kDone;
}

int32_t runPass(CmxSession& session, int32_t fileHandle) {
    int32_t result = readPassStart(session, fileHandle);
    if (result != kDone) return result;
    result = walkChunks(session);
    if (result != kDone) return result;
    if (session.pass == PassKind::scan) return kDone;
    return finishDrawing(session);
}

int32_t releaseSession(CmxSession& session) {
    if (session.index) {
        kernelFree(session.index);
        session.index = nullptr;
    }
    if (session.chunk.chunkData) {
        kernelFree(session.chunk.chunkData);
        session.chunk.chunkData = nullptr;
    }
    releaseHeldTables(session);
    return kDone;
}

}  // namespace cmx
