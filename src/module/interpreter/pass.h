// SPDX-License-Identifier: MIT
// One pass over a CMX file: signature, header, master index, chunk walk.
#pragma once

#include <cstdint>

#include "module/container/session.h"

namespace cmx {

// File offset of the first chunk of the walk.
constexpr int32_t kFirstChunkOffset = 200;

// One pass of the kind the session names; the caller sets the kind,
// requestedPage and vector beforehand and calls releaseSession afterwards.
[[nodiscard]] int32_t runPass(CmxSession& session, int32_t fileHandle);
// What every pass does first: the chunk reader set to the file, the
// signature, the header and the master index; the file then stands at the
// first chunk.
[[nodiscard]] int32_t readPassStart(CmxSession& session, int32_t fileHandle);
// The finishing calls of a drawing pass on the session's vector handle.
[[nodiscard]] int32_t finishDrawing(CmxSession& session);
[[nodiscard]] int32_t checkSignature(CmxSession& session);
[[nodiscard]] int32_t readHeader(CmxSession& session);
[[nodiscard]] int32_t readMasterIndex(CmxSession& session);
[[nodiscard]] int32_t walkChunks(CmxSession& session);
[[nodiscard]] int32_t readChunk(ChunkReader& reader, char byteOrder);
// The chunk's bytes from `from` on, `count` of them (both within the chunk),
// read from the file when the window does not hold them; the file position
// is left where it was. Null when the file gives fewer bytes than it had.
[[nodiscard]] const uint8_t* chunkBytes(ChunkReader& reader, int64_t from, int64_t count);
// The file offset of the id of the chunk in memory.
[[nodiscard]] int64_t chunkStart(const ChunkReader& reader);
// Releases the master index, the chunk in memory and the held tables; always 1.
int32_t releaseSession(CmxSession& session);

// True when the five bytes of `id` (four characters and a zero) are one of
// the accepted chunk ids.
[[nodiscard]] bool isAcceptedChunkId(const char* id);

// The session of one request, zeroed when it is made. The entry point
// releases its blocks after each pass (releaseSession); whatever a way out
// leaves of them is released when the request's session ends.
class RequestSession {
public:
    RequestSession() { resetSession(session_); }
    ~RequestSession() { releaseSession(session_); }
    RequestSession(const RequestSession&) = delete;
    RequestSession& operator=(const RequestSession&) = delete;

    CmxSession& operator*() { return session_; }
    CmxSession* operator->() { return &session_; }

private:
    CmxSession session_;
};

}  // namespace cmx
