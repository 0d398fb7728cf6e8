/* SPDX-License-Identifier: MIT */
/*
 * cmxdraw.h - open, size, render, write and look into CMX drawings.
 *
 * A small C library for applications. A handle is made from a file, from
 * bytes in memory or from a read callback; it answers how many pages the
 * drawing has, a page's natural size, layers and objects (kind, layer, box,
 * colours, text), which object is under a point, paints a page into the
 * caller's pixels or onto the caller's Cairo context (all layers or those
 * named), and writes a page as PNG, SVG or PDF. It reads nothing itself:
 * every page is drawn by the CMX filter module through its entry points, and
 * painted by the toolkit's vector library.
 *
 *     cmxdraw_error error;
 *     cmxdraw_error_init(&error);
 *     cmxdraw_handle* h;
 *     if (cmxdraw_open_file("drawing.cmx", &h, &error) != CMXDRAW_OK) {
 *         fprintf(stderr, "drawing.cmx: %s\n", error.message);
 *         return 1;
 *     }
 *     cmxdraw_options options;
 *     cmxdraw_options_init(&options);
 *     options.width = 128;                      // the height keeps the aspect
 *     int status = cmxdraw_write_file(h, &options, CMXDRAW_PNG, "thumbnail.png");
 *     cmxdraw_close(h);
 *
 * Results. Every function that can fail answers CMXDRAW_OK (0) or a negative
 * status; cmxdraw_strerror tells what it means in a few words, and
 * cmxdraw_get_error_message (or the open calls' cmxdraw_error) the sentence
 * of the failure itself: which argument or field was refused, which file
 * could not be written. Statuses from -1 to -99 are the filter module's own
 * result codes for a page it could not draw, passed through unchanged (the
 * values of CmxResult in cmxfilter.h); the library's own statuses are -100
 * and below. On failure nothing is written to the function's out parameters
 * unless it says so. No C++ exception leaves the library.
 *
 * Pages are numbered from 1; page 0 means page 1. A page past the last means
 * the last one, and the calls that answer a record say which page they used;
 * a drawing without pages has one empty page to show.
 *
 * Structs. Every struct the library reads or fills starts with `size`, the
 * size of the struct the caller was compiled with; its _init function (or
 * CMXDRAW_INIT for one on the stack) sets it and every other field to its
 * default. Fields left 0 mean their default everywhere. The library refuses
 * a size it does not know (CMXDRAW_EINVAL, the message names the struct), so
 * that a later version can add fields at the end without breaking programs
 * built before.
 *
 * Coordinates of the drawing's objects are page points (1/72 inch): x to the
 * right, y down, 0,0 at the top left corner of the box the page paints (its
 * natural size): the user space of the SVG or PDF page written at the
 * natural size. cmxdraw_get_page_matrix maps them onto a picture.
 *
 * Threads. cmxdraw_version, cmxdraw_strerror, the _init functions and
 * cmxdraw_parse_pages may be called at any time from any thread; so may
 * cmxdraw_load_module and the open functions. Calls on one handle must not
 * overlap: a handle keeps the page it drew last and its file, so a program
 * that shares a handle between threads takes a lock around each call.
 * Different handles may be used on different threads at the same time (the
 * module keeps no state between calls, and the toolkit guards what it
 * shares). A cairo_t given to cmxdraw_render_cairo is used only during the
 * call, on the caller's thread. Pixel pictures are painted (and PNG files
 * deflated) in bands on several threads of the library's own, joined before
 * the call returns; the same bytes come out on any number of threads.
 * Callbacks (write, read, progress) run on the caller's thread, during the
 * call that was given them, one call at a time; a picture painted in bands
 * tells its progress from the caller's thread too, and a stop ends the
 * bands of every thread.
 *
 * Memory. Everything a handle holds is given back by cmxdraw_close. Strings
 * and arrays the handle answers (layer names, item texts, faces, dashes)
 * stay valid until then, whatever page is drawn in between.
 *
 * Versions. Every function says since which version of this interface it is
 * there ("Since 1.0"). CMXDRAW_CHECK_VERSION tests the header at compile
 * time, cmxdraw_version the library at run time.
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

/* The version of this interface the header describes; cmxdraw_version()
   tells the library's. The package's own version is CMXFILTER_VERSION
   (cmxfilter/version.h). */
#define CMXDRAW_VERSION_MAJOR 1
#define CMXDRAW_VERSION_MINOR 0
#define CMXDRAW_VERSION_PATCH 0
#define CMXDRAW_VERSION_STRING "1.0.0"
/* One number that orders versions: major, minor and patch a byte each. */
#define CMXDRAW_VERSION_ENCODE(major, minor, patch) \
    (((unsigned long)(major) << 16) | ((unsigned long)(minor) << 8) | (unsigned long)(patch))
