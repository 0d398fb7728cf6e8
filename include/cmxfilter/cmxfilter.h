/* SPDX-License-Identifier: MIT */
/*
 * cmxfilter.h - entry points of the CMX filter module and the host records
 * they exchange.
 *
 * Every record is a plain block of bytes with fixed positions, little-endian,
 * with 32-bit address fields (HostAddress, see ombkernel.h: store
 * kernelAddressOf(pointer), never the pointer itself). A host allocates each
 * record it hands over, zeroes it, and writes the fields below; fields that
 * are not listed are never examined. The CMX_*_SIZE values are the smallest
 * size a record may have.
 *
 * Who writes what: "host" fields are read by the module and left as they are
 * unless a line says otherwise; "module" fields are written by the module;
 * "toolkit" fields belong to the kernel or vector library and are written by
 * its functions only.
 *
 * ---- How a host loads a page ---------------------------------------------
 *
 * The module reads files through the kernel library (ombkernel.h) and draws
 * into vector handles of the vector library (ombvector.h); the host links or
 * loads both, and calls the entry points below.
 *
 * 1. Identify (optional): open the file with
 *    kernelOpenFile(name, KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ) (or
 *    kernelOpenMemory), zero an InfoRequest and a FileInfo, set
 *    CMX_INFO_FILE_HANDLE, CMX_INFO_FILE_INFO, CMX_INFO_PAGE and call
 *    fltInfo. It answers CMX_DONE for a CMX file; the FileInfo then holds the
 *    format number, the page count and the page that was drawn. Its width and
 *    height only repeat the request: the drawing's natural size comes from
 *    vectorQuerySize on a drawn handle (step 3), e.g. the one fltInfo leaves
 *    in a cache holder. The host closes its file afterwards.
 *
 * 2. Bitmap path: the module paints the page into a 24-bit picture and hands
 *    it over row by row. Zero a LoadRequest and a BitmapRecord; set
 *    CMX_LOAD_FILE_NAME (address of the name), CMX_LOAD_BITMAP (address of
 *    the BitmapRecord: a non-zero value here chooses this path),
 *    CMX_LOAD_CALLBACK (kernelAddressOfFunction of the row callback),
 *    CMX_LOAD_WIDTH and CMX_LOAD_HEIGHT (the picture's size in pixels),
 *    CMX_LOAD_MODE 0 and CMX_LOAD_PAGE; call fltLoad. The drawing is fitted
 *    into the picture with one scale for both axes, centred, on a black
 *    ground. The callback receives the top row first; each row is
 *    CMX_BM_BYTES_PER_ROW bytes of blue, green, red triples (padded to 4
 *    bytes), valid only during the call. fltLoad answers CMX_DONE, an error
 *    code, or the callback's first answer other than 1.
 *
 * 3. Vector path: the page stays as layers, groups and objects in the host's
 *    own vector handle. Zero CMX_VECTOR_HANDLE_SIZE bytes and call vectorInit
 *    on them; set CMX_LOAD_FILE_NAME, CMX_LOAD_BITMAP 0 (zero chooses this
 *    path), CMX_LOAD_VECTOR (address of the handle), CMX_LOAD_MODE 1 and
 *    CMX_LOAD_PAGE; call fltLoad. Then:
 *    - vectorQuerySize(handle, dpi, &w, &h): the natural size in pixels at
 *      dpi (72 gives points);
 *    - to paint: set the handle's rectangle (CMX_VH_RECT: left, top, right,
 *      bottom in device pixels), call vectorSetOrigin(handle, {0, 0}), then
 *      vectorPaint(dc, handle, 1) with a device context from
 *      kernelCreateBitmapDC of a 24-bit bitmap, or vectorPaintCairo(cr,
 *      handle, 1) onto any Cairo context. An unset rectangle (all zero)
 *      paints nothing. The drawing is fitted into the rectangle as on the
 *      bitmap path;
 *    - vectorFree(handle) when done.
 *    With CMX_LOAD_MODE 0 and no bitmap the module draws into a handle of its
 *    own and frees it again: only the result reaches the host.
 *
 * 4. Reusing fltInfo's drawing: give fltInfo a cache holder
 *    (CMX_INFO_CACHE_HOLDER, CMX_CACHE_HOLDER_SIZE zeroed bytes). On success
 *    its CMX_CACHE_HOLDER_FIELD names an InfoCache whose handle holds the
 *    drawn page. A mode-0 fltLoad given the same holder (CMX_LOAD_CACHE_HOLDER)
 *    paints that handle instead of drawing the file again, whatever page it
 *    asks for. The host releases the cache: when CMX_CACHE_OWNED is 1,
 *    vectorFree and kernelFree on the handle; then fltFreeData(cache,
 *    CMX_FREE_RELEASE).
 *
 * ---- Threads ----------------------------------------------------------------
 *
 * The module keeps no state between calls but the calling thread's record
 * of its last fault (fltLastFault): any entry point may run on
 * several threads at once, as long as the calls share none of their
 * records, file handles or vector handles. The kernel guards its memory,
 * addresses and file table with locks of its own, and the vector library its
 * handle registry and font caches, so calls on different files and handles
 * need no lock of the host's. Not allowed at the same time:
 * - two calls that use one file handle (its position is not guarded), one
 *   vector handle, cache holder or InfoCache, or one BitmapRecord;
 * - kernelForgetAddress on a pointer that a running call's record still
 *   names (addresses are per pointer and process-wide: a string shared by two
 *   threads has one address, and forgetting it takes it from both);
 * - the test hook kernelFailAllocation while other threads allocate (it
 *   counts allocations of every thread).
 * The row callback runs on the thread that called fltLoad, during that call.
 */
