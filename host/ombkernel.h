/*
 * ombkernel.h - the kernel library: memory, host addresses, files, bitmaps.
 *
 * Records exchanged with the host keep 32-bit address fields on every
 * platform. A HostAddress names a native pointer; the library maps one to the
 * other. Blocks from kernelAlloc have an address from the start; any other
 * pointer gets one the first time it is asked for.
 */
#ifndef OMBKERNEL_H
#define OMBKERNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HostAddress;

/* Host addresses. */
HostAddress kernelAddressOf(const void* pointer);   /* 0 for null */
void* kernelPointerOf(HostAddress address);         /* null for 0 or unknown */
void kernelForgetAddress(const void* pointer);      /* drops a non-block address */

/* Memory. Blocks hold at least the size asked for; contents are undefined. */
void* kernelAlloc(uint32_t size);
void kernelFree(void* block);
/* Test hooks: blocks not yet freed; refuse the n-th allocation from now (0: off). */
int32_t kernelLiveBlocks(void);
void kernelFailAllocation(int32_t n);

/* Files, read-only, served from memory. Handles are small non-negative integers. */
int32_t kernelOpenFile(const char* name, int32_t mode, int32_t share);
int32_t kernelOpenMemory(const void* data, uint32_t size); /* a copy served as a file */
int32_t kernelCloseFile(int32_t handle);
int32_t kernelRead(int32_t handle, void* buffer, int32_t count);
int32_t kernelSeek(int32_t handle, int32_t offset, int32_t origin); /* 0 start, 1 current, 2 end */
int32_t kernelReadCount(int32_t handle); /* test hook: kernelRead calls on an open handle */

/*
 * Bitmaps: 24-bit rows in blue-green-red order, padded to 4 bytes, stored
 * bottom-up (row 0 is the bottom). The 164-byte record keeps width at 12,
 * height at 16, bits per pixel at 20, bytes per row at 24, row order at 48,
 * image bytes at 56, the address of its pixel storage at 60 and the number of
 * rows that storage holds at 64.
 */
int32_t kernelInitBitmap(void* bitmap, int32_t recordSize, int32_t width, int32_t height,
                         int32_t bits);
int32_t kernelAllocBitmap(void* bitmap, int32_t flag);
int32_t kernelFreeBitmap(void* bitmap);
int32_t kernelFillBitmap(void* bitmap, int32_t value);
void* kernelCreateBitmapDC(void* bitmap);
int32_t kernelDeleteBitmapDC(void* dc);
void* kernelBitmapOfDC(void* dc);
int32_t kernelBitmapToInfo(void* info, const void* bitmap);
int32_t kernelAccessBitmap(void* bitmap);
int32_t kernelGetBitmapRows(void* bitmap, void* buffer, int32_t row, int32_t count);
int32_t kernelReleaseBitmap(void* bitmap);
int32_t kernelPutBitmapRow(void* bitmap, const void* buffer, int32_t row, int32_t count);
/* The pixel storage of a record (null when it has none). */
uint8_t* kernelBitmapPixels(const void* bitmap);
/* Bytes of that storage that hold rows: rows stored x bytes per row (0 without
   storage). Rows past this are not there, whatever the record's height says. */
uint32_t kernelBitmapBytes(const void* bitmap);

#ifdef __cplusplus
}
#endif

#endif