#define CMXDRAW_VERSION \
    CMXDRAW_VERSION_ENCODE(CMXDRAW_VERSION_MAJOR, CMXDRAW_VERSION_MINOR, CMXDRAW_VERSION_PATCH)
/* True when this header is of the version given or a later one:
   #if CMXDRAW_CHECK_VERSION(1, 1, 0) ... #endif */
#define CMXDRAW_CHECK_VERSION(major, minor, patch) \
    (CMXDRAW_VERSION >= CMXDRAW_VERSION_ENCODE(major, minor, patch))

/* Statuses. Since 1.0. */
enum cmxdraw_status {
    CMXDRAW_OK = 0,
    /* The filter module's results, passed through: */
    CMXDRAW_ENOMEM = -1,     /* out of memory */
    CMXDRAW_ESHORT = -7,     /* the file is cut short */
    CMXDRAW_EFORMAT = -9,    /* an unsupported or impossible value in a CMX file */
    CMXDRAW_ENOHANDLE = -13, /* the module found no vector handle to draw into */
    CMXDRAW_EOPEN = -14,     /* the file cannot be opened (the error record's
                                errno_value says why) */
    /* Any other status from -1 to -99 is a toolkit error the module passed on. */
    CMXDRAW_ETOOLKIT = -99,  /* the toolkit failed without a code of its own */
    /* The library's own: */
    CMXDRAW_EINVAL = -100,     /* a null pointer, an argument or field out of
                                  range, a struct size this library does not know
                                  (the message names the argument or field) */
    CMXDRAW_EMODULE = -101,    /* the filter module cannot be loaded */
    CMXDRAW_ESIZE = -102,      /* the picture size is out of range */
    CMXDRAW_ECAIRO = -103,     /* Cairo could not make or paint the picture */
    CMXDRAW_EWRITE = -104,     /* the output could not be written */
    CMXDRAW_EINTERNAL = -105,  /* an internal error */
    CMXDRAW_ENOTCMX = -106,    /* not a CMX file: not RIFF, or RIFF of another form */
    CMXDRAW_ECORRUPT = -107,   /* corrupt data inside a CMX file */
    CMXDRAW_ECANCELLED = -108, /* the progress callback asked to stop */
    CMXDRAW_EVERSION = -109    /* the module's major version is not the one
                                  this library was built for */
};

/* Sets the size of a struct on the stack and zeroes the rest, which means
   the defaults: cmxdraw_options o = CMXDRAW_INIT(cmxdraw_options); (C99 and
   C++). The _init functions do the same. */
#ifdef __cplusplus
#define CMXDRAW_INIT(type) \
    ([] { type value_{}; value_.size = sizeof(type); return value_; }())
#else
#define CMXDRAW_INIT(type) ((type){.size = sizeof(type)})
#endif

/* The largest side in pixels of a picture held in memory (pixels, the
   bitmap path, a PNG of the bitmap path): what a Cairo image surface holds.
   Asked for more, these answer CMXDRAW_ESIZE. */
#define CMXDRAW_MAX_SIDE 32767

/* The largest side in pixels that options may ask for: a PNG of the vector
   path is painted and written band by band, in memory that follows its
   bands, so it may be that large. Since 1.0. */
#define CMXDRAW_MAX_STREAMED_SIDE 1048576

/* The output formats. Since 1.0. */
typedef enum cmxdraw_format {
    CMXDRAW_PNG = 0,
    CMXDRAW_SVG = 1,
    CMXDRAW_PDF = 2
} cmxdraw_format;

/*
 * Pixel layouts of cmxdraw_render_pixels. Since 1.0.
 *   CMXDRAW_ARGB32: 32-bit values in native byte order, alpha in the high byte,
 *     colour premultiplied by alpha: Cairo's CAIRO_FORMAT_ARGB32.
 *   CMXDRAW_RGBA8: bytes red, green, blue, alpha in that order, colour not
 *     premultiplied: what PNG, libspng and GdkPixbuf keep.
 */
typedef enum cmxdraw_pixel_format {
    CMXDRAW_ARGB32 = 0,
    CMXDRAW_RGBA8 = 1
} cmxdraw_pixel_format;

/*
 * The most threads the pictures of this process are made on at once, the
 * callers' threads included: 0 (the default) for every core. Pictures made
 * at once on several threads share them, so that a program converting many
 * files on N threads and asking for N here uses N cores, all of them on its
 * last pictures too. Answers CMXDRAW_OK; CMXDRAW_EINVAL below 0. May be
 * called at any time from any thread. Since 1.0.
 */
CMXDRAW_API int cmxdraw_set_max_threads(int threads);

typedef struct cmxdraw_handle cmxdraw_handle;

/*
 * Why an open failed. Since 1.0. Filled by the open calls when not null
 * (after cmxdraw_error_init), on success too (status 0, message empty).
 */
