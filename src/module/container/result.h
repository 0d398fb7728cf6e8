// SPDX-License-Identifier: MIT
// Result codes of every function of the parser. 1 and 2 go on; anything below
// 1 stops the page and is passed up unchanged.
#pragma once

#include <cstdint>
#include <new>

#include <cmxfilter/cmxfilter.h>

namespace cmx {

constexpr int32_t kDone = 1;
constexpr int32_t kShort = 2;           // shorter than the full record, or not used
constexpr int32_t kErrMemory = -1;      // a block was refused
constexpr int32_t kErrShortRead = -7;   // the file gave fewer bytes than asked for
constexpr int32_t kErrFormat = -9;      // not a supported CMX file, or an impossible value
constexpr int32_t kErrNoHandle = -13;   // mode 1 without the caller's vector handle
constexpr int32_t kErrOpen = -14;       // the file did not open
constexpr int32_t kErrSave = -16;       // saving is not supported
constexpr int32_t kErrWorkLimit = -20;  // the drawing needs more work than one request may do
constexpr int32_t kErrIndex = -21;      // a page index that does not fit the file

// The same codes as hosts read them in cmxfilter.h.
static_assert(kDone == CMX_DONE && kShort == CMX_SHORT && kErrMemory == CMX_ERR_MEMORY &&
              kErrShortRead == CMX_ERR_SHORT_READ && kErrFormat == CMX_ERR_FORMAT &&
              kErrNoHandle == CMX_ERR_NO_HANDLE && kErrOpen == CMX_ERR_OPEN && kErrSave == CMX_ERR_SAVE &&
              kErrWorkLimit == CMX_ERR_WORK_LIMIT && kErrIndex == CMX_ERR_INDEX);

// The answer of an entry point that an exception reached, from its catch
// handler: the module itself throws nothing, but no exception from a
// library or a host callback may leave through a C entry point.
inline int32_t resultOfException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return kErrMemory;
    } catch (...) {
        return 0;
    }
}

}  // namespace cmx
