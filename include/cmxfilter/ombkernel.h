/* SPDX-License-Identifier: MIT */
/*
 * ombkernel.h - the kernel library: memory, host addresses, files, bitmaps.
 *
 * Records exchanged with the host keep 32-bit address fields on every
 * platform. A HostAddress names a native pointer; the library maps one to the
 * other. Blocks from kernelAlloc have an address from the start; any other
 * pointer gets one the first time it is asked for.
 *
 * Threads: every function may be called from several threads at once. Memory,
 * addresses and the file table are guarded inside; a file handle, a bitmap
 * record or a device context must be used by one thread at a time.
 */
#ifndef OMBKERNEL_H
#define OMBKERNEL_H
/* clang-format off: the tables of record positions keep their comments in columns */

#include <stdint.h>

/*
 * OMBKERNEL_API marks the library's functions: exported from libombkernel while it
 * is built (OMBKERNEL_BUILDING defined), imported by everyone else. Everything
 * else in the library is hidden.
 */
#ifndef OMBKERNEL_API
#if defined(_WIN32)
#ifdef OMBKERNEL_BUILDING
#define OMBKERNEL_API __declspec(dllexport)
#else
#define OMBKERNEL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define OMBKERNEL_API __attribute__((visibility("default")))
#else
#define OMBKERNEL_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HostAddress;

/*
 * The generic function type for addresses of functions (the row callback):
 * convert a function pointer to it with a cast, which ISO C allows between
 * function pointer types, and call it only after converting it back to the
 * function's own type.
 */
typedef void (*KernelFunction)(void);

/* ---- Host addresses ---------------------------------------------------- */

/*
 * The address of a pointer: 0 for null. A block from kernelAlloc has its
 * address until it is freed; any other pointer keeps the one it gets here
 * until kernelForgetAddress (one address per pointer, for the whole process,
 * whichever thread asks). 0 also when no address is left (the 32-bit space is
 * full).
 */
OMBKERNEL_API HostAddress kernelAddressOf(const void* pointer);
/* The pointer an address names; null for 0 or an address never given. */
OMBKERNEL_API void* kernelPointerOf(HostAddress address);
/*
 * Gives up the address of a pointer that is no block, e.g. a host's record or
 * string once no request names it; blocks keep theirs until kernelFree. The
 * address may later name another pointer.
 */
OMBKERNEL_API void kernelForgetAddress(const void* pointer);
/*
 * The address of a function, for a record field such as the row callback:
 * kernelAddressOfFunction((KernelFunction)myCallback). A function keeps its
 * address for the whole process; 0 for null.
 */
OMBKERNEL_API HostAddress kernelAddressOfFunction(KernelFunction function);
/* The function named by an address from kernelAddressOfFunction; null for 0
   or an address never given. */
OMBKERNEL_API KernelFunction kernelFunctionOf(HostAddress address);

/* ---- Memory ------------------------------------------------------------ */

/*
 * A block of at least `size` bytes (up to 1 GiB), aligned as malloc's, with a
 * host address; null when refused. Contents are undefined.
 */
OMBKERNEL_API void* kernelAlloc(uint32_t size);
/* Releases a block from kernelAlloc; null and pointers that are no live block are ignored. */
OMBKERNEL_API void kernelFree(void* block);
/* Test hooks: blocks not yet freed, all threads together; refuse the n-th
   allocation counted from now, of any thread, and no other (0: off). */
OMBKERNEL_API int32_t kernelLiveBlocks(void);
OMBKERNEL_API void kernelFailAllocation(int32_t n);

/* ---- Files ------------------------------------------------------------- */

/*
 * The open mode and sharing values that hosts and the module pass to
 * kernelOpenFile: read access, others may read meanwhile. This kernel serves
 * every file read-only and does not examine either value; pass these.
 */
#define KERNEL_OPEN_MODE_READ  0x8000
#define KERNEL_OPEN_SHARE_READ 256

/*
 * Files are read-only and served from memory: opening reads the whole file
 * once. Handles are small non-negative integers; every function answers a
 * negative value for a handle that is not open. Each handle has one position,
 * shared by everyone who uses the handle.
 */
/* Opens a named file; the handle, or -1 (no name, cannot be read). */
OMBKERNEL_API int32_t kernelOpenFile(const char* name, int32_t mode, int32_t share);
/* Serves a copy of `size` bytes as a file; the handle, or -1. */
OMBKERNEL_API int32_t kernelOpenMemory(const void* data, uint32_t size);
/*
 * Names a file served from memory, so that code which opens files by name
 * (the module's fltLoad opens CMX_LOAD_FILE_NAME with kernelOpenFile) reads
 * those bytes: writes a zero-terminated name of the form "omb-memory:H.S" to
 * `name` (room for `size` bytes; 32 always suffice) and answers its length,
 * or -1 for a handle that is not an open memory file or too little room.
 * kernelOpenFile of the name opens a new handle on the same bytes (nothing is
 * copied) for as long as `handle` stays open; after that the name opens
 * nothing, even when a later file gets the same handle. Names of this form
 * are the kernel's: a file on disk named so is not reached through them.
 *
 *     int32_t file = kernelOpenMemory(bytes, size);
 *     char name[32];
 *     kernelNameMemoryFile(file, name, sizeof name);
 *     ... CMX_LOAD_FILE_NAME = kernelAddressOf(name); fltLoad(...) ...
 *     kernelCloseFile(file);
 */