typedef struct cmxdraw_error {
    size_t size;
    int status;        /* a cmxdraw_status */
    int errno_value;   /* the system's errno when a system call failed, else 0 */
    int64_t offset;    /* the byte the fault is at (the one the message
                          names), -1 when none */
    int64_t file_size; /* bytes in the input, -1 when not known */
    char message[256]; /* a sentence without the file's name (the caller
                          puts it in front): "not a CMX file: not a RIFF
                          file", "not a CMX file: a RIFF file of form WAVE,
                          not CMX1", "cut short at byte N of M", "corrupt
                          instruction at byte N (code C)", "corrupt chunk at
                          byte N: ...", "No such file or directory", ...;
                          zero-terminated, UTF-8 */
} cmxdraw_error;

/* Fills the size and clears the rest. Since 1.0. */
CMXDRAW_API void cmxdraw_error_init(cmxdraw_error* error);

/*
 * Receives a fraction of the work done, 0 to 1, at least every few
 * milliseconds of work while a page is loaded or painted; answers 0 to go
 * on, anything else to stop: the call then answers CMXDRAW_ECANCELLED soon
 * after, having kept nothing of the page. Since 1.0.
 */
typedef int (*cmxdraw_progress_fn)(void* closure, double fraction);

/* How a page becomes a picture. Since 1.0. cmxdraw_options_init fills the
   defaults; zeros mean the defaults too. */
typedef struct cmxdraw_options {
    size_t size;
    int page;            /* from 1; 0: 1; past the last page: the last (told
                            in cmxdraw_picture_size.page). */
    int width;           /* picture width in pixels, 0: not given. */
    int height;          /* picture height in pixels, 0: not given. */
    double dpi;          /* the resolution of the natural size; 0: 96. */
    uint32_t background; /* 0xAARRGGBB, not premultiplied; alpha 0 is none.
                            Default 0: transparent. */
    int bitmap_path;     /* 1: the module paints the page itself, through its
                            bitmap path: 24-bit, black where nothing is drawn,
                            the background and layers ignored; for PNG and
                            pixels only. Default 0: the vector path. */
    int png_compression; /* the zlib level of a PNG, plus 1: CMXDRAW_PNG_LEVEL(n)
                            for level n, 0 (none) to 9 (smallest, slowest);
                            0: the default, level 2. */
    const int* layers;   /* the layers to draw, indices from 0 (as
                            cmxdraw_get_layer_name counts them), in any
                            order; null or layer_count 0: all. An index past
                            a page's last layer names nothing on that page
                            (one record serves pages with fewer layers); a
                            negative one is refused. Objects outside every
                            layer are always drawn. The picture keeps the
                            size of the whole page, so that pictures of
                            different layers lie over each other. */
    size_t layer_count;
    cmxdraw_progress_fn progress; /* null: none */
    void* progress_closure;
    int threads;         /* the most threads this picture is painted on, the
                            caller's included; 0: as cmxdraw_set_max_threads
                            allows (every core by default) */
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
    int text_to_path;    /* 1: text is drawn as the outlines of its glyphs:
                            SVG without <text> (for viewers without the
                            fonts), PDF without fonts; the pixels are the
                            same. Default 0: text in its font. */
    double zoom;         /* the natural size times this, without width or
                            height: an SVG or PDF page is the drawing's
                            extent in points times the zoom (to a hundredth
                            of a point, never held to the limits of a
                            picture of pixels), a PNG or pixels the natural
                            size at the dpi times the zoom. Above 0; 0: 1. */
    double margin;       /* pixels at the dpi kept clear on every side of the
                            drawing, on the background (an SVG or PDF page
                            keeps margin x 72 / dpi points): never zoomed.
                            Without width and height, the picture is the
                            drawing's size plus twice the margin each way.
                            A width or height given is the whole picture's,
                            the margin taken from inside it (the drawing is
                            fitted into the rest), so that the file has the
                            size asked for; a margin that leaves no pixel of
                            it is refused. 0 or above, finite; 0: none. Not
                            with bitmap_path. */
} cmxdraw_options;

#define CMXDRAW_CMYK_MANAGED 0
#define CMXDRAW_CMYK_PLAIN   1

/* Fills the size and the defaults. Since 1.0. */
CMXDRAW_API void cmxdraw_options_init(cmxdraw_options* options);

/* The png_compression value of zlib level n, 0 to 9. */
#define CMXDRAW_PNG_LEVEL(n) ((n) + 1)

/*
 * The size of the picture a page makes, in pixels (cmxdraw_get_picture_size).
 * Since 1.0. With width and height both given, that is the size, and the
 * drawing is fitted inside it (less the margin), centred, keeping its
 * aspect. With one of them, the other follows the natural aspect (the
 * drawing's, the margin added). With neither, the natural size at the dpi
 * times the zoom, plus twice the margin each way. Sides beyond CMXDRAW_MAX_SIDE shrink to fit,
 * keeping the aspect (beyond CMXDRAW_MAX_STREAMED_SIDE when a side given is
 * larger than CMXDRAW_MAX_SIDE already); a size made from the natural size
 * alone is also held to 64 Mi pixels, so that a drawing with absurd
 * coordinates cannot ask for gigabytes.
 */