#ifndef CMXFILTER_H
#define CMXFILTER_H
/* clang-format off: the tables of record positions keep their comments in columns */

#include <stdint.h>

#include <cmxfilter/version.h>
#include "ombkernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The entry points are exported from the module while it is built
 * (CMXFILTER_BUILDING defined) and imported by its hosts.
 */
#if defined(_WIN32)
#ifdef CMXFILTER_BUILDING
#define CMX_EXPORT __declspec(dllexport)
#else
#define CMX_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define CMX_EXPORT __attribute__((visibility("default")))
#else
#define CMX_EXPORT
#endif

/*
 * Result codes answered by every entry point. CMX_DONE is success; anything
 * below 1 is a failure. fltLoad on the bitmap path may also answer whatever
 * the row callback answered when it stopped the rows.
 */
enum CmxResult {
    CMX_DONE = 1,            /* success */
    CMX_SHORT = 2,           /* used inside the module: a record shorter than its
                                full form, skipped; not a failure */
    CMX_ERR_MEMORY = -1,     /* a block was refused (kernelAlloc, bitmap storage) */
    CMX_ERR_SHORT_READ = -7, /* the file ended before a record it announces */
    CMX_ERR_FORMAT = -9,     /* not a CMX file, an impossible value in it, a null
                                request, or a load mode other than 0 and 1 */
    CMX_ERR_NO_HANDLE = -13, /* mode 1 without the caller's vector handle, or a
                                cache that names no handle */
    CMX_ERR_OPEN = -14,      /* fltLoad could not open the named file */
    CMX_ERR_SAVE = -16,      /* fltSave: writing CMX is not supported */
    CMX_ERR_WORK_LIMIT = -20, /* the drawing needs more work than one request may
                                do: its references would walk its tables more
                                often than the module allows (a file built to
                                keep a reader busy; honest drawings stay far
                                below the limit) */
    CMX_ERR_INDEX = -21      /* fltInfoIndexed: the page index is not one that
                                fltScanPages made for this file as it is now
                                (another file, a file that changed, an entry
                                altered); nothing was drawn */
};

/* The toolkit's format number of CMX, written to CMX_FI_FORMAT. */
#define CMX_FORMAT_NUMBER 261

/*
 * InfoRequest, handed to fltInfo; all fields are the host's. The module reads
 * them and writes back only CMX_INFO_PAGE.
 */
#define CMX_INFO_REQUEST_SIZE 532
#define CMX_INFO_FILE_HANDLE \
    4 /* i32: a file open in the kernel (kernelOpenFile,
                                      kernelOpenMemory); read and seeked, never
                                      closed: the host closes it */
#define CMX_INFO_FILE_INFO \
    8 /* address of the host's FileInfo record, or 0
                                      (nothing is reported then) */
#define CMX_INFO_CACHE_HOLDER \
    12 /* address of a cache holder that receives the
                                      drawn page, or 0: the drawing is released
                                      before fltInfo returns */
#define CMX_INFO_WIDTH \
    32                     /* i32: the width in pixels of the bitmap the host
                                      has in mind; only copied to CMX_FI_WIDTH and
                                      used for CMX_FI_IMAGE_BYTES */
#define CMX_INFO_HEIGHT 36 /* i32: likewise the height */
#define CMX_INFO_QUERY \
    40 /* i32: passed unchanged to vectorQuerySize, whose
                                      answer the module does not use; this toolkit
                                      reads it as dots per inch (0 or less: 96) */
