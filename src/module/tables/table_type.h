// SPDX-License-Identifier: MIT
// The tables a numbered reference can name, by their type in the master index.
#pragma once

#include <cstdint>

namespace cmx {

enum class TableType : uint16_t {
    fonts = 7,
    outlines = 15,
    lineStyles = 16,
    pens = 19,
    dashes = 20,
    colours = 21,
};

}  // namespace cmx