typedef struct cmxdraw_picture_size {
    size_t size;
    int width;             /* the picture */
    int height;
    int natural_width;     /* the natural size at the dpi (times the options'
                              zoom, without the margin); 0 x 0 for a page */
    int natural_height;    /* that draws nothing */
    double wanted_width;   /* the size before the limits: differs from the */
    double wanted_height;  /* picture's when CMXDRAW_SIZE_LIMITED is set */
    unsigned flags;        /* CMXDRAW_SIZE_* */
    int page;              /* the page used: the options' page, or the last
                              when it was past the last; 0 without pages */
} cmxdraw_picture_size;

/* Fills the size and clears the rest. Since 1.0. */
CMXDRAW_API void cmxdraw_picture_size_init(cmxdraw_picture_size* size);

/* The page draws nothing and no side was given: the picture is a square of
   400 pixels. (With one side given, the square has that side.) */
#define CMXDRAW_SIZE_EMPTY 1u
/* The wanted size was beyond the limits and was shrunk keeping its aspect. */
#define CMXDRAW_SIZE_LIMITED 2u
/* The page asked for is past the last: the last one was used. */
#define CMXDRAW_SIZE_PAGE_CLAMPED 4u

/* What the module's fltInfo reports of a page (cmxdraw_get_file_info). Since 1.0. */
typedef struct cmxdraw_file_info {
    size_t size;
    int32_t format;         /* the toolkit's format number: 261 */
    int32_t page;           /* the page drawn; 0 in a drawing without pages */
    int32_t pages;          /* pages in the drawing */
    int32_t width;          /* the picture size asked for */
    int32_t height;
    int32_t bits_per_pixel; /* of the module's bitmap: 24 */
    uint32_t image_bytes;   /* of the module's bitmap: rows padded to 4 bytes */
} cmxdraw_file_info;

/* Fills the size and clears the rest. Since 1.0. */
CMXDRAW_API void cmxdraw_file_info_init(cmxdraw_file_info* info);

/*
 * How the drawing's file is laid out, from its header (cmxdraw_get_file_format).
 * Since 1.0.
 */
typedef struct cmxdraw_file_format {
    size_t size;
    int field_bits;  /* 16: the fixed layout; 32: the tagged layout */
    int big_endian;  /* 1: fields are stored big-endian; 0: little-endian */
    char version[8]; /* "MAJOR.MINOR" as the header has them ("2.0"), or "MAJOR" */
} cmxdraw_file_format;

/* Fills the size and clears the rest. Since 1.0. */
CMXDRAW_API void cmxdraw_file_format_init(cmxdraw_file_format* format);

/* ---- The drawing's objects ------------------------------------------- */

/* Since 1.0. */
typedef enum cmxdraw_item_kind {
    CMXDRAW_ITEM_POLYCURVE = 0,
    CMXDRAW_ITEM_RECTANGLE = 1,
    CMXDRAW_ITEM_ELLIPSE = 2,
    CMXDRAW_ITEM_TEXT = 3, /* one character */
    CMXDRAW_ITEM_RASTER = 4,
    CMXDRAW_ITEM_GROUP = 5 /* paints nothing itself: the items after it in
                              its layer, up to the next group, are in it */
} cmxdraw_item_kind;

/* The colour model a file gave a colour in. Since 1.0. */
typedef enum cmxdraw_colour_model {
    CMXDRAW_MODEL_NONE = 0, /* not known: only argb tells the colour */
    CMXDRAW_MODEL_RGB = 1,
    CMXDRAW_MODEL_CMYK = 2,
    CMXDRAW_MODEL_CMY = 3,
    CMXDRAW_MODEL_GREY = 4
} cmxdraw_colour_model;

/* Since 1.0. */
typedef enum cmxdraw_cap { CMXDRAW_CAP_BUTT = 0, CMXDRAW_CAP_ROUND = 1, CMXDRAW_CAP_SQUARE = 2 } cmxdraw_cap;
typedef enum cmxdraw_join { CMXDRAW_JOIN_MITER = 0, CMXDRAW_JOIN_ROUND = 1, CMXDRAW_JOIN_BEVEL = 2 } cmxdraw_join;

/* A fill or an outline as drawn. Since 1.0. */
typedef struct cmxdraw_paint {
    int present;          /* 0: no fill / no outline (the rest is 0) */
    uint32_t argb;        /* as painted, sRGB, 0xAARRGGBB, not premultiplied */
    int model;            /* a cmxdraw_colour_model: as the file defined it */
    double components[4]; /* in that model, 0 to 1 (CMYK: c, m, y, k; RGB: r,
                             g, b; CMY: c, m, y; grey: g); 0 for NONE */
} cmxdraw_paint;