#define CMX_INFO_VECTOR \
    44 /* address of the host's own vector handle
                                      (vectorInit done) to draw into, or 0: the
                                      module makes one */
#define CMX_INFO_FIRST_VALUE \
    512                           /* i32: the host's own; copied to
                                      CMX_FI_FIRST_VALUE on success, meaning unknown */
#define CMX_INFO_SECOND_VALUE 516 /* i32: likewise, to CMX_FI_SECOND_VALUE */
#define CMX_INFO_PAGE \
    528 /* i32: the wanted page, 1-based. Below 1 becomes
                                      1, beyond the last the last (0 for a file
                                      without pages); a changed value is written
                                      back, before the page is drawn */

/*
 * FileInfo, filled by fltInfo on success (all fields module-written; the
 * others keep what the host put there). On a failure it is untouched, except
 * CMX_FI_PAGES once the pages were counted.
 */
#define CMX_FILE_INFO_SIZE 88
#define CMX_FI_FORMAT      4 /* i32: CMX_FORMAT_NUMBER */
#define CMX_FI_WIDTH \
    24                   /* i32: CMX_INFO_WIDTH repeated, not the drawing's
                                      size (see vectorQuerySize) */
#define CMX_FI_HEIGHT 28 /* i32: CMX_INFO_HEIGHT repeated */
#define CMX_FI_BITS   32 /* i32: 24, the bits per pixel of the bitmap path */
#define CMX_FI_IMAGE_BYTES \
    40                        /* u32: bytes of a 24-bit bitmap of that width and
                                      height, rows padded to 4 bytes, modulo 2^32 */
#define CMX_FI_COMPRESSION 44 /* 5 bytes: "None" and its terminating zero */
#define CMX_FI_UNKNOWN_64  64 /* i32: always 1; purpose unknown */
#define CMX_FI_UNKNOWN_68  68 /* i32: always 0; purpose unknown */
#define CMX_FI_PAGE \
    72 /* i32: the page that was drawn (1-based; 0 when the
                                      file has no pages) */
#define CMX_FI_PAGES \
    76                         /* i32: the number of pages; written as soon as they
                                      are counted, so also on a later failure */
#define CMX_FI_FIRST_VALUE  80 /* i32: CMX_INFO_FIRST_VALUE repeated */
#define CMX_FI_SECOND_VALUE 84 /* i32: CMX_INFO_SECOND_VALUE repeated */

/*
 * The cache holder: a host record of which the module uses one field. fltInfo
 * stores the InfoCache's address there on success (and leaves it alone
 * otherwise); fltLoad reads it. The other bytes are never examined.
 */
#define CMX_CACHE_HOLDER_SIZE  1160
#define CMX_CACHE_HOLDER_FIELD 1156 /* address of an InfoCache, or 0 */

/*
 * InfoCache, 8 bytes from kernelAlloc, written by fltInfo and owned by the
 * host from then on (see step 4 above for releasing it).
 */
#define CMX_INFO_CACHE_SIZE 8
#define CMX_CACHE_HANDLE    0 /* address of the vector handle holding the page */
#define CMX_CACHE_OWNED \
    4 /* i32: 1 when the module created that handle (from
                                      kernelAlloc: vectorFree, then kernelFree it);
                                      0 when it is the host's CMX_INFO_VECTOR */

/*
 * LoadRequest, handed to fltLoad; all fields are the host's. The module
 * writes back only CMX_LOAD_PAGE.
 */
#define CMX_LOAD_REQUEST_SIZE 1788
#define CMX_LOAD_FILE_NAME \
    0 /* address of a zero-terminated file name, opened
                                      with kernelOpenFile for each pass and closed */
#define CMX_LOAD_BITMAP \
    4 /* address of the caller's BitmapRecord: the bitmap
                                      path; 0: the vector path */
#define CMX_LOAD_CALLBACK \
    12 /* bitmap path: the row callback's address, from
                                      kernelAddressOfFunction */
#define CMX_LOAD_CALLBACK_DATA \
    16 /* i32: the host's own; passed unchanged to the
                                      callback as its last argument (e.g. an index,
                                      or kernelAddressOf the host's context) */
#define CMX_LOAD_WIDTH \
    80                     /* i32: bitmap path: the picture's width in pixels
                                      (0 or less: an empty picture, no rows) */
#define CMX_LOAD_HEIGHT 84 /* i32: likewise the height; the number of rows */
#define CMX_LOAD_CALLBACK_FIRST \
    88 /* i32: the host's own; passed unchanged to the
                                      callback as its first argument */
