/* SPDX-License-Identifier: MIT */
/*
 * cmxdraw.h - open, size, render and write CMX drawings.
 *
 * A small C library for applications. A handle is made from a file or from
 * bytes in memory; it answers how many pages the drawing has, a page's
 * natural size and layers, paints a page into the caller's pixels or onto the
 * caller's Cairo context, and writes a page as PNG, SVG or PDF. It reads
 * nothing itself: every page is drawn by the CMX filter module through its
 * entry points, and painted by the toolkit's vector library.
 *
 *     cmxdraw_handle* h;
 *     int status = cmxdraw_open_file("drawing.cmx", &h);
 *     if (status != CMXDRAW_OK) {
 *         fprintf(stderr, "%s\n", cmxdraw_strerror(status));
 *         return 1;
 *     }
 *     cmxdraw_options options;
 *     cmxdraw_options_init(&options);
 *     options.width = 128;                      // the height keeps the aspect
 *     status = cmxdraw_write_file(h, &options, CMXDRAW_PNG, "thumbnail.png");
 *     cmxdraw_close(h);
 *
 * Results. Every function that can fail answers CMXDRAW_OK (0) or a negative
 * status; cmxdraw_strerror tells what it means. Statuses from -1 to -99 are
 * the filter module's own result codes for a file it could not read, passed
 * through unchanged (the values of CmxResult in cmxfilter.h); the library's
 * own statuses are -100 and below. On failure nothing is written to the
 * function's out parameters unless it says so. No C++ exception leaves the
 * library.
 *
 * Pages are numbered from 1. A page past the last means the last one, as the
 * module has it; a drawing without pages has one empty page to show.
 *
 * Threads. cmxdraw_version, cmxdraw_strerror and cmxdraw_options_init may be
 * called at any time from any thread; so may cmxdraw_load_module and the
 * open functions. Calls on one handle must not overlap: a handle keeps the
 * page it drew last and its file, so a program that shares a handle between
 * threads takes a lock around each call. Different handles may be used on
 * different threads at the same time (the module keeps no state between
 * calls, and the toolkit guards what it shares). A cairo_t given to
 * cmxdraw_render_cairo is used only during the call, on the caller's thread.
 * Pixel pictures are painted (and PNG files deflated) in bands on several
 * threads of the library's own, joined before the call returns; a write
 * callback is always called on the caller's thread. The same bytes come out
 * on any number of threads.
 *
 * Memory. Everything a handle holds is given back by cmxdraw_close; the
 * strings it answers stay valid until then or until the handle draws another
 * page, as each function says.
 */
#ifndef CMXFILTER_CMXDRAW_H
#define CMXFILTER_CMXDRAW_H

#include <stddef.h>
#include <stdint.h>

#include <cairo.h>

#include <cmxfilter/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exported from the library while it is built (CMXDRAW_BUILDING defined),
   imported by its users. */
#if defined(_WIN32)
#ifdef CMXDRAW_BUILDING
#define CMXDRAW_API __declspec(dllexport)
#else
#define CMXDRAW_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define CMXDRAW_API __attribute__((visibility("default")))
#else
#define CMXDRAW_API
#endif

/* The version of this header, the package's; cmxdraw_version() tells the
   library's. */
#define CMXDRAW_VERSION_MAJOR  CMXFILTER_VERSION_MAJOR
#define CMXDRAW_VERSION_MINOR  CMXFILTER_VERSION_MINOR
#define CMXDRAW_VERSION_PATCH  CMXFILTER_VERSION_PATCH
#define CMXDRAW_VERSION_STRING CMXFILTER_VERSION_STRING

/* Statuses. */
enum cmxdraw_status {
    CMXDRAW_OK = 0,
    /* The filter module's results, passed through: */
    CMXDRAW_ENOMEM = -1,     /* out of memory */
    CMXDRAW_ESHORT = -7,     /* the file is cut short */
    CMXDRAW_EFORMAT = -9,    /* not a CMX file, or an unsupported or corrupt one */
    CMXDRAW_ENOHANDLE = -13, /* the module found no vector handle to draw into */
    CMXDRAW_EOPEN = -14,     /* the file cannot be opened (errno says why) */
    /* Any other status from -1 to -99 is a toolkit error the module passed on. */
    CMXDRAW_ETOOLKIT = -99, /* the toolkit failed without a code of its own */
    /* The library's own: */
    CMXDRAW_EINVAL = -100,   /* a null pointer, or an argument out of range */
    CMXDRAW_EMODULE = -101,  /* the filter module cannot be loaded */
    CMXDRAW_ESIZE = -102,    /* the picture size is out of range */
    CMXDRAW_ECAIRO = -103,   /* Cairo could not make or paint the picture */
    CMXDRAW_EWRITE = -104,   /* the output could not be written (errno says why) */
    CMXDRAW_EINTERNAL = -105 /* an internal error */
};