/* One object of a page, in the page's drawing order. Since 1.0. */
typedef struct cmxdraw_item {
    size_t size;
    int kind;              /* a cmxdraw_item_kind */
    int layer;             /* index from 0; -1 when no layer was active */
    int depth;             /* 0 for an item directly in its layer, 1 in a group */
    double x0, y0, x1, y1; /* the box it paints in page points, outlines
                              included (x0 <= x1, y0 <= y1); 0 for a group */
    cmxdraw_paint fill;
    cmxdraw_paint outline;
    double outline_width;  /* points, 0 without an outline */
    int cap, join;         /* cmxdraw_cap, cmxdraw_join */
    const double* dash;    /* on/off lengths in points, null when solid;
                              valid for the handle's life */
    size_t dash_count;
    const char* text;      /* TEXT: its characters as UTF-8, else null;
                              valid for the handle's life */
    const char* face;      /* TEXT: the font's face name as UTF-8, else null */
    double text_size;      /* TEXT: the height in points */
    int raster_width;      /* RASTER: its size in pixels */
    int raster_height;
} cmxdraw_item;

/* Fills the size and clears the rest. Since 1.0. */
CMXDRAW_API void cmxdraw_item_init(cmxdraw_item* item);

/*
 * The same object as the file's records gave it to the toolkit, every
 * field, in the file's own terms: for programs that show or check all of it
 * (cmxtool dump). Coordinates are the drawing's points as the file has them
 * (y up, not moved to the page's corner). Since 1.0.
 */
typedef struct cmxdraw_item_record {
    size_t size;
    int kind;                  /* a cmxdraw_item_kind */
    int layer;                 /* as cmxdraw_item */
    int type;                  /* the object type: 3 rectangle, 7 ellipse,
                                  13 poly-curve, 14 text, 15 raster; 0 group */
    const char* name;          /* GROUP: its name as UTF-8; else null */
    const double* points;      /* point_count x, y pairs: a poly-curve's
                                  points; a rectangle's or raster's two
                                  corners; an ellipse's centre; a text's
                                  position */
    const uint8_t* point_types;/* POLYCURVE: one a point (6 move-to, 2 line-to,
                                  4 Bezier-to, +1 closes); else null */
    size_t point_count;
    double radius_x, radius_y; /* ELLIPSE */
    int rotated;               /* 1 when the object was turned: */
    double rotation;           /* the angle it was given, millionths of a degree */
    /* The pen record (not for GROUP and RASTER): */
    int pen_style;             /* 0 solid, 3 dashed, 5 none */
    int pen_aspect_width;      /* the record's integer widths */
    int pen_width;
    uint32_t pen_colour;       /* 0x00BBGGRR */
    int pen_exact;             /* 1: the record carried the widths in points: */
    double pen_width_pt;
    double pen_aspect_width_pt;
    int pen_cap, pen_join;     /* cmxdraw_cap, cmxdraw_join */
    size_t pen_dash_count;     /* the file's dash pattern, in pen widths, */
    const uint16_t* pen_dash;  /* drawn and skipped in turn; 0: none given */
    int pen_colour_model;      /* cmxdraw_colour_model the file gave: */
    int pen_colour_values[4];  /* CMYK, CMY in percent; RGB, grey 0 to 255 */
    /* The brush record (not for GROUP and RASTER): */
    int brush_style;           /* 0 solid, 1 hollow */
    uint32_t brush_colour;     /* 0x00BBGGRR */
    int brush_colour_model;
    int brush_colour_values[4];
    /* TEXT: */
    const char* text_bytes;    /* the character's bytes as stored (code page) */
    size_t text_length;
    double text_height;        /* points */
    int font_height, font_weight, font_italic, font_underline, font_strike_out;
    const char* font_face;     /* bytes as stored */
    int metrics_height;        /* what the font metrics answered for the font */
    int metrics_descent;
    /* RASTER: */
    int raster_width, raster_height;
    int raster_record_bits;    /* the bitmap record's bits per pixel */
    int raster_bits;           /* the bits per pixel the toolkit reads */
    int raster_bytes_per_row;
    int raster_rows;           /* rows stored */
    int raster_image_bytes;
    const uint8_t* raster_data;/* the stored rows, in index order */
    size_t raster_data_size;
} cmxdraw_item_record;

/* Fills the size and clears the rest. Since 1.0. */
CMXDRAW_API void cmxdraw_item_record_init(cmxdraw_item_record* record);

/* ---- Opening ---------------------------------------------------------- */

/*
 * Reads up to `size` bytes into `buffer`: answers how many (0 at the end),
 * or a negative number for an error (the open then fails with CMXDRAW_EOPEN).
 * Since 1.0.
 */
typedef long long (*cmxdraw_read_fn)(void* closure, void* buffer, size_t size);