#define CMX_LOAD_CACHE_HOLDER \
    92 /* address of the cache holder given to fltInfo, or
                                      0; in mode 0 its cached page is painted
                                      instead of drawing the file again, in mode 1
                                      a cache there makes fltLoad answer CMX_DONE
                                      at once without drawing */
#define CMX_LOAD_PAINT_OPTION \
    120 /* i32: bitmap path: 1 sets the handle's
                                      CMX_VH_PAINT_OPTION to 1 before painting; any
                                      other value leaves it. This toolkit paints
                                      the same either way; meaning unknown */
#define CMX_LOAD_VECTOR \
    124 /* mode 1: address of the caller's vector handle
                                      (vectorInit done); the page is drawn into it */
#define CMX_LOAD_MODE \
    1744 /* i32: CMX_LOAD_MODE_OWN or CMX_LOAD_MODE_CALLERS;
                                      any other value: CMX_ERR_FORMAT */
#define CMX_LOAD_FIRST_VALUE \
    1768                           /* i32: the host's own; copied to the BitmapRecord's
                                      CMX_BM_FIRST_VALUE; meaning unknown */
#define CMX_LOAD_SECOND_VALUE 1772 /* i32: likewise, to CMX_BM_SECOND_VALUE */
#define CMX_LOAD_PAGE \
    1784 /* i32: the wanted page, 1-based; clamped and written
                                      back as CMX_INFO_PAGE is */

/* Values of CMX_LOAD_MODE. */
#define CMX_LOAD_MODE_OWN     0 /* a handle of the module's own, or the cached one */
#define CMX_LOAD_MODE_CALLERS 1 /* the caller's handle at CMX_LOAD_VECTOR */

/*
 * BitmapRecord, the kernel's 164-byte bitmap record: the fields marked
 * "toolkit" are the kernel's KERNEL_BITMAP_* of ombkernel.h, the others
 * the module's.
 * On the bitmap path the host hands a zeroed one; fltLoad describes the
 * picture in it (width, height, bits, bytes per row, row order, image bytes
 * copied by kernelBitmapToInfo) but gives it no pixel storage: the pixels
 * reach the host only through the row callback.
 */
#define CMX_BITMAP_RECORD_SIZE KERNEL_BITMAP_RECORD_SIZE
#define CMX_BM_WIDTH           KERNEL_BITMAP_WIDTH         /* i32: width in pixels (toolkit) */
#define CMX_BM_HEIGHT          KERNEL_BITMAP_HEIGHT        /* i32: height in pixels, the number of rows (toolkit) */
#define CMX_BM_BITS            KERNEL_BITMAP_BITS          /* i32: bits per pixel; 24 from the module (toolkit) */
#define CMX_BM_BYTES_PER_ROW   KERNEL_BITMAP_BYTES_PER_ROW /* i32: bytes of one row, padded to 4 (toolkit) */
#define CMX_BM_UNKNOWN_40 \
    40                                           /* i32: set to 8 in the caller's record by fltLoad;
                                                   this toolkit does not read it; purpose unknown */
#define CMX_BM_ROW_ORDER KERNEL_BITMAP_ROW_ORDER /* u32: 4, rows stored bottom-up (toolkit) */
#define CMX_BM_FLAG \
    52                                               /* i32: host's value copied into the module's own
                                                   bitmap before its storage is obtained, then set
                                                   to 1 in the caller's record; this toolkit does
                                                   not read it; meaning unknown */
#define CMX_BM_IMAGE_BYTES KERNEL_BITMAP_IMAGE_BYTES /* u32: bytes per row times height (toolkit) */
#define CMX_BM_PIXELS \
    KERNEL_BITMAP_PIXELS                              /* address of the pixel storage, a kernelAlloc block,
                                                   or 0 (toolkit only: never write it) */
#define CMX_BM_ROWS_STORED  KERNEL_BITMAP_ROWS_STORED /* i32: rows that storage holds (toolkit only) */
#define CMX_BM_FIRST_VALUE  72                        /* i32: CMX_LOAD_FIRST_VALUE, set by fltLoad */
#define CMX_BM_SECOND_VALUE 76                        /* i32: CMX_LOAD_SECOND_VALUE, set by fltLoad */

/*
 * Vector handle, the 973-byte record of the vector library (ombvector.h).
 * The host provides the bytes (zeroed, any memory) and calls vectorInit on
 * them; the library keeps its own data in the first 8 bytes.
 */
#define CMX_VECTOR_HANDLE_SIZE 973
#define CMX_VH_RECT \
    16                          /* 4 x i32: left, top, right, bottom of the area
                                      vectorPaint fits the drawing into; written by
                                      whoever paints (the module on the bitmap path:
                                      0, 0, width, height) */
