// SPDX-License-Identifier: MIT
// The drawing model behind a handle, for the toolkit's own programs and tests
// in this tree, built together with the library. Not installed: the model's
// layout is private to one build of the toolkit, and the library exports this
// under its private symbol version. Every other host reads a drawing through
// the C records of ombvector.h (vectorGetItemInfo and its neighbours).
#pragma once

#include <cmxfilter/ombvector.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's drawing model behind a handle (an omb::Drawing), or null
   when it holds none. */
OMBVECTOR_API const void* vectorModelOf(const void* handle);

#ifdef __cplusplus
}
#endif