/* The largest picture side in pixels: what a Cairo image surface holds. */
#define CMXDRAW_MAX_SIDE 32767

/* The output formats. */
typedef enum cmxdraw_format { CMXDRAW_PNG = 0, CMXDRAW_SVG = 1, CMXDRAW_PDF = 2 } cmxdraw_format;

/*
 * Pixel layouts of cmxdraw_render_pixels.
 *   CMXDRAW_ARGB32: 32-bit values in native byte order, alpha in the high byte,
 *     colour premultiplied by alpha: Cairo's CAIRO_FORMAT_ARGB32.
 *   CMXDRAW_RGBA8: bytes red, green, blue, alpha in that order, colour not
 *     premultiplied: what PNG, libspng and GdkPixbuf keep.
 */
typedef enum cmxdraw_pixel_format { CMXDRAW_ARGB32 = 0, CMXDRAW_RGBA8 = 1 } cmxdraw_pixel_format;

/*
 * The most threads the pictures of this process are made on at once, the
 * callers' threads included: 0 (the default) for every core. Pictures made
 * at once on several threads share them, so that a program converting many
 * files on N threads and asking for N here uses N cores, all of them on its
 * last pictures too. Answers CMXDRAW_OK; CMXDRAW_EINVAL below 0. May be
 * called at any time from any thread.
 */
CMXDRAW_API int cmxdraw_set_max_threads(int threads);

/* How a page becomes a picture. cmxdraw_options_init fills the defaults. */
typedef struct cmxdraw_options {
    int page;            /* from 1; past the last page: the last. Default 1. */
    int width;           /* picture width in pixels, 0: not given. Default 0. */
    int height;          /* picture height in pixels, 0: not given. Default 0. */
    double dpi;          /* the resolution of the natural size. Default 96. */
    uint32_t background; /* 0xAARRGGBB, not premultiplied; alpha 0 is none.
                            Default 0: transparent. */
    int bitmap_path;     /* 1: the module paints the page itself, through its
                            bitmap path: 24-bit, black where nothing is drawn,
                            the background ignored; for PNG and pixels only.
                            Default 0: the vector path. */
    int png_compression; /* the zlib level of a PNG, plus 1: CMXDRAW_PNG_LEVEL(n)
                            for level n, 0 (none) to 9 (smallest, slowest);
                            0: the default, level 2, so that options filled
                            with zeros ask for the default too. */
    int cmyk_mode;       /* how colours the file gives in CMYK or CMY are shown:
                            CMXDRAW_CMYK_MANAGED (0, the default) converts them
                            to sRGB through a CMYK colour profile,
                            CMXDRAW_CMYK_PLAIN keeps the module's own formula
                            (255 - C - K per channel). PNG, SVG and PDF show
                            the same colour. */
    const char* cmyk_profile; /* the ICC profile for CMXDRAW_CMYK_MANAGED;
                            null: the system's default CMYK profile (when
                            that is missing, the plain formula, said once on
                            standard error). A file that cannot be read or
                            is no CMYK profile fails with CMXDRAW_EINVAL. */
} cmxdraw_options;

#define CMXDRAW_CMYK_MANAGED 0
#define CMXDRAW_CMYK_PLAIN   1

/* The png_compression value of zlib level n, 0 to 9. */
#define CMXDRAW_PNG_LEVEL(n) ((n) + 1)

/*
 * The size of the picture a page makes, in pixels (cmxdraw_get_picture_size).
 * With width and height both given, that is the size, and the drawing is
 * fitted inside it, centred, keeping its aspect. With one of them, the other
 * follows the natural aspect. With neither, the natural size at the dpi.
 * Sides beyond CMXDRAW_MAX_SIDE shrink to fit, keeping the aspect; a size
 * made from the natural size alone is also held to 64 Mi pixels, so that a
 * drawing with absurd coordinates cannot ask for gigabytes.
 */
