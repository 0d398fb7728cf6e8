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

/*
 * OMBVECTOR_API marks the library's functions: exported from libombvector while it
 * is built (OMBVECTOR_BUILDING defined), imported by everyone else. Everything
 * else in the library is hidden.
 */
#ifndef OMBVECTOR_API
#if defined(_WIN32)
#ifdef OMBVECTOR_BUILDING
#define OMBVECTOR_API __declspec(dllexport)
#else
#define OMBVECTOR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define OMBVECTOR_API __attribute__((visibility("default")))
#else
#define OMBVECTOR_API
#endif
#endif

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
