// One pass over a CMX file: signature, header, master index, chunk walk.
#pragma once

#include <cstdint>

#include "cmx/session.h"

namespace cmx {

// File offset of the first chunk of the walk.
constexpr int32_t kFirstChunkOffset = 200;

int32_t runPass(CmxSession& session, int32_t fileHandle);
int32_t checkSignature(CmxSession& session);
int32_t readHeader(CmxSession& session);
int32_t readMasterIndex(CmxSession& session);
int32_t walkChunks(CmxSession& session);
int32_t readChunk(ChunkReader& reader, char byteOrder);
int32_t releaseSession(CmxSession& session);

// True when the five bytes of `id` (four characters and a zero) are one of
// the accepted chunk ids.
bool isAcceptedChunkId(const char* id);

}  // namespace cmx