typedef struct cmxdraw_picture_size {
    int width; /* the picture */
    int height;
    int natural_width;    /* the natural size at the dpi; 0 x 0 for a page */
    int natural_height;   /* that draws nothing */
    double wanted_width;  /* the size before the limits: differs from the */
    double wanted_height; /* picture's when CMXDRAW_SIZE_LIMITED is set */
    unsigned flags;       /* CMXDRAW_SIZE_* */
} cmxdraw_picture_size;

/* The page draws nothing and no side was given: the picture is a square of
   400 pixels. (With one side given, the square has that side.) */
#define CMXDRAW_SIZE_EMPTY   1u
/* The wanted size was beyond the limits and was shrunk keeping its aspect. */
#define CMXDRAW_SIZE_LIMITED 2u

/* What the module's fltInfo reports of a page (cmxdraw_get_file_info). */
typedef struct cmxdraw_file_info {
    int32_t format; /* the toolkit's format number: 261 */
    int32_t page;   /* the page drawn; 0 in a drawing without pages */
    int32_t pages;  /* pages in the drawing */
    int32_t width;  /* the picture size asked for */
    int32_t height;
    int32_t bits_per_pixel; /* of the module's bitmap: 24 */
    uint32_t image_bytes;   /* of the module's bitmap: rows padded to 4 bytes */
} cmxdraw_file_info;

typedef struct cmxdraw_handle cmxdraw_handle;

/* Receives output bytes, perhaps in several calls; answers 0 to go on, any
   other value to stop (the write then fails with CMXDRAW_EWRITE). */
typedef int (*cmxdraw_write_fn)(void* closure, const void* data, size_t size);

/* The library's version, "MAJOR.MINOR.PATCH". */
CMXDRAW_API const char* cmxdraw_version(void);

/* What a status means, in a few words; never null. */
CMXDRAW_API const char* cmxdraw_strerror(int status);

/* Fills the default options. */
CMXDRAW_API void cmxdraw_options_init(cmxdraw_options* options);

/*
 * Loads the filter module, once for the process. The first handle opened
 * loads it by itself from the folder this library was loaded from, or else
 * where the dynamic loader finds libcmxfilter.so; call this first to load
 * another file (path; null for that default). A name without a slash is taken
 * as a file in the current folder. Once a module is loaded, later calls answer
 * CMXDRAW_OK for the same path or null, and CMXDRAW_EINVAL for another. On
 * CMXDRAW_EMODULE, `why` (when not null) receives the loader's reason,
 * zero-terminated and cut to `why_size` bytes.
 */
CMXDRAW_API int cmxdraw_load_module(const char* path, char* why, size_t why_size);

/*
 * Opens a drawing: the file at `path`, or `size` bytes at `data` (copied; the
 * caller may free them once the call returns). The module reads the drawing's
 * pages at once, so a file that is not a CMX file fails here, with the module's
 * result; a page that cannot be drawn fails later, in the calls that need it.
 * On success *handle is the new handle, to be closed with cmxdraw_close.
 */
CMXDRAW_API int cmxdraw_open_file(const char* path, cmxdraw_handle** handle);
CMXDRAW_API int cmxdraw_open_memory(const void* data, size_t size, cmxdraw_handle** handle);

/* Gives back everything the handle holds. Null is allowed. */
CMXDRAW_API void cmxdraw_close(cmxdraw_handle* handle);

/*
 * What went wrong in the last call on the handle that failed, in a sentence
 * that names the file or the reason where the library knows one (such as
 * "cannot write out.png: Permission denied"), else the status's own words.
 * Empty before any failure; valid until the next call on the handle.
 */
CMXDRAW_API const char* cmxdraw_get_error_message(const cmxdraw_handle* handle);

/* The number of pages (0 for a drawing without pages). */
CMXDRAW_API int cmxdraw_get_page_count(cmxdraw_handle* handle, int* pages);

/*
 * How the drawing's file is laid out, from its header: the fixed layout
 * (16-bit fields) or the tagged layout (32-bit fields), the byte order of its
 * fields, and the version the header gives.
 */