/*
 * Receives each item of the page drawn at an open as the module completes
 * it, in the drawing's order, instead of the handle keeping it (a page's
 * memory then does not follow its objects): `record` and everything it
 * points to are valid during the call only. Answers 0 to go on; anything
 * else stops the page, and the callback is not called again. Since 1.0.
 */
typedef int (*cmxdraw_item_record_fn)(void* closure, const cmxdraw_item_record* record);

/* How an open draws its page (the _with open calls). Since 1.0. */
typedef struct cmxdraw_open_options {
    size_t size;
    int page;                  /* the page drawn at the open; 0: 1 */
    cmxdraw_item_record_fn items; /* non-null: the page's items go there (see
                                     cmxdraw_item_record_fn), not kept */
    void* items_closure;
    cmxdraw_progress_fn progress; /* during the open; null: none */
    void* progress_closure;
    /* Filled by a successful open: */
    int page_used;             /* the page drawn: `page`, or the last when it
                                  is past the last; 0 without pages */
    int page_result;           /* the module's result for it: 1 or 2 when
                                  whole, below 1 when it failed part way or
                                  the items callback stopped it */
} cmxdraw_open_options;

/* Fills the size and the defaults. Since 1.0. */
CMXDRAW_API void cmxdraw_open_options_init(cmxdraw_open_options* options);

/*
 * Opens a drawing: the file at `path`; `size` bytes at `data` (copied; the
 * caller may free them once the call returns); or the bytes `read` gives,
 * read to their end during the call (at most 2 GiB). The module reads the
 * drawing's pages at once, and draws page 1 (the _with calls: the page
 * their options name), so a file that is not a CMX file fails here; a page
 * that cannot be drawn fails later, in the calls that need it. On success
 * *handle is the new handle, to be closed with cmxdraw_close; on failure
 * *handle is set to null (a handle the caller held there is not closed).
 *
 * `error` (may be null) receives the status, the system's errno, the byte
 * offset of the fault and a sentence: CMXDRAW_EOPEN (no such file, a folder,
 * not a regular file, an empty path), CMXDRAW_ENOTCMX (an input that does
 * not start as a CMX file, whatever its length: "not a CMX file: not a RIFF
 * file", "not a CMX file: a RIFF file of form WAVE, not CMX1", "not a CMX
 * file: the file is empty"), CMXDRAW_ESHORT ("cut short at byte N of M": the
 * file has N bytes where it needs M, which its RIFF header or the part that
 * runs past its end tells; offset N), CMXDRAW_ECORRUPT (a CMX file whose data
 * the module refuses, with the byte where it found the fault: "corrupt
 * instruction at byte N (code C)", "corrupt chunk at byte N: "abcd" is not a
 * CMX chunk id", a table or chunk of a whole file that runs past its end),
 * CMXDRAW_EFORMAT (a major version the module does not read),
 * CMXDRAW_ECANCELLED, CMXDRAW_EMODULE, CMXDRAW_EVERSION, CMXDRAW_ENOMEM,
 * CMXDRAW_EINVAL (a null argument, an unknown struct size). Since 1.0.
 */
CMXDRAW_API int cmxdraw_open_file(const char* path, cmxdraw_handle** handle, cmxdraw_error* error);
CMXDRAW_API int cmxdraw_open_memory(const void* data, size_t size, cmxdraw_handle** handle, cmxdraw_error* error);
CMXDRAW_API int cmxdraw_open_stream(cmxdraw_read_fn read, void* closure, cmxdraw_handle** handle,
                                    cmxdraw_error* error);
CMXDRAW_API int cmxdraw_open_file_with(const char* path, cmxdraw_open_options* options, cmxdraw_handle** handle,
                                       cmxdraw_error* error);
CMXDRAW_API int cmxdraw_open_memory_with(const void* data, size_t size, cmxdraw_open_options* options,
                                         cmxdraw_handle** handle, cmxdraw_error* error);
CMXDRAW_API int cmxdraw_open_stream_with(cmxdraw_read_fn read, void* closure, cmxdraw_open_options* options,
                                         cmxdraw_handle** handle, cmxdraw_error* error);

/* Gives back everything the handle holds. Null is allowed. Since 1.0. */
CMXDRAW_API void cmxdraw_close(cmxdraw_handle* handle);

/*
 * The library's version of this interface, "MAJOR.MINOR.PATCH". Since 1.0.
 */
CMXDRAW_API const char* cmxdraw_version(void);

/* What a status means, in a few words; never null. Since 1.0. */
CMXDRAW_API const char* cmxdraw_strerror(int status);

/*
 * What went wrong in the last call on the handle that failed, in a sentence
 * that names the argument or field refused ("cmxdraw_options.dpi -3 is not a
 * resolution"), the file ("cannot write out.png: Permission denied"), what in
 * a page that cannot be drawn is wrong and at which byte ("corrupt
 * instruction at byte 1234 (code 67)", as an open's error record says it) or
 * the reason, else the status's own words. Empty before any failure; valid
 * until the next call on the handle. Since 1.0.
 */
