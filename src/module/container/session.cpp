// SPDX-License-Identifier: MIT
#include "module/container/session.h"

#include <cstring>

#include "module/container/byte_order.h"
#include <cmxfilter/ombkernel.h>

namespace cmx {

void resetSession(CmxSession& session) { std::memset(&session, 0, sizeof session); }

void releaseHeldTables(CmxSession& session) {
    for (HeldTable& held : session.tables.held) {
        if (held.block) kernelFree(held.block);
        held = HeldTable{};
    }
}

void encodeFontRecord(const FontRecord& font, uint8_t* out) {
    storeLeI32(out + 0, font.height);
    storeLeI32(out + 4, font.width);
    storeLeI32(out + 8, font.escapement);
    storeLeI32(out + 12, font.orientation);
    storeLeI32(out + 16, font.weight);
    out[20] = font.italic;
    out[21] = font.underline;
    out[22] = font.strikeOut;
    out[23] = font.charSet;
    out[24] = font.outPrecision;
    out[25] = font.clipPrecision;
    out[26] = font.quality;
    out[27] = font.pitchAndFamily;
    std::memcpy(out + 28, font.faceName, FontRecord::kFaceSize);
}

uint16_t indexEntryType(const CmxSession& s, int32_t i) { return loadLe16(s.index + int64_t(i) * kIndexEntrySize); }

uint32_t indexEntryOffset(const CmxSession& s, int32_t i) {
    return loadLe32(s.index + int64_t(i) * kIndexEntrySize + 2);
}

}  // namespace cmx