#define CMX_VH_PAINT_OPTION 517 /* i32: see CMX_LOAD_PAINT_OPTION; not read here */
#define CMX_VH_DRAWING_FLAGS \
    949 /* i32: CMX_DRAWING_FLAGS_BUSY while fltInfo draws
                                      and in the module's own handles; a host's
                                      handle has its own value again when the call
                                      returns. Not read by this toolkit; meaning
                                      unknown */
#define CMX_DRAWING_FLAGS_BUSY 0x2002

/*
 * PenRecord, the 64-byte outline of every object the module hands to the
 * vector library (inside the object's description). The widths at 8 and 12
 * are points / 2.54 rounded up, a coarse step of 2.54 pt. Beside them the
 * module writes the unrounded widths in points into bytes of the record that
 * are otherwise zero:
 *   20  u32  CMX_PEN_EXACT_MARK when the two doubles below are present
 *   24  f64  width in points (pen width x coordScale)
 *   32  f64  aspect width in points (the aspect product x coordScale)
 * This toolkit takes the doubles only when the mark is there, both are
 * finite and they agree with the integer widths (each integer the doubles /
 * 2.54 rounded up); any other record is painted from the integer widths.
 * After them, in bytes that are otherwise zero too, the module writes what
 * the file says of the outline beyond the style, width and colour:
 *   40  u8   CMX_PEN_EXTRAS: which of the fields below are present
 *            (CMX_PEN_HAS_ENDS, CMX_PEN_HAS_MODEL, CMX_PEN_HAS_DASH)
 *   41  u8   line ends: the cap in the low four bits (CMX_CAP_*), the join
 *            in the high four (CMX_JOIN_*); without CMX_PEN_HAS_ENDS the
 *            outline has round caps and joins
 *   42  u8   the line colour's model (CMX_COLOUR_MODEL_*)
 *   43  u8   the number of dash lengths at 48, 1 to 8
 *   44  4 x u8  the line colour's values in that model, as the file holds
 *            them: CMYK c, m, y, k and CMY c, m, y in percent, RGB r, g, b
 *            in 0..255, grey its one byte
 *   48  8 x u16  dash lengths in pen widths, drawn and skipped in turn
 * The colour at 16 stays the one the module computes; a host may show the
 * model's values its own way (this toolkit converts CMYK and CMY through a
 * colour profile).
 */
#define CMX_PEN_RECORD_SIZE         64
#define CMX_PEN_STYLE               4           /* u32: 0 solid, 3 dashed, 5 none */
#define CMX_PEN_ASPECT_WIDTH        8           /* i32 */
#define CMX_PEN_WIDTH               12          /* i32 */
#define CMX_PEN_COLOUR              16          /* u32: 0x00BBGGRR */
#define CMX_PEN_EXACT               20          /* u32: CMX_PEN_EXACT_MARK or 0 */
#define CMX_PEN_WIDTH_POINTS        24          /* f64 */
#define CMX_PEN_ASPECT_WIDTH_POINTS 32          /* f64 */
#define CMX_PEN_EXACT_MARK          0x31505850u /* "PXP1" in memory order */
#define CMX_PEN_EXTRAS              40          /* u8: CMX_PEN_HAS_* */
#define CMX_PEN_ENDS                41          /* u8: cap | join << 4 */
#define CMX_PEN_MODEL               42          /* u8: CMX_COLOUR_MODEL_* */
#define CMX_PEN_DASH_COUNT          43          /* u8: 1 to CMX_PEN_DASH_MAX */
#define CMX_PEN_VALUES              44          /* 4 x u8 */
#define CMX_PEN_DASH                48          /* CMX_PEN_DASH_MAX x u16 */
#define CMX_PEN_DASH_MAX            8
#define CMX_PEN_HAS_ENDS            1
#define CMX_PEN_HAS_MODEL           2
#define CMX_PEN_HAS_DASH            4

/* Caps and joins of CMX_PEN_ENDS; any other value is butt, or miter. */
#define CMX_CAP_BUTT    0
#define CMX_CAP_ROUND   1
#define CMX_CAP_SQUARE  2
#define CMX_JOIN_MITER  0
#define CMX_JOIN_ROUND  1
#define CMX_JOIN_BEVEL  2

/* Colour models of CMX_PEN_MODEL and CMX_BRUSH_MODEL. */
#define CMX_COLOUR_MODEL_NONE 0 /* the colour has no model of the file's */
#define CMX_COLOUR_MODEL_RGB  1
#define CMX_COLOUR_MODEL_CMYK 2
#define CMX_COLOUR_MODEL_CMY  3
#define CMX_COLOUR_MODEL_GREY 4