OMBKERNEL_API int32_t kernelNameMemoryFile(int32_t handle, char* name, int32_t size);
/* Closes a handle: 1, or -1 when it was not open. */
OMBKERNEL_API int32_t kernelCloseFile(int32_t handle);
/* Copies up to `count` bytes from the position on and moves it: the bytes
   copied (0 at the end), or -1. */
OMBKERNEL_API int32_t kernelRead(int32_t handle, void* buffer, int32_t count);
/* The origins of kernelSeek: the start of the file, the position, the end. */
#define KERNEL_SEEK_SET 0
#define KERNEL_SEEK_CUR 1
#define KERNEL_SEEK_END 2
/* Moves the position to `offset` from `origin` (KERNEL_SEEK_SET, _CUR or
   _END), clamped to the start: the new position, or -1. Past the end is
   allowed; reads there give 0 bytes. kernelSeek(h, 0, KERNEL_SEEK_CUR)
   answers the position and kernelSeek(h, 0, KERNEL_SEEK_END) the size. */
OMBKERNEL_API int32_t kernelSeek(int32_t handle, int32_t offset, int32_t origin);
/* Test hook: kernelRead calls so far on an open handle. */
OMBKERNEL_API int32_t kernelReadCount(int32_t handle);

/* ---- Bitmaps ----------------------------------------------------------- */

/*
 * Bitmaps: rows padded to 4 bytes, stored bottom-up (row 0 is the bottom);
 * 24-bit pixels are blue, green, red. A bitmap is described by the 164-byte
 * record below (little-endian), which the library writes and a host only
 * reads; cmxfilter.h names the same fields CMX_BM_* and adds the ones the
 * module writes for its hosts. Functions answer 1 on success and 0 on
 * failure unless they say otherwise.
 */
#define KERNEL_BITMAP_RECORD_SIZE   164
#define KERNEL_BITMAP_WIDTH         12 /* i32: width in pixels */
#define KERNEL_BITMAP_HEIGHT        16 /* i32: height in pixels, the number of rows */
#define KERNEL_BITMAP_BITS          20 /* i32: bits per pixel */
#define KERNEL_BITMAP_BYTES_PER_ROW 24 /* i32: bytes of one row, padded to 4 */
#define KERNEL_BITMAP_ROW_ORDER     48 /* u32: KERNEL_BITMAP_BOTTOM_UP */
#define KERNEL_BITMAP_IMAGE_BYTES   56 /* u32: bytes per row times height */
#define KERNEL_BITMAP_PIXELS \
    60                               /* address of the pixel storage, a kernelAlloc
                                           block, or 0 (the library's only) */
#define KERNEL_BITMAP_ROWS_STORED 64 /* i32: rows that storage holds (the library's only) */
#define KERNEL_BITMAP_BOTTOM_UP   4  /* the row order of every bitmap */
/* Clears the record (at least 164 bytes: recordSize) and describes an empty
   bitmap of width x height (negative: 0) at `bits` (1 to 32) per pixel. */
OMBKERNEL_API int32_t kernelInitBitmap(void* bitmap, int32_t recordSize, int32_t width, int32_t height, int32_t bits);
/* Obtains zeroed storage for every row the record describes. `flag` is not
   examined (the module passes 1). */
OMBKERNEL_API int32_t kernelAllocBitmap(void* bitmap, int32_t flag);
/* Releases the storage; the record keeps its description. */
OMBKERNEL_API int32_t kernelFreeBitmap(void* bitmap);
/* Sets every stored byte to the low byte of `value`. */
OMBKERNEL_API int32_t kernelFillBitmap(void* bitmap, int32_t value);
/* A device context that paints into the bitmap (vectorPaint), or null;
   release it with kernelDeleteBitmapDC before the record goes. */
OMBKERNEL_API void* kernelCreateBitmapDC(void* bitmap);
OMBKERNEL_API int32_t kernelDeleteBitmapDC(void* dc);
/* The record a device context paints into, or null. */
OMBKERNEL_API void* kernelBitmapOfDC(void* dc);
/* Copies width, height, bits per pixel, bytes per row, row order and image
   bytes from `bitmap` into the record `info`; its other bytes stay. */
OMBKERNEL_API int32_t kernelBitmapToInfo(void* info, const void* bitmap);
/* Brackets row access; this kernel needs neither, but answers 1 for a record. */
OMBKERNEL_API int32_t kernelAccessBitmap(void* bitmap);
OMBKERNEL_API int32_t kernelReleaseBitmap(void* bitmap);
/* Copies stored row `row` (up to `count` bytes, at most one row) into buffer. */
OMBKERNEL_API int32_t kernelGetBitmapRows(void* bitmap, void* buffer, int32_t row, int32_t count);
/* Stores one row of `count` bytes at `row`, growing the storage as needed
   (`count` fixes the row size of a record without storage). */
OMBKERNEL_API int32_t kernelPutBitmapRow(void* bitmap, const void* buffer, int32_t row, int32_t count);
/* The pixel storage of a record (null when it has none). */
OMBKERNEL_API uint8_t* kernelBitmapPixels(const void* bitmap);
/* Bytes of that storage that hold rows: rows stored x bytes per row (0 without
   storage). Rows past this are not there, whatever the record's height says. */
OMBKERNEL_API uint32_t kernelBitmapBytes(const void* bitmap);

#ifdef __cplusplus
}
#endif

/* clang-format on */
#endif