CMXDRAW_API const char* cmxdraw_get_error_message(const cmxdraw_handle* handle);

/*
 * Loads the filter module, once for the process. The first handle opened
 * loads it by itself: libcmxfilter.so.0 from the folder this library was
 * loaded from, or else where the dynamic loader finds that name. Call this
 * first to load another file (path; null for that default). A name without
 * a slash is taken as a file in the current folder. The module's major
 * version (fltVersion) must be the one this library was built with, else
 * CMXDRAW_EVERSION. Once a module is loaded, later calls answer CMXDRAW_OK
 * for the same path or null, and CMXDRAW_EINVAL for another. On failure,
 * `why` (when not null) receives the reason, zero-terminated and cut to
 * `why_size` bytes. Since 1.0.
 */
CMXDRAW_API int cmxdraw_load_module(const char* path, char* why, size_t why_size);

/* ---- Questions -------------------------------------------------------- */

/* The number of pages (0 for a drawing without pages). Since 1.0. */
CMXDRAW_API int cmxdraw_get_page_count(cmxdraw_handle* handle, int* pages);

/* How the file is laid out (*format filled, its size set by the caller). Since 1.0. */
CMXDRAW_API int cmxdraw_get_file_format(cmxdraw_handle* handle, cmxdraw_file_format* format);

/*
 * A page's natural size in points (1/72 inch): the box of everything it
 * paints, outlines included. 0 x 0 for a page that draws nothing. Since 1.0.
 */
CMXDRAW_API int cmxdraw_get_natural_size(cmxdraw_handle* handle, int page, double* width, double* height);

/*
 * The layers of a page, in the drawing's order, and the name of one of them
 * (index from 0) as UTF-8: a file's name that is UTF-8 already is taken as it
 * is, any other as Windows-1252 text. The name stays valid until the handle
 * is closed. Since 1.0.
 */
CMXDRAW_API int cmxdraw_get_layer_count(cmxdraw_handle* handle, int page, int* count);
CMXDRAW_API int cmxdraw_get_layer_name(cmxdraw_handle* handle, int page, int index, const char** name);

/*
 * The objects of a page in drawing order (the first is painted first):
 * how many, and one of them (index from 0) into *item (its size set by the
 * caller, cmxdraw_item_init). cmxdraw_get_item_record fills the record of
 * the same object. Strings and arrays stay valid until the handle is
 * closed. Since 1.0.
 */
CMXDRAW_API int cmxdraw_get_item_count(cmxdraw_handle* handle, int page, int* count);
CMXDRAW_API int cmxdraw_get_item(cmxdraw_handle* handle, int page, int index, cmxdraw_item* item);
CMXDRAW_API int cmxdraw_get_item_record(cmxdraw_handle* handle, int page, int index, cmxdraw_item_record* record);

/*
 * The topmost item (the last painted) whose fill or outline covers the page
 * point x_pt, y_pt, or -1 when none does: *index. Groups are never answered;
 * a text or a raster covers its box. Since 1.0.
 */
CMXDRAW_API int cmxdraw_item_at(cmxdraw_handle* handle, int page, double x_pt, double y_pt, int* index);

/*
 * The matrix from page points to the pixels of the picture the options make
 * (cmxdraw_get_picture_size): x' = m[0] x + m[2] y + m[4],
 * y' = m[1] x + m[3] y + m[5] (Cairo's order). With it a host hit-tests its
 * own pixels: invert it, map the click, ask cmxdraw_item_at. Since 1.0.
 */
CMXDRAW_API int cmxdraw_get_page_matrix(cmxdraw_handle* handle, const cmxdraw_options* options, double matrix[6]);

/* The size of the picture the options make (null options: the defaults). Since 1.0. */
CMXDRAW_API int cmxdraw_get_picture_size(cmxdraw_handle* handle, const cmxdraw_options* options,
                                         cmxdraw_picture_size* size);

/*
 * What the module's fltInfo tells of a page at a picture size (0: not
 * given) and dpi (0: 96). Since 1.0.
 */
CMXDRAW_API int cmxdraw_get_file_info(cmxdraw_handle* handle, int page, int width, int height, double dpi,
                                      cmxdraw_file_info* info);

/* ---- Pictures --------------------------------------------------------- */

/*
 * Paints the page the options name into the caller's pixels: a picture of
 * the size cmxdraw_get_picture_size answers for the same options, `stride`
 * bytes from the start of one row to the next (at least 4 x width), in
 * `format` (a cmxdraw_pixel_format), in a buffer of `length` bytes: at
 * least stride x (height - 1) + 4 x width, else CMXDRAW_EINVAL and nothing
 * is written. Every pixel of the picture is written: the background, and
 * the drawing over it. Since 1.0.
 */