/*
 * BrushRecord, the 172-byte fill: u32 size 172 at 0, u32 kind at 4, u32
 * style at 8 (0 solid, 1 hollow), u32 colour 0x00BBGGRR at 12, u32 flag at
 * 16. Beside them, in bytes otherwise zero, the fill colour as the file
 * defined it:
 *   20  u8   CMX_BRUSH_EXTRAS: CMX_BRUSH_HAS_MODEL when the two below are present
 *   21  u8   the fill colour's model (CMX_COLOUR_MODEL_*)
 *   24  4 x u8  its values, as CMX_PEN_VALUES
 */
#define CMX_BRUSH_RECORD_SIZE 172
#define CMX_BRUSH_EXTRAS      20 /* u8 */
#define CMX_BRUSH_MODEL       21 /* u8 */
#define CMX_BRUSH_VALUES      24 /* 4 x u8 */
#define CMX_BRUSH_HAS_MODEL   1

/* Flags, the row callback's fourth argument. */
#define CMX_ROW_ALWAYS 3 /* set on every call; meaning unknown */
#define CMX_ROW_FIRST  4 /* the first row (index 0) */
#define CMX_ROW_LAST   8 /* the last row */

/*
 * The host's row callback, called once per row with, in order: the callback
 * first argument (CMX_LOAD_CALLBACK_FIRST), the caller's BitmapRecord
 * (already describing the picture), the row buffer, the flags, the call's
 * index (0 for the top row), the number of rows in the buffer (always 1) and
 * the callback data (CMX_LOAD_CALLBACK_DATA). It answers 1 to go on; any
 * other answer stops the rows and becomes fltLoad's result. Store its address
 * with kernelAddressOfFunction((KernelFunction)callback).
 */
typedef int32_t (*CmxRowCallback)(int32_t first, void* bitmap, void* row, int32_t flags, int32_t index, int32_t rows,
                                  int32_t data);

/* fltInfo(InfoRequest): identifies the file and draws the page; CMX_DONE or an error. */
CMX_EXPORT int32_t fltInfo(void* request);
/* fltLoad(LoadRequest): loads one page on the bitmap or the vector path. */
CMX_EXPORT int32_t fltLoad(void* request);
/* fltSave(anything): always CMX_ERR_SAVE; the argument is not examined. */
CMX_EXPORT int32_t fltSave(void* argument);
/*
 * fltFreeData(block, flag): with flag CMX_FREE_RELEASE, releases a block the
 * host got from the module (an InfoCache) with kernelFree; with any other
 * flag, or a null block, does nothing. Always CMX_DONE.
 */
CMX_EXPORT int32_t fltFreeData(void* block, int32_t flag);
#define CMX_FREE_RELEASE 0

/*
 * ---- Many pages: scan once, draw any page ---------------------------------
 *
 * fltInfo and fltLoad count the pages on every call, walking the whole file,
 * so a host that draws every page of a long drawing walks it once per page.
 * Instead, a host may scan the file once with fltScanPages, which walks and
 * checks every chunk exactly as fltInfo's first pass does and keeps where
 * each page chunk stands, and then draw any page with fltInfoIndexed: the
 * header and the master index are read as usual, the page's chunk is read
 * at its offset and interpreted, and the drawing is finished as fltInfo
 * finishes it. The rest of the file is not walked again: the scan accepted
 * every chunk. fltInfoIndexed takes the InfoRequest of fltInfo and answers
 * what fltInfo answers for it, the same drawing included.
 *
 *   CmxPageIndex index = {sizeof index};
 *   if (fltScanPages(file, &index) == CMX_DONE) {
 *       ... set CMX_INFO_PAGE to any page and call fltInfoIndexed(request,
 *           &index) as often as needed, on the same open file ...
 *   }
 *   fltFreePageIndex(&index);
 *
 * The module reads an index only within the block it made: an index whose
 * count, file size or chunks do not match that block and the file (another
 * file's index, a file that changed since the scan, a field the host
 * altered) answers CMX_ERR_INDEX without drawing, and the host may fall
 * back to fltInfo. An index is the host's plain memory: one thread at a time
 * may free it, others may read it at once.
 */

/* One page chunk as the scan found it. */
typedef struct CmxPageChunk {
    int32_t offset; /* file offset of the chunk (its four-character id) */
    int32_t size;   /* its data size as stored, rounded up to even */
} CmxPageChunk;

