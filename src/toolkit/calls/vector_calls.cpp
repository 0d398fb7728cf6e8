// SPDX-License-Identifier: MIT
// The vector library's functions as the libraries that link this see
// them: each reaches libombvector's own through a pointer looked up in
// that library (calls.h says why).
#include "toolkit/calls/calls.h"

#include <cmxfilter/ombfonts.h>
#include <cmxfilter/ombvector.h>

namespace {
// Forwards drawing, query and font metric calls to the vector library, passing arguments,
// callbacks and results through unchanged. A function's first call runs find() with kVector, which
// is 1 and so picks the second entry of both the name table and the handle table in calls.cpp. The
// first lookup for either library fills both handles, but a null handle stops the process only
// when a symbol is asked of it. Internal linkage keeps this kLibrary apart from the one in
// kernel_calls.cpp, so a library can link both files. A function listed under the wrong constant
// compiles and aborts at its first call if that library lacks it.
constexpr omb::calls::Library kLibrary = omb::calls::kVector;
}  // namespace

extern "C" {

// Here the static becomes a pointer of type int32_t (*)(void* handle), set from find(kVector,
// "vectorInit"), and the body returns omb_call_target(handle). C++ initialises such a static once
// even when several threads make the first call together, so callers need no lock or set-up step.
// A missing symbol is therefore noticed at the first call of that one function, not at load. The
// parentheses around the parameters and arguments keep their commas inside one macro argument,
// which lets long lists such as vectorWriteSvg's span lines. fontQueryMetrics belongs in this list
// despite its prefix, as it is looked up in the same library.
OMB_CALL(int32_t, vectorInit, (void* handle), (handle))
OMB_CALL(int32_t, vectorFree, (void* handle), (handle))
OMB_CALL(int32_t, vectorPrepare, (void* handle), (handle))
OMB_CALL(int32_t, vectorQuerySize, (void* handle, int32_t dpi, int32_t* width, int32_t* height),
         (handle, dpi, width, height))
OMB_CALL(int32_t, vectorFinish1, (void* handle, int32_t a, int32_t b), (handle, a, b))
OMB_CALL(int32_t, vectorFinish2, (void* handle, int32_t a), (handle, a))
OMB_CALL(int32_t, vectorFinish3, (void* handle, int32_t a), (handle, a))
OMB_CALL(int32_t, vectorSetOrigin, (void* handle, const int32_t* point), (handle, point))
OMB_CALL(int32_t, vectorPaint, (void* dc, void* handle, int32_t flag), (dc, handle, flag))
OMB_CALL(int32_t, vectorPaintCairo, (struct _cairo * cr, void* handle, int32_t flag), (cr, handle, flag))
OMB_CALL(int32_t, vectorAddLayer, (void* handle, const void* description, uint32_t* layer, int32_t flag),
         (handle, description, layer, flag))
OMB_CALL(int32_t, vectorSetActiveLayer, (void* handle, uint32_t layer), (handle, layer))
OMB_CALL(int32_t, vectorGetActiveLayer, (void* handle, uint32_t* layer), (handle, layer))
OMB_CALL(int32_t, vectorAddGroup, (void* handle, const void* description, uint32_t* group, int32_t flag),
         (handle, description, group, flag))
OMB_CALL(int32_t, vectorInitObject, (void* description), (description))
OMB_CALL(int32_t, vectorAddObject,
         (void* handle, int32_t layer, int32_t type, const void* description, uint32_t* object),
         (handle, layer, type, description, object))
OMB_CALL(int32_t, vectorRotateObject,
         (void* handle, const void* rotation, uint32_t object, const void* centre, int32_t flag),
         (handle, rotation, object, centre, flag))
OMB_CALL(int32_t, vectorCountItems, (void* handle, uint32_t* count), (handle, count))
OMB_CALL(int32_t, vectorGetItemInfo, (void* handle, uint32_t index, VectorItemInfo* info), (handle, index, info))
OMB_CALL(int32_t, vectorDescribeItem, (const void* item, VectorItemInfo* info), (item, info))
OMB_CALL(int32_t, vectorCountLayers, (void* handle, uint32_t* count), (handle, count))
OMB_CALL(int32_t, vectorGetLayerName, (void* handle, uint32_t index, const char** name, uint32_t* length),
         (handle, index, name, length))
OMB_CALL(int32_t, vectorHitTest, (void* handle, double x, double y, int32_t* index), (handle, x, y, index))
OMB_CALL(int32_t, vectorShowLayers, (void* handle, const int32_t* layers, uint32_t count), (handle, layers, count))
OMB_CALL(int32_t, vectorSetProgress, (void* handle, VectorProgressFn progress, void* context),
         (handle, progress, context))
OMB_CALL(int32_t, vectorSetItemSink, (void* handle, VectorItemSink take, void* context), (handle, take, context))
OMB_CALL(int32_t, vectorPaintCairoInto,
         (struct _cairo * cr, void* handle, double x, double y, double width, double height),
         (cr, handle, x, y, width, height))
OMB_CALL(int32_t, vectorQueryExtent, (void* handle, double* box), (handle, box))
OMB_CALL(int32_t, vectorWriteSvg,
         (void* handle, double width, double height, uint32_t background, const char* title, VectorWriteFn write,
          void* closure),
         (handle, width, height, background, title, write, closure))
OMB_CALL(int32_t, vectorSetBandThreads, (int32_t threads), (threads))
OMB_CALL(int32_t, vectorBandThreads, (int32_t threads, int32_t bands), (threads, bands))
OMB_CALL(int32_t, vectorRunBands,
         (int32_t bands, int32_t threads, VectorBandWork work, VectorBandDeliver deliver, void* closure),
         (bands, threads, work, deliver, closure))
OMB_CALL(int32_t, vectorPaintPixels,
         (void* handle, const VectorBandPicture* picture, unsigned char* pixels, int32_t stride),
         (handle, picture, pixels, stride))
OMB_CALL(int32_t, vectorPaintBands,
         (void* handle, const VectorBandPicture* picture, VectorBandTake take, VectorBandDeliver deliver,
          void* closure),
         (handle, picture, take, deliver, closure))
OMB_CALL(int32_t, vectorSetCmyk, (void* handle, int32_t mode, const char* profile, char* message, size_t messageSize),
         (handle, mode, profile, message, messageSize))
OMB_CALL(int32_t, vectorSetTextAsPaths, (void* handle, int32_t asPaths), (handle, asPaths))
OMB_CALL(int32_t, vectorSetMargin, (void* handle, double margin), (handle, margin))
OMB_CALL(int32_t, fontQueryMetrics, (const uint8_t* font, int32_t* height, int32_t* descent), (font, height, descent))

}  // extern "C"
