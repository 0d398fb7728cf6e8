// SPDX-License-Identifier: MIT
#include "module/container/session.h"

#include <cstring>

#include "module/container/byte_order.h"
#include <cmxfilter/ombkernel.h>
#include "toolkit/records/fields.h"

namespace record = omb::record;

namespace cmx {

// Frees nothing: blocks the session still points to must be released first, or their addresses are
// lost.
void resetSession(CmxSession& session) { std::memset(&session, 0, sizeof session); }

void releaseHeldTables(CmxSession& session) {
    for (HeldTable& held : session.tables.held) {
        if (held.block) kernelFree(held.block);
        // Back to TableState::unknown with a null block, so a second call frees nothing twice.
        held = HeldTable{};
    }
}

void encodeFontRecord(const FontRecord& font, uint8_t* out) {
    record::setI32(out, omb::layout::kFontHeight, font.height);
    record::setI32(out, omb::layout::kFontWidth, font.width);
    record::setI32(out, omb::layout::kFontEscapement, font.escapement);
    record::setI32(out, omb::layout::kFontOrientation, font.orientation);
    record::setI32(out, omb::layout::kFontWeight, font.weight);
    // Five 4-byte integers end at byte 19; these eight single bytes fill 20 to 27, leaving 32 of
    // the 60 for the face name.
    out[20] = font.italic;
    out[21] = font.underline;
    out[22] = font.strikeOut;
    out[23] = font.charSet;
    out[24] = font.outPrecision;
    out[25] = font.clipPrecision;
    out[26] = font.quality;
    out[27] = font.pitchAndFamily;
    std::memcpy(out + omb::layout::kFontFace, font.faceName, FontRecord::kFaceSize);
}

// The caller keeps i within 0 to indexCount - 1; nothing is checked here.
uint16_t indexEntryType(const CmxSession& s, int32_t i) { return loadLe16(s.index + int64_t(i) * kIndexEntrySize); }

uint32_t indexEntryOffset(const CmxSession& s, int32_t i) {
    // Skips the two type bytes: entry 3 starts at byte 18, its offset at 20.
    return loadLe32(s.index + int64_t(i) * kIndexEntrySize + 2);
}

}  // namespace cmx