typedef struct CmxPageIndex {
    uint32_t size;              /* host: sizeof(CmxPageIndex), set before fltScanPages */
    int32_t pages;              /* module: the number of pages, as CMX_FI_PAGES */
    int32_t fileSize;           /* module: the size in bytes of the file scanned */
    int32_t reserved;           /* module: 0 */
    const CmxPageChunk* chunks; /* module: `pages` chunks in page order, in a block
                                   of the module's; null before a scan and after
                                   fltFreePageIndex */
} CmxPageIndex;

/*
 * fltScanPages(file, index): walks the file open in the kernel under `file`
 * as fltInfo's scan pass does and fills the index. CMX_DONE; otherwise the
 * result fltInfo answers for the file (CMX_ERR_FORMAT, CMX_ERR_SHORT_READ,
 * CMX_ERR_MEMORY), or CMX_ERR_FORMAT for a null index or a size field below
 * sizeof(CmxPageIndex). On a failure the index holds no pages and no block
 * (nothing to release, though fltFreePageIndex may be called).
 * The file position is left anywhere; the file stays open.
 */
CMX_EXPORT int32_t fltScanPages(int32_t file, CmxPageIndex* index);
/*
 * fltInfoIndexed(request, index): fltInfo for the InfoRequest, with the page
 * count and the page's chunk taken from the index that fltScanPages filled
 * for the request's file. CMX_ERR_INDEX when the index does not fit (see
 * above); otherwise fltInfo's answers and records.
 */
CMX_EXPORT int32_t fltInfoIndexed(void* request, const CmxPageIndex* index);
/*
 * fltFreePageIndex(index): releases the block the index names (one that
 * fltScanPages made, whatever the other fields say) and leaves the index with
 * no pages and no block; a null index, one with a size field below
 * sizeof(CmxPageIndex), or one without a block is left as it is. Always
 * CMX_DONE.
 */
CMX_EXPORT int32_t fltFreePageIndex(CmxPageIndex* index);
/*
 * fltModuleEntry(instance, reason, reserved): called by a host when it loads
 * and unloads the module, with one of the reasons below. It answers 1 for
 * every reason and does nothing else; calling it is optional.
 */
CMX_EXPORT int32_t fltModuleEntry(void* instance, uint32_t reason, void* reserved);
#define CMX_REASON_PROCESS_DETACH 0
#define CMX_REASON_PROCESS_ATTACH 1
#define CMX_REASON_THREAD_ATTACH  2
#define CMX_REASON_THREAD_DETACH  3
/*
 * fltVersion(): the version the module was built as, CMXFILTER_VERSION_ENCODE
 * (major, minor, patch); compare with CMXFILTER_VERSION from the header a
 * host was compiled with.
 */
CMX_EXPORT uint32_t fltVersion(void);

/*
 * CmxFault: what the last entry point called on this thread met when it
 * failed, and where in the file; filled by fltLastFault. The entry points
 * answer a result code only; this record tells a host what to say about it
 * ("cut short at byte 6000 of 8192", "corrupt instruction at byte 1234").
 *
 *   size         sizeof(CmxFault), set by the host before the call
 *   result       what that entry point answered (CMX_DONE, or the callback's
 *                answer, when it met no fault: kind is then CMX_FAULT_NONE)
 *   kind         CMX_FAULT_*: what was wrong
 *   part         CMX_PART_*: what the module was reading
 *   offset       the file offset of the part's first byte (a chunk's id, an
 *                instruction's size field, a table chunk's id), or of the
 *                value refused (the form type at 8, the version character);
 *                -1 when the fault is not in the file
 *   wanted       CMX_FAULT_SHORT_READ: the bytes from offset on that the
 *                part needs, of which the file holds fewer; else 0
 *   fileSize     the file's size in bytes, -1 when not known
 *   instruction  the file offset of the instruction whose handling met the
 *                fault (a table it refers to, a picture after a jump), -1
 *                outside the instructions
 *   code         CMX_PART_INSTRUCTION: the instruction's code (its absolute
 *                value); CMX_PART_TABLE: the table type; else 0
 *   value        the bytes refused: the first four of the file
 *                (CMX_FAULT_SIGNATURE), the form type (CMX_FAULT_FORM), the
 *                major-version character in value[0] (CMX_FAULT_VERSION), the
 *                chunk id (CMX_FAULT_CHUNK_ID, and with any fault in a chunk
 *                or a table); zeros otherwise
 */
typedef struct CmxFault {
    uint32_t size;
    int32_t result;
    int32_t kind;
    int32_t part;
    int64_t offset;
    int64_t wanted;
    int64_t fileSize;
    int64_t instruction;
    int32_t code;
    uint8_t value[4];
} CmxFault;

