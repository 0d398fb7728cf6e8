// SPDX-License-Identifier: MIT
// Why a drawing was refused, in a sentence a user can act on: what the
// file's first bytes are, and what the module's record of its last fault
// says was wrong and where (fltLastFault). A module without that record
// leaves the file's first bytes and the result code alone to tell it.
#pragma once

#include <cstdint>
#include <string>

#include <cmxfilter/cmxdraw.h>
#include <cmxfilter/cmxfilter.h>

namespace cmxdraw {

// The status, the byte the sentence names (-1 for none) and the sentence.
struct FaultText {
    int status = CMXDRAW_OK;
    int64_t offset = -1;
    std::string message;
};

// The first bytes of the input as far as they decide what it is.
struct FileStart {
    static constexpr int kBytes = 12;  // "RIFF", its size, the form type
    uint8_t bytes[kBytes] = {};
    int32_t got = 0;    // how many of them the file has
    int64_t size = -1;  // the file's size, -1 when not known
};

// What is wrong with an input the module refused with `result`; `fault` is
// the module's record of it (null: the module keeps none).
FaultText describeRefusal(const FileStart& start, int32_t result, const CmxFault* fault);

}  // namespace cmxdraw
