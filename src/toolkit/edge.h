// SPDX-License-Identifier: MIT
/*
 * edge.h - what an exported function of the toolkit answers when an
 * exception reaches it.
 *
 * The libraries are called through C entry points, by hosts that may not be
 * C++ at all: no exception may leave through one. Every exported function
 * that can meet one is a function-try-block whose handler answers
 * edgeAnswer(): -1 when memory ran out (the failure code of memory
 * everywhere), 0 for anything else (the libraries' plain failure).
 */
#ifndef OMB_EDGE_H
#define OMB_EDGE_H

#include <cstdint>
#include <new>

namespace omb_edge {

/* Only to be called from a catch handler: the answer for the exception in flight. */
inline int32_t edgeAnswer() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return -1;
    } catch (...) {
        return 0;
    }
}

}  // namespace omb_edge

#endif