typedef struct cmxdraw_file_format {
    int field_bits;  /* 16: the fixed layout; 32: the tagged layout */
    int big_endian;  /* 1: fields are stored big-endian; 0: little-endian */
    char version[8]; /* "MAJOR.MINOR" as the header has them ("2.0"), or "MAJOR" */
} cmxdraw_file_format;

CMXDRAW_API int cmxdraw_get_file_format(cmxdraw_handle* handle, cmxdraw_file_format* format);

/*
 * A page's natural size in points (1/72 inch): the box of everything it
 * paints, outlines included. 0 x 0 for a page that draws nothing.
 */
CMXDRAW_API int cmxdraw_get_natural_size(cmxdraw_handle* handle, int page, double* width, double* height);

/*
 * The layers of a page, in the drawing's order, and the name of one of them
 * (index from 0) as UTF-8: a file's name that is UTF-8 already is taken as it
 * is, any other as Windows-1252 text. The name stays valid until the handle
 * draws another page or is closed.
 */
CMXDRAW_API int cmxdraw_get_layer_count(cmxdraw_handle* handle, int page, int* count);
CMXDRAW_API int cmxdraw_get_layer_name(cmxdraw_handle* handle, int page, int index, const char** name);

/* The size of the picture the options make (null options: the defaults). */
CMXDRAW_API int cmxdraw_get_picture_size(cmxdraw_handle* handle, const cmxdraw_options* options,
                                         cmxdraw_picture_size* size);

/*
 * Paints the page the options name into the caller's pixels: a picture of the
 * size cmxdraw_get_picture_size answers for the same options, `stride` bytes
 * from the start of one row to the next (at least 4 x width), in `format` (a
 * cmxdraw_pixel_format). Every pixel of the picture is written: the background, and the drawing over
 * it.
 */
CMXDRAW_API int cmxdraw_render_pixels(cmxdraw_handle* handle, const cmxdraw_options* options, void* pixels,
                                      size_t stride, int format);

/*
 * Paints a page onto the caller's Cairo context, fitted into the rectangle x,
 * y, width, height of its user space with one scale for both axes, centred.
 * Only the drawing is painted, over what the context holds; the context's
 * state is as it was when the call returns. Answers CMXDRAW_ECAIRO when the
 * context is in error, or ends in error.
 */
CMXDRAW_API int cmxdraw_render_cairo(cmxdraw_handle* handle, int page, cairo_t* cr, double x, double y, double width,
                                     double height);

/*
 * Writes the page the options name as PNG, SVG or PDF (`format`, a
 * cmxdraw_format; formats and pixel formats are passed as int, so that any
 * value a program passes is checked, not assumed): a PNG is the picture
 * of cmxdraw_get_picture_size, with an alpha channel unless the background
 * is opaque, and says its resolution, the dpi (a pHYs chunk); SVG and PDF pages are that size in points at the dpi (pixels x
 * 72 / dpi), so that a viewer at that resolution shows the same picture.
 * SVG is written for editors: each layer a <g> named as the layer (the
 * attributes Inkscape reads, and a <title>), each group a <g>, the shapes
 * as paths, rectangles and ellipses with their outlines' exact widths, the
 * characters as <text> in their fonts, pictures as embedded PNG; nothing
 * behind the drawing unless the background asks for it. SVG and PDF
 * documents carry the drawing's file name as their title.
 *   cmxdraw_write: to a callback.
 *   cmxdraw_write_file: to the file at `path`, complete or not at all: a
 *     regular file is written beside its name and renamed over it once whole
 *     (what was there stays until then); a link is followed; a device or
 *     FIFO is written in place and never removed. A path that names the
 *     drawing's own file (through any link) is refused with CMXDRAW_EWRITE.
 *   cmxdraw_write_memory: to a new block, *data, of *size bytes, to be given
 *     back with cmxdraw_free.
 */
CMXDRAW_API int cmxdraw_write(cmxdraw_handle* handle, const cmxdraw_options* options, int format,
                              cmxdraw_write_fn write, void* closure);
CMXDRAW_API int cmxdraw_write_file(cmxdraw_handle* handle, const cmxdraw_options* options, int format,
                                   const char* path);
CMXDRAW_API int cmxdraw_write_memory(cmxdraw_handle* handle, const cmxdraw_options* options, int format, void** data,
                                     size_t* size);
CMXDRAW_API void cmxdraw_free(void* data);

