// SPDX-License-Identifier: MIT
// Layers and groups of the vector handle.
#pragma once

#include <cstdint>

#include "module/container/session.h"

namespace cmx {

constexpr int kLayerDescriptionSize = 57;
constexpr int kGroupDescriptionSize = 49;

[[nodiscard]] int32_t createLayer(void* vector);
[[nodiscard]] int32_t createGroup(void* vector);
[[nodiscard]] int32_t ensureLayer(void* vector);
[[nodiscard]] int32_t handleLayer(CmxSession& session, const uint8_t* data, int32_t size);
[[nodiscard]] int32_t handleGroup(CmxSession& session, const uint8_t* data, int32_t size);

}  // namespace cmx
