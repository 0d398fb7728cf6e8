// SPDX-License-Identifier: MIT
// Characters (instruction 65): one text object per character.
#pragma once

#include <cstdint>

#include "module/container/session.h"
#include "toolkit/records/fields.h"

namespace cmx {

constexpr int kTextDescriptionSize = omb::layout::kTextSize;

struct FontMetrics {
    int32_t height;  // ascent + descent, device units
    int32_t descent;
};

[[nodiscard]] int32_t handleCharacters(CmxSession& session, const uint8_t* data, int32_t size);
[[nodiscard]] int32_t emitCharacter(void* vector, int32_t x, int32_t y, uint8_t character, GraphicState& state,
                                    double coordScale);
[[nodiscard]] FontMetrics queryFontMetrics(const uint8_t* font);

}  // namespace cmx
