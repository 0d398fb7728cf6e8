/*
 * cmxfilter.h - entry points of the CMX filter module and the host records
 * they exchange.
 *
 * Every record is a plain block of bytes with fixed positions, little-endian,
 * with 32-bit address fields (HostAddress, see ombkernel.h). Hosts build the
 * records with the positions below and the kernel library's address mapping.
 */
#ifndef CMXFILTER_H
#define CMXFILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CMX_EXPORT __declspec(dllexport)
#else
#define CMX_EXPORT __attribute__((visibility("default")))
#endif

/* Result codes answered by every entry point. */
enum CmxResult {
    CMX_DONE = 1,
    CMX_SHORT = 2,
    CMX_ERR_MEMORY = -1,
    CMX_ERR_SHORT_READ = -7,
    CMX_ERR_FORMAT = -9,
    CMX_ERR_NO_HANDLE = -13,
    CMX_ERR_OPEN = -14,
    CMX_ERR_SAVE = -16
};

/* The toolkit's format number of CMX. */
#define CMX_FORMAT_NUMBER 261

/* InfoRequest, handed to fltInfo. */
#define CMX_INFO_REQUEST_SIZE 532
#define CMX_INFO_FILE_HANDLE 4     /* i32: an open file of the host */
#define CMX_INFO_FILE_INFO 8       /* address of the FileInfo record */
#define CMX_INFO_CACHE_HOLDER 12   /* address of a cache holder, or 0 */
#define CMX_INFO_WIDTH 32          /* i32 */
#define CMX_INFO_HEIGHT 36         /* i32 */
#define CMX_INFO_QUERY 40          /* i32, passed to vectorQuerySize */
#define CMX_INFO_VECTOR 44         /* address of the host's vector handle, or 0 */
#define CMX_INFO_FIRST_VALUE 512   /* i32 */
#define CMX_INFO_SECOND_VALUE 516  /* i32 */
#define CMX_INFO_PAGE 528          /* i32, 1-based; clamped and written back */

/* FileInfo, filled by fltInfo. */
#define CMX_FILE_INFO_SIZE 88
#define CMX_FI_FORMAT 4
#define CMX_FI_WIDTH 24
#define CMX_FI_HEIGHT 28
#define CMX_FI_BITS 32
#define CMX_FI_IMAGE_BYTES 40
#define CMX_FI_COMPRESSION 44      /* 5 bytes: "None" */
#define CMX_FI_ONE 64
#define CMX_FI_ZERO 68
#define CMX_FI_PAGE 72
#define CMX_FI_PAGES 76
#define CMX_FI_FIRST_VALUE 80
#define CMX_FI_SECOND_VALUE 84

/* The cache holder's field that receives the InfoCache address. */
#define CMX_CACHE_HOLDER_SIZE 1160
#define CMX_CACHE_HOLDER_FIELD 1156

/* InfoCache, 8 bytes handed to the host by fltInfo. */
#define CMX_INFO_CACHE_SIZE 8
#define CMX_CACHE_HANDLE 0         /* address of the vector handle */
#define CMX_CACHE_OWNED 4          /* 1: the module created the handle */

/* LoadRequest, handed to fltLoad. */
#define CMX_LOAD_REQUEST_SIZE 1788
#define CMX_LOAD_FILE_NAME 0       /* address of a zero-terminated name */
#define CMX_LOAD_BITMAP 4          /* address of the caller's BitmapRecord, or 0 */
#define CMX_LOAD_CALLBACK 12       /* address of the RowCallback */
#define CMX_LOAD_CALLBACK_DATA 16  /* i32 */
#define CMX_LOAD_WIDTH 80          /* i32 */
#define CMX_LOAD_HEIGHT 84         /* i32 */
#define CMX_LOAD_CALLBACK_FIRST 88 /* i32 */
#define CMX_LOAD_CACHE_HOLDER 92   /* address of a cache holder, or 0 */
#define CMX_LOAD_PAINT_OPTION 120  /* i32 */
#define CMX_LOAD_VECTOR 124        /* address of the caller's vector handle */
#define CMX_LOAD_MODE 1744         /* i32: 0 new or cached handle, 1 caller's */
#define CMX_LOAD_FIRST_VALUE 1768  /* i32 */
#define CMX_LOAD_SECOND_VALUE 1772 /* i32 */
#define CMX_LOAD_PAGE 1784         /* i32, 1-based; clamped and written back */

/* BitmapRecord, the toolkit's 164-byte bitmap record. */
#define CMX_BITMAP_RECORD_SIZE 164
#define CMX_BM_WIDTH 12
#define CMX_BM_HEIGHT 16
#define CMX_BM_BITS 20
#define CMX_BM_BYTES_PER_ROW 24
#define CMX_BM_EIGHT 40
#define CMX_BM_FLAG 52
#define CMX_BM_ROW_ORDER 48        /* 4: bottom-up */
#define CMX_BM_IMAGE_BYTES 56
#define CMX_BM_PIXELS 60           /* toolkit: address of the pixel storage */
#define CMX_BM_ROWS_STORED 64      /* toolkit: rows held by the storage */
#define CMX_BM_FIRST_VALUE 72
#define CMX_BM_SECOND_VALUE 76

/* Vector handle, the 973-byte record of the vector library. */
#define CMX_VECTOR_HANDLE_SIZE 973
#define CMX_VH_RECT 16             /* 4 x i32: left, top, right, bottom */
#define CMX_VH_PAINT_OPTION 517    /* i32 */
#define CMX_VH_DRAWING_FLAGS 949   /* i32: 0x2002 while the module draws */
#define CMX_DRAWING_FLAGS_BUSY 0x2002

/* Row callback flags. */
#define CMX_ROW_ALWAYS 3
#define CMX_ROW_FIRST 4
#define CMX_ROW_LAST 8

/*
 * The host's row callback: (callback first argument, caller's BitmapRecord,
 * row buffer, flags, call index, rows in the buffer (1), callback data);
 * answers 1 to go on.
 */
typedef int32_t (*CmxRowCallback)(int32_t first, void* bitmap, void* row, int32_t flags,
                                  int32_t index, int32_t rows, int32_t data);

CMX_EXPORT int32_t fltInfo(void* request);
CMX_EXPORT int32_t fltLoad(void* request);
CMX_EXPORT int32_t fltSave(void* argument);
CMX_EXPORT int32_t fltFreeData(void* block, int32_t flag);
CMX_EXPORT int32_t fltModuleEntry(void* instance, uint32_t reason, void* reserved);

/* Types of the entry points, for hosts that look them up by name. */
typedef int32_t (*CmxInfoFn)(void*);
typedef int32_t (*CmxLoadFn)(void*);
typedef int32_t (*CmxSaveFn)(void*);
typedef int32_t (*CmxFreeDataFn)(void*, int32_t);
typedef int32_t (*CmxModuleEntryFn)(void*, uint32_t, void*);

#ifdef __cplusplus
}
#endif

#endif
