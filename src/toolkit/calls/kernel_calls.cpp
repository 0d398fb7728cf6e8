// SPDX-License-Identifier: MIT
// The kernel library's functions as the libraries that link this see
// them: each reaches libombkernel's own through a pointer looked up in
// that library (calls.h says why).
#include "toolkit/calls/calls.h"

#include <cmxfilter/ombkernel.h>

namespace {
// Forwards kernel calls to the toolkit library without looking at arguments or results. Each
// OMB_CALL line below becomes one function that, on its first call, asks find() for its target and
// keeps the pointer in a static of its own; later calls jump straight through it. The macro names
// kLibrary without taking it as a parameter, so this constant must keep its name and stand before
// the first OMB_CALL.
constexpr omb::calls::Library kLibrary = omb::calls::kKernel;
}  // namespace

extern "C" {

// The macro turns the name into the string that find() looks up, so it must be spelled exactly as
// the library exports it, and extern "C" keeps it unmangled. The last argument must repeat the
// parameter names in order: two swapped names of the same type, such as mode and share in
// kernelOpenFile, would still compile. A function without parameters takes (void) and (), as
// kernelLiveBlocks does.
OMB_CALL(HostAddress, kernelAddressOf, (const void* pointer), (pointer))
OMB_CALL(void*, kernelPointerOf, (HostAddress address), (address))
OMB_CALL(void, kernelForgetAddress, (const void* pointer), (pointer))
OMB_CALL(HostAddress, kernelAddressOfFunction, (KernelFunction function), (function))
OMB_CALL(KernelFunction, kernelFunctionOf, (HostAddress address), (address))
OMB_CALL(void*, kernelAlloc, (uint32_t size), (size))
OMB_CALL(void, kernelFree, (void* block), (block))
OMB_CALL(int32_t, kernelLiveBlocks, (void), ())
OMB_CALL(void, kernelFailAllocation, (int32_t n), (n))
OMB_CALL(int32_t, kernelOpenFile, (const char* name, int32_t mode, int32_t share), (name, mode, share))
OMB_CALL(int32_t, kernelOpenMemory, (const void* data, uint32_t size), (data, size))
OMB_CALL(int32_t, kernelNameMemoryFile, (int32_t handle, char* name, int32_t size), (handle, name, size))
OMB_CALL(int32_t, kernelCloseFile, (int32_t handle), (handle))
OMB_CALL(int32_t, kernelRead, (int32_t handle, void* buffer, int32_t count), (handle, buffer, count))
OMB_CALL(int32_t, kernelSeek, (int32_t handle, int32_t offset, int32_t origin), (handle, offset, origin))
OMB_CALL(int32_t, kernelReadCount, (int32_t handle), (handle))
OMB_CALL(int32_t, kernelInitBitmap, (void* bitmap, int32_t recordSize, int32_t width, int32_t height, int32_t bits),
         (bitmap, recordSize, width, height, bits))
OMB_CALL(int32_t, kernelAllocBitmap, (void* bitmap, int32_t flag), (bitmap, flag))
OMB_CALL(int32_t, kernelFreeBitmap, (void* bitmap), (bitmap))
OMB_CALL(int32_t, kernelFillBitmap, (void* bitmap, int32_t value), (bitmap, value))
OMB_CALL(void*, kernelCreateBitmapDC, (void* bitmap), (bitmap))
OMB_CALL(int32_t, kernelDeleteBitmapDC, (void* dc), (dc))
OMB_CALL(void*, kernelBitmapOfDC, (void* dc), (dc))
OMB_CALL(int32_t, kernelBitmapToInfo, (void* info, const void* bitmap), (info, bitmap))
OMB_CALL(int32_t, kernelAccessBitmap, (void* bitmap), (bitmap))
OMB_CALL(int32_t, kernelReleaseBitmap, (void* bitmap), (bitmap))
OMB_CALL(int32_t, kernelGetBitmapRows, (void* bitmap, void* buffer, int32_t row, int32_t count),
         (bitmap, buffer, row, count))
OMB_CALL(int32_t, kernelPutBitmapRow, (void* bitmap, const void* buffer, int32_t row, int32_t count),
         (bitmap, buffer, row, count))
OMB_CALL(uint8_t*, kernelBitmapPixels, (const void* bitmap), (bitmap))
OMB_CALL(uint32_t, kernelBitmapBytes, (const void* bitmap), (bitmap))

}  // extern "C"