/* Values of CmxFault.kind. */
#define CMX_FAULT_NONE        0  /* the call met no fault */
#define CMX_FAULT_SHORT_READ  1  /* the file ends before the part does */
#define CMX_FAULT_SIGNATURE   2  /* the file does not start with "RIFF" */
#define CMX_FAULT_FORM        3  /* a RIFF file whose form type is not "CMX1" */
#define CMX_FAULT_VERSION     4  /* a major version other than '1' and '2' */
#define CMX_FAULT_CHUNK_ID    5  /* a chunk id the walk does not accept */
#define CMX_FAULT_VALUE       6  /* an impossible value in the part (a negative
                                    size or count, a reference 0, ...) */
#define CMX_FAULT_MEMORY      7  /* a block was refused */
#define CMX_FAULT_WORK_LIMIT  8  /* CMX_ERR_WORK_LIMIT */
#define CMX_FAULT_OPEN        9  /* fltLoad could not open the named file */
#define CMX_FAULT_REQUEST     10 /* the request itself was refused: null, a load
                                    mode other than 0 and 1, no vector handle, a
                                    page index that does not fit the file */
#define CMX_FAULT_HOST        11 /* the toolkit or the host's callback answered
                                    a failure */
#define CMX_FAULT_SAVE        12 /* fltSave */

/* Values of CmxFault.part. */
#define CMX_PART_NONE         0
#define CMX_PART_SIGNATURE    1 /* the 20 bytes at the start: "RIFF", size, "CMX1" */
#define CMX_PART_HEADER       2 /* the 180-byte header at 20 */
#define CMX_PART_INDEX        3 /* the master index chunk (the header's offset) */
#define CMX_PART_CHUNK        4 /* a chunk of the walk: id, size and data */
#define CMX_PART_INSTRUCTION  5 /* an instruction of the page drawn */
#define CMX_PART_TABLE        6 /* a table an instruction refers to */

/*
 * fltLastFault(fault): fills the host's CmxFault with what the last of
 * fltInfo, fltLoad, fltSave, fltFreeData, fltModuleEntry, fltScanPages,
 * fltInfoIndexed and fltFreePageIndex called on this thread met; each of
 * them clears the record when it starts (fltVersion and fltLastFault leave
 * it as it is). Before any such call the record tells no
 * fault. Answers CMX_DONE, or CMX_ERR_FORMAT (nothing written) for a null
 * record or a size this module does not know. Any thread may call it at
 * any time; it tells that thread's calls only. Modules built before it
 * lack it: a host that loads the module looks it up (dlsym answers null)
 * and then knows the result code alone.
 */
CMX_EXPORT int32_t fltLastFault(CmxFault* fault);

/*
 * Former names of fields whose purpose is unknown: they named the value the
 * module writes rather than the field. Deprecated; GCC and Clang warn where
 * they are used. Use the names above.
 */
#if defined(__GNUC__)
#define CMX_PRAGMA_(text)            _Pragma(#text)
#define CMX_DEPRECATED_NAME(message) CMX_PRAGMA_(GCC warning message)
#else
#define CMX_DEPRECATED_NAME(message)
#endif
#define CMX_FI_ONE   (CMX_DEPRECATED_NAME("CMX_FI_ONE is deprecated: use CMX_FI_UNKNOWN_64") CMX_FI_UNKNOWN_64)
#define CMX_FI_ZERO  (CMX_DEPRECATED_NAME("CMX_FI_ZERO is deprecated: use CMX_FI_UNKNOWN_68") CMX_FI_UNKNOWN_68)
#define CMX_BM_EIGHT (CMX_DEPRECATED_NAME("CMX_BM_EIGHT is deprecated: use CMX_BM_UNKNOWN_40") CMX_BM_UNKNOWN_40)

/* Types of the entry points, for hosts that look them up by name (dlsym). */
typedef int32_t (*CmxInfoFn)(void*);
typedef int32_t (*CmxLoadFn)(void*);
typedef int32_t (*CmxSaveFn)(void*);
typedef int32_t (*CmxFreeDataFn)(void*, int32_t);
typedef int32_t (*CmxModuleEntryFn)(void*, uint32_t, void*);
typedef uint32_t (*CmxVersionFn)(void);
typedef int32_t (*CmxScanPagesFn)(int32_t, CmxPageIndex*);
typedef int32_t (*CmxInfoIndexedFn)(void*, const CmxPageIndex*);
typedef int32_t (*CmxFreePageIndexFn)(CmxPageIndex*);
typedef int32_t (*CmxLastFaultFn)(CmxFault*);

#ifdef __cplusplus
}
#endif

/* clang-format on */
#endif
