/* SPDX-License-Identifier: MIT */
/*
 * ombfonts.h - font metrics for the filter's character placement.
 *
 * The font is the 60-byte LOGFONTA-like record: height, width, escapement,
 * orientation, weight (i32 each, little-endian); italic, underline,
 * strike-out, character set, output precision, clip precision, quality,
 * pitch and family (a byte each); face name (32 bytes, zero-terminated).
 */
#ifndef OMBFONTS_H
#define OMBFONTS_H

#include <stdint.h>

#include "ombvector.h" /* OMBVECTOR_API: these functions are the vector library's */

#ifdef __cplusplus
extern "C" {
#endif

#define OMB_FONT_RECORD_SIZE 60

/*
 * The cell height (ascent + descent) and the descent, in pixels, of the font
 * realised as a screen font engine realises it: a negative height is the
 * character height, a positive one the cell height. Answers 1, or 0 when no
 * face could be found (height and descent are then 0).
 */
OMBVECTOR_API int32_t fontQueryMetrics(const uint8_t* font, int32_t* height, int32_t* descent);

#ifdef __cplusplus
}
#endif

#endif