CMXDRAW_API int cmxdraw_render_pixels(cmxdraw_handle* handle, const cmxdraw_options* options, void* pixels,
                                      size_t stride, size_t length, int format);

/*
 * Paints a page onto the caller's Cairo context, fitted into the rectangle x,
 * y, width, height of its user space with one scale for both axes, centred.
 * Only the drawing is painted, over what the context holds; the context's
 * state is as it was when the call returns. Answers CMXDRAW_ECAIRO when the
 * context is in error, or ends in error. Since 1.0.
 */
CMXDRAW_API int cmxdraw_render_cairo(cmxdraw_handle* handle, int page, cairo_t* cr, double x, double y,
                                     double width, double height);

/* Receives output bytes, perhaps in several calls; answers 0 to go on, any
   other value to stop (the write then fails with CMXDRAW_EWRITE). Since 1.0. */
typedef int (*cmxdraw_write_fn)(void* closure, const void* data, size_t size);

/*
 * Writes the page the options name as PNG, SVG or PDF (`format`, a
 * cmxdraw_format; formats and pixel formats are passed as int, so that any
 * value a program passes is checked, not assumed): a PNG is the picture
 * of cmxdraw_get_picture_size, with an alpha channel unless the background
 * is opaque, and says its resolution, the dpi (a pHYs chunk); SVG and PDF
 * pages are that size in points at the dpi (pixels x 72 / dpi), so that a
 * viewer at that resolution shows the same picture.
 * SVG is written for editors: each layer a <g> named as the layer (the
 * attributes Inkscape reads, and a <title>), each group a <g>, the shapes
 * as paths, rectangles and ellipses with their outlines' exact widths, the
 * characters as <text> in their fonts, pictures as embedded PNG; nothing
 * behind the drawing unless the background asks for it. SVG and PDF
 * documents carry the drawing's file name as their title.
 *   cmxdraw_write: to a callback.
 *   cmxdraw_write_file: to the file at `path`, complete or not at all: a
 *     regular file is written beside its name and renamed over it once whole
 *     (what was there stays until then); a link is followed, except one
 *     in a sticky folder that everyone may write (/tmp) that belongs
 *     neither to the user nor to the folder's owner, which is refused with
 *     CMXDRAW_EWRITE whatever the system's fs.protected_symlinks says; a
 *     device or FIFO is written in place and never removed. A path that
 *     names the drawing's own file (through any link) is refused with
 *     CMXDRAW_EWRITE. The title of a PDF has U+FFFD for the control
 *     characters of the file's name.
 *   cmxdraw_write_memory: to a new block, *data, of *size bytes, to be given
 *     back with cmxdraw_free.
 * Since 1.0.
 */
CMXDRAW_API int cmxdraw_write(cmxdraw_handle* handle, const cmxdraw_options* options, int format,
                              cmxdraw_write_fn write, void* closure);
CMXDRAW_API int cmxdraw_write_file(cmxdraw_handle* handle, const cmxdraw_options* options, int format,
                                   const char* path);
CMXDRAW_API int cmxdraw_write_memory(cmxdraw_handle* handle, const cmxdraw_options* options, int format,
                                     void** data, size_t* size);
/* Gives back a block of cmxdraw_write_memory; null is allowed. Since 1.0. */
CMXDRAW_API void cmxdraw_free(void* data);

/*
 * Writes several pages as one PDF: one PDF page for each of the `count`
 * pages at `pages` (at least one, each from 1), in their order, each sized
 * as cmxdraw_write sizes it with `options` (width, height, dpi, background,
 * layers; its page is not used). The PDF's title is the drawing's file name,
 * without its folders (none for a drawing from memory).
 * cmxdraw_write_pdf_pages_file removes a file it cannot write completely.
 * Since 1.0.
 */
CMXDRAW_API int cmxdraw_write_pdf_pages(cmxdraw_handle* handle, const int* pages, size_t count,
                                        const cmxdraw_options* options, cmxdraw_write_fn write, void* closure);
CMXDRAW_API int cmxdraw_write_pdf_pages_file(cmxdraw_handle* handle, const int* pages, size_t count,
                                             const cmxdraw_options* options, const char* path);

/*
 * Reads a page list for a drawing of `page_count` pages: "all", or entries
 * separated by commas, each a page ("3"), a range ("3-5") or a range to the
 * last page ("3-"), pages from 1, spaces around entries allowed. The pages go
 * to `pages` in the order the list names them, each once; pages past the last
 * are left out (a page_count of 0 checks the list alone). At most `capacity`
 * are written; *count receives how many the list names, which may be more
 * (pages may be null when capacity is 0). CMXDRAW_EINVAL for text that is no
 * page list: empty, 0, a range that runs backwards, an empty entry, anything
 * but digits. Since 1.0.
 */
CMXDRAW_API int cmxdraw_parse_pages(const char* list, int page_count, int* pages, size_t capacity, size_t* count);

#ifdef __cplusplus
}
#endif

#endif
