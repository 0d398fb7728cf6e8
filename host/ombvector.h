/*
 * ombvector.h - the vector library: vector handles and the drawing they hold.
 *
 * A vector handle is a 973-byte host record (see cmxfilter.h for the fields
 * the filter writes). vectorInit gives it an empty drawing; layers, groups and
 * objects are copied out of their descriptions into the library's own model.
 * Every operation answers 1 on success.
 */
#ifndef OMBVECTOR_H
#define OMBVECTOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t vectorInit(void* handle);
int32_t vectorFree(void* handle);
int32_t vectorPrepare(void* handle);
/* Fills in the drawing's natural size in pixels at `dpi` (0 or less: 96). */
int32_t vectorQuerySize(void* handle, int32_t dpi, int32_t* width, int32_t* height);
int32_t vectorFinish1(void* handle, int32_t a, int32_t b);
int32_t vectorFinish2(void* handle, int32_t a);
int32_t vectorFinish3(void* handle, int32_t a);
int32_t vectorSetOrigin(void* handle, const int32_t* point);
int32_t vectorPaint(void* dc, void* handle, int32_t flag);

int32_t vectorAddLayer(void* handle, const void* description, uint32_t* layer, int32_t flag);
int32_t vectorSetActiveLayer(void* handle, uint32_t layer);
int32_t vectorGetActiveLayer(void* handle, uint32_t* layer);
int32_t vectorAddGroup(void* handle, const void* description, uint32_t* group, int32_t flag);
int32_t vectorInitObject(void* description);
int32_t vectorAddObject(void* handle, int32_t layer, int32_t type, const void* description,
                        uint32_t* object);
/*
 * Rotates an added object by the angle in the rotation point's third double,
 * in millionths of a degree, counter-clockwise with the y axis up. With a
 * centre point the object turns about its anchor moved by that point's x and
 * y (a text's position, a shape's first point); with null, about the centre of
 * the object's own box.
 */
int32_t vectorRotateObject(void* handle, const void* rotation, uint32_t object,
                           const void* centre, int32_t flag);

#ifdef __cplusplus
}
#endif

#endif