/*
 * Writes several pages as one PDF: one PDF page for each of the `count`
 * options records at `pages` (at least one), in their order, each the page
 * its record names, sized as cmxdraw_write sizes it (width, height, dpi) on
 * its background. The PDF's title is the drawing's file name, without its
 * folders (none for a drawing from memory). cmxdraw_write_pdf_pages_file
 * removes a file it cannot write completely.
 */
CMXDRAW_API int cmxdraw_write_pdf_pages(cmxdraw_handle* handle, const cmxdraw_options* pages, size_t count,
                                        cmxdraw_write_fn write, void* closure);
CMXDRAW_API int cmxdraw_write_pdf_pages_file(cmxdraw_handle* handle, const cmxdraw_options* pages, size_t count,
                                             const char* path);

/*
 * Reads a page list for a drawing of `page_count` pages: "all", or entries
 * separated by commas, each a page ("3"), a range ("3-5") or a range to the
 * last page ("3-"), pages from 1, spaces around entries allowed. The pages go
 * to `pages` in the order the list names them, each once; pages past the last
 * are left out (a page_count of 0 checks the list alone). At most `capacity`
 * are written; *count receives how many the list names, which may be more
 * (pages may be null when capacity is 0). CMXDRAW_EINVAL for text that is no
 * page list: empty, 0, a range that runs backwards, an empty entry, anything
 * but digits.
 */
CMXDRAW_API int cmxdraw_parse_pages(const char* list, int page_count, int* pages, size_t capacity, size_t* count);

/*
 * For hosts that look beneath the drawing. cmxdraw_get_file_info asks the
 * module's fltInfo about a page at a picture size (0: not given) and dpi, and
 * tells the FileInfo it fills. cmxdraw_get_vector_handle draws a page and
 * hands back the toolkit's vector handle that holds it (a
 * CMX_VECTOR_HANDLE_SIZE record, see cmxfilter.h and ombvector.h) and the
 * module's result for it; a page that failed part way still answers
 * CMXDRAW_OK here, with the handle holding what was drawn before the failure
 * and *result below 1. The handle stays the library's: it is valid until the
 * handle draws another page or is closed.
 */
CMXDRAW_API int cmxdraw_get_file_info(cmxdraw_handle* handle, int page, int width, int height, double dpi,
                                      cmxdraw_file_info* info);
CMXDRAW_API int cmxdraw_get_vector_handle(cmxdraw_handle* handle, int page, const void** vector_handle,
                                          int32_t* result);

/*
 * For the toolkit's own programs that read a page's items one at a time
 * (cmxtool dump), with memory that does not follow the page's objects.
 *
 * cmxdraw_open_file_streaming and cmxdraw_open_memory_streaming open as
 * cmxdraw_open_file and cmxdraw_open_memory do, with one difference: the
 * page drawn at the open is stream->page (past the last: the last), and
 * each of its items goes to stream->take as the module completes it, in the
 * drawing's order, instead of being kept. `item` is the toolkit's model of
 * one item, private to one build of the toolkit (as vectorModelOf's
 * drawing), valid during the call only. take answers 0 to go on; anything
 * else stops the page, and take is not called again.
 *
 * When the open succeeds it fills in result (the module's result for the
 * page: below 1 when the page failed part way, or was stopped), stopped (1
 * when take stopped it) and vector_handle: the toolkit's vector handle after
 * the page, which holds its layers and answers its sizes but has no items.
 * It is valid until the handle draws another page or is closed.
 * cmxdraw_get_file_info for that page at 0 x 0 and 96 dpi answers without
 * drawing again; every call that needs the page's items draws it again, and
 * keeps them.
 */
typedef int (*cmxdraw_item_fn)(void* closure, const void* item);

typedef struct cmxdraw_item_stream {
    int page; /* from 1 */
    cmxdraw_item_fn take;
    void* closure;
    /* Filled in by a successful open: */
    int32_t result;
    int stopped;
    const void* vector_handle;
} cmxdraw_item_stream;

CMXDRAW_API int cmxdraw_open_file_streaming(const char* path, cmxdraw_item_stream* stream, cmxdraw_handle** handle);
CMXDRAW_API int cmxdraw_open_memory_streaming(const void* data, size_t size, cmxdraw_item_stream* stream,
                                              cmxdraw_handle** handle);

#ifdef __cplusplus
}
#endif

#endif
