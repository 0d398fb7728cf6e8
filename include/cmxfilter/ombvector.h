/* SPDX-License-Identifier: MIT */
/*
 * ombvector.h - the vector library: vector handles and the drawing they hold.
 *
 * A vector handle is a 973-byte host record (CMX_VECTOR_HANDLE_SIZE; its
 * fields are listed in cmxfilter.h). The host provides the bytes, zeroed, in
 * any memory; vectorInit gives it an empty drawing, kept by the library (the
 * handle's first 8 bytes name it), and vectorFree releases that drawing.
 * Layers, groups and objects are copied out of their descriptions into the
 * library's own model, in the order they are added; the caller may release a
 * description as soon as the call returns. Every operation answers 1 on
 * success and 0 when the handle holds no drawing or an argument is refused.
 *
 * Threads: calls on different handles may run at once; one handle must be
 * used by one thread at a time.
 *
 * Painting (vectorPaint, vectorPaintCairo) fits the drawing's extent, outlines
 * included, into the handle's rectangle (CMX_VH_RECT: left, top, right,
 * bottom) with one scale for both axes, centred, the y axis pointing up as in
 * the file. Set the rectangle and call vectorSetOrigin(handle, {0, 0}) before
 * painting, and paint with flag 1, as the module does; an empty rectangle
 * paints nothing.
 *
 * Descriptions (little-endian; "address" fields are HostAddress values; the
 * library reads only the positions given):
 * - Layer, 57 bytes: u32 size 57 at 0, the name at 4 (41 bytes, zero-ended
 *   unless it fills them), u32 flag at 45 (kept, not used for painting).
 * - Group, 49 bytes: u32 size 49 at 0, the name at 4 (41 bytes).
 * - Object: u32 size at 0 and u32 type at 4 (they must agree), 24 bytes at 8
 *   cleared by vectorInitObject, then by type:
 *   - 13 poly-curve, 280 bytes: address of the points at 32, u32 count at 36,
 *     address of one point-type byte per point at 40 (6 move-to, 2 line-to,
 *     4 Bezier-to taking three points; +1 closes the figure), pen at 44,
 *     brush at 108;
 *   - 3 rectangle, 324 bytes: corners (points) at 32 and 60, pen at 88, brush
 *     at 152;
 *   - 7 ellipse, 312 bytes: centre (point) at 32, pen at 60, brush at 124,
 *     doubles radius x at 296 and radius y at 304;
 *   - 14 text, 384 bytes: position (point) at 32, address of the character
 *     (a byte and a zero) at 60, double height in points at 68, pen at 84,
 *     brush at 148, the 60-byte font (ombfonts.h) at 324;
 *   - 15 raster, 256 bytes: corners at 32 and 60, a bitmap record (164 bytes,
 *     its storage from the kernel) at 92; the library takes the rows over and
 *     frees the storage block.
 *   Coordinates are in points (1/72 inch), y up.
 * - Point, 28 bytes: double x at 0, double y at 8, a third double at 16 (the
 *   angle of a rotation), u32 at 24 (not read).
 * - Pen, 64 bytes: u32 size at 0, u32 style at 4 (0 solid, 3 dashed, 5 none),
 *   i32 aspect width at 8, i32 width at 12 (points / 2.54, rounded up; 0 the
 *   thinnest visible line), u32 colour 0x00BBGGRR at 16; bytes 20 to 63 carry
 *   what cmxfilter.h names (CMX_PEN_*: the exact widths, caps and joins, the
 *   colour's model and values, the dash pattern), zero when a host has none.
 * - Brush, 172 bytes: u32 size at 0, u32 kind at 4 (kept), u32 style at 8
 *   (0 solid, 1 hollow), u32 colour 0x00BBGGRR at 12, u32 flag at 16 (kept);
 *   the colour's model and values from 20 (CMX_BRUSH_* of cmxfilter.h).
 * Points in the model are in points; a layer or item reference is its index
 * plus 1 (0 names none).
 */
#ifndef OMBVECTOR_H
#define OMBVECTOR_H

#include <stddef.h>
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

/* Cairo's drawing context (cairo_t); include cairo.h to make one. */
struct _cairo;

/* Gives the handle an empty drawing (releasing one it still held). */
OMBVECTOR_API int32_t vectorInit(void* handle);
/* Releases the handle's drawing; the host then releases the handle's bytes.
   1 also for a handle without a drawing; 0 for null. */
OMBVECTOR_API int32_t vectorFree(void* handle);
/* Checks the handle holds a drawing; nothing else to prepare. */
OMBVECTOR_API int32_t vectorPrepare(void* handle);
/* Fills in the drawing's natural size in pixels at `dpi` (0 or less: 96):
   its extent, outlines included, at least 1 x 1; 0 x 0 when it is empty. */
OMBVECTOR_API int32_t vectorQuerySize(void* handle, int32_t dpi, int32_t* width, int32_t* height);
/* The finishing calls after a page is drawn, in this order; the module stops
   at the first answer below 1. The model is complete as objects are added,
   so they only check the handle. Their other arguments are not examined (the
   module passes 0). */
/* The first finishing call. */
OMBVECTOR_API int32_t vectorFinish1(void* handle, int32_t a, int32_t b);
/* The second finishing call. */
OMBVECTOR_API int32_t vectorFinish2(void* handle, int32_t a);
/* The third finishing call; the module also makes it right before painting
   and, on the vector path, answers with it. */
OMBVECTOR_API int32_t vectorFinish3(void* handle, int32_t a);
/* Sets the painting origin, two i32 (x, y); the module passes (0, 0). This
   library always fits the drawing into the rectangle, so it changes nothing. */
OMBVECTOR_API int32_t vectorSetOrigin(void* handle, const int32_t* point);
/* Paints the drawing into a 24-bit bitmap's device context (kernelCreateBitmapDC),
   over its pixels: in bands of rows on the toolkit's threads, as
   vectorPaintPixels paints (vectorSetBandThreads), with the pixels of one
   surface of the whole bitmap. `flag` is not examined (pass 1). */
OMBVECTOR_API int32_t vectorPaint(void* dc, void* handle, int32_t flag);
/* Paints the drawing onto a Cairo context, in its user space, over what it
   holds; the context's state is left as it was. `flag` as for vectorPaint.
   0 also when Cairo reports an error on the context afterwards. */
OMBVECTOR_API int32_t vectorPaintCairo(struct _cairo* cr, void* handle, int32_t flag);

/* Adds a layer (57-byte description) and names it in *layer (may be null);
   it becomes active only through vectorSetActiveLayer. `flag` is not
   examined (the module passes 4). */
OMBVECTOR_API int32_t vectorAddLayer(void* handle, const void* description, uint32_t* layer, int32_t flag);
/* Objects added with layer 0 go to the active layer; 0 for an unknown layer. */
OMBVECTOR_API int32_t vectorSetActiveLayer(void* handle, uint32_t layer);
/* The active layer, or 0 when there is none yet. */
OMBVECTOR_API int32_t vectorGetActiveLayer(void* handle, uint32_t* layer);
/* Adds a group (49-byte description) on the active layer and names it in
   *group (an item reference). `flag` as for vectorAddLayer. */
OMBVECTOR_API int32_t vectorAddGroup(void* handle, const void* description, uint32_t* group, int32_t flag);
/* Clears the 24 library bytes (8 to 31) of an object description. */
OMBVECTOR_API int32_t vectorInitObject(void* description);
/* Adds an object of `type` (3, 7, 13, 14, 15; the description's own) to
   `layer` (0: the active one) and names it in *object; 0 when the
   description is refused (size or type wrong, a missing address). */
OMBVECTOR_API int32_t vectorAddObject(void* handle, int32_t layer, int32_t type, const void* description,
                                      uint32_t* object);
/*
 * Rotates an added object by the angle in the rotation point's third double,
 * in millionths of a degree, counter-clockwise with the y axis up. With a
 * centre point the object turns about its anchor moved by that point's x and
 * y (a text's position, a shape's first point); with null, about the centre of
 * the object's own box. `flag` is not examined (the module passes 1).
 */
OMBVECTOR_API int32_t vectorRotateObject(void* handle, const void* rotation, uint32_t object, const void* centre,
                                         int32_t flag);

/*
 * For hosts that look into a filled handle (cmxdraw): its layers and items
 * in C records, never the library's own model.
 *
 * VectorItemInfo describes one item. The caller sets `size` to
 * sizeof(VectorItemInfo); the library fills what it knows of that size and
 * answers 0 for a size below the first version's. Pointers in it point into
 * the drawing and stay valid while the item is kept (until vectorFree or
 * vectorInit of the handle); for an item handed to a sink, during the
 * sink's call only. Coordinates are points, y up, as the descriptions gave
 * them.
 */
#define VECTOR_ITEM_GROUP 0
#define VECTOR_ITEM_POLYCURVE 1
#define VECTOR_ITEM_RECTANGLE 2
#define VECTOR_ITEM_ELLIPSE 3
#define VECTOR_ITEM_TEXT 4
#define VECTOR_ITEM_RASTER 5

typedef struct VectorItemInfo {
    uint32_t size;
    int32_t kind;           /* VECTOR_ITEM_* */
    int32_t layer;          /* index of the layer active when added, -1 for none */
    uint32_t type;          /* the description's object type; 0 for a group */
    int32_t paints;         /* 1 when anything of it is painted: */
    double box[4];          /* minimum x, y, maximum x, y of what it paints,
                               rotation and outline included; 0 otherwise */
    const char* name;       /* group name bytes (not zero-ended) */
    uint32_t nameLength;
    const double* points;   /* pointCount x, y pairs */
    const uint8_t* pointTypes; /* poly-curve: one a point; else null */
    uint32_t pointCount;
    double radiusX, radiusY;   /* ellipse */
    int32_t rotated;
    double rotation;        /* millionths of a degree, as vectorRotateObject got it */
    uint32_t penStyle;
    int32_t penAspectWidth, penWidth;
    uint32_t penColour;     /* 0x00BBGGRR */
    int32_t penExact;
    double penWidthPoints, penAspectWidthPoints;
    uint32_t brushStyle;
    uint32_t brushColour;   /* 0x00BBGGRR */
    int32_t filled;         /* 1: the painter fills it with fillColour */
    uint32_t fillColour;    /* 0x00BBGGRR as painted (a text: its glyphs' colour) */
    int32_t outlined;       /* 1: the painter strokes it with the pen colour */
    double outlineWidth;    /* points; 0 the thinnest line an output shows */
    int32_t dashed;
    const char* text;       /* text: the character's bytes (not zero-ended) */
    uint32_t textLength;
    double textHeight;      /* points */
    int32_t fontHeight, fontWeight, fontItalic, fontUnderline, fontStrikeOut;
    const char* face;       /* bytes, not zero-ended */
    uint32_t faceLength;
    int32_t metricsHeight, metricsDescent;
    int32_t rasterWidth, rasterHeight, rasterRecordBits, rasterBits;
    int32_t rasterBytesPerRow, rasterRows, rasterImageBytes;
    const uint8_t* rasterData;
    size_t rasterDataSize;
    /* The pen's caps and joins (0 butt/miter, 1 round, 2 square/bevel), its
       dash pattern in pen widths (none: the library's own pattern), and the
       colour models the file gave pen and brush (0 none, 1 RGB, 2 CMYK, 3
       CMY, 4 grey) with their values (CMYK and CMY in percent, RGB and grey
       0 to 255). */
    int32_t penCap, penJoin;
    uint32_t dashCount;
    const uint16_t* dash;
    uint32_t penModel;
    uint32_t penValues[4];
    uint32_t brushModel;
    uint32_t brushValues[4];
    /* As painted: the fill's and the outline's colours (0x00BBGGRR, CMYK
       shown as the handle shows it), and a dashed outline's lengths in
       points. */
    uint32_t shownFill, shownPen;
    uint32_t dashPointCount;
    double dashPoints[8];
} VectorItemInfo;

/* The items the handle keeps (with a sink: at most the one held). */
OMBVECTOR_API int32_t vectorCountItems(void* handle, uint32_t* count);
/* Describes kept item `index` (from 0). */
OMBVECTOR_API int32_t vectorGetItemInfo(void* handle, uint32_t index, VectorItemInfo* info);
/* Describes the item a VectorItemSink was handed, during its call. */
OMBVECTOR_API int32_t vectorDescribeItem(const void* item, VectorItemInfo* info);
/* The layers, and the name bytes of one (index from 0; valid while the
   drawing is; not zero-ended). */
OMBVECTOR_API int32_t vectorCountLayers(void* handle, uint32_t* count);
OMBVECTOR_API int32_t vectorGetLayerName(void* handle, uint32_t index, const char** name, uint32_t* length);
/* The last kept item whose fill or outline covers the point x, y (points, y
   up) as the painter paints it, in *index, or -1; groups never, a text or a
   raster by its box. Layers vectorShowLayers hides are passed over. */
OMBVECTOR_API int32_t vectorHitTest(void* handle, double x, double y, int32_t* index);
/* Painting and vectorWriteSvg show only the items of these layers (indices
   from 0) and those outside every layer; null or count 0: all. The extent
   stays that of the whole drawing. */
OMBVECTOR_API int32_t vectorShowLayers(void* handle, const int32_t* layers, uint32_t count);

/*
 * Told of work on a handle: phase 0 as items are added (done: how many so
 * far; total 0), phase 1 as they are painted (done of total), every few
 * hundred items. Answering anything but 0 stops: every add from then on is
 * refused (the module stops or steps over the rest of the page), and
 * painting stops where it is. A picture painted in bands on several threads
 * (vectorPaint, vectorPaintPixels, vectorPaintBands) is told on the caller's thread only,
 * done counting the items of every band; its stop ends every thread's band
 * and the paint answers 0. vectorSetProgress(handle, null, null) turns it
 * off and lets adds through again.
 */
typedef int32_t (*VectorProgressFn)(void* context, int32_t phase, uint64_t done, uint64_t total);
OMBVECTOR_API int32_t vectorSetProgress(void* handle, VectorProgressFn progress, void* context);

/* A VectorItemSink receives an item as the handle completes it, valid during
   the call only (vectorDescribeItem reads it); answers 1 to go on. */
typedef int32_t (*VectorItemSink)(void* context, const void* item);

/*
 * Gives the handle's items to `take` as they are completed instead of
 * keeping them, so that the memory a page takes does not follow its objects.
 * The last item added is held until the next one is added or a finishing
 * call is made, so that vectorRotateObject still turns it; then it goes to
 * `take`. Everything else answers as it would with the items kept: item
 * references keep counting every item, vectorQuerySize and vectorQueryExtent
 * count the items handed on, the layers stay. An item already handed on can
 * no longer be turned (vectorRotateObject answers 0); painting and
 * vectorWriteSvg show only the item still held. When `take` answers anything
 * but 1, the call that handed the item on answers 0, and an add then does
 * not add its own object.
 *
 * The item held goes to the sink set before, then `take` (null: none, the
 * handle keeps its items again) is set. A host calls this with null once the
 * filter has returned, so that the last item of a page that failed part way,
 * without finishing calls, reaches it too. vectorFree drops an item held.
 * Answers 1; 0 without a drawing, or when the sink refused the item held.
 */
OMBVECTOR_API int32_t vectorSetItemSink(void* handle, VectorItemSink take, void* context);

/*
 * For hosts that paint a filled handle themselves, at sizes of their own
 * (cmxdraw).
 *
 * vectorPaintCairoInto paints as vectorPaintCairo does, fitted into the
 * rectangle x, y, width, height of the context's user space instead of the
 * handle's: a rectangle of any size and position, not only whole numbers.
 *
 * vectorQueryExtent writes the box the drawing paints, outlines included, in
 * points, to box[0..3]: minimum x, minimum y, maximum x, maximum y (the y axis
 * points up). Answers 1; 2 for a drawing that paints nothing (the box is then
 * all 0); 0 without a drawing or a box.
 */
OMBVECTOR_API int32_t vectorPaintCairoInto(struct _cairo* cr, void* handle, double x, double y, double width,
                                           double height);
OMBVECTOR_API int32_t vectorQueryExtent(void* handle, double* box);

/*
 * Receives a piece of a document vectorWriteSvg writes; answers 0 to go on,
 * anything else to stop.
 */
typedef int32_t (*VectorWriteFn)(void* closure, const void* data, size_t size);

/*
 * vectorWriteSvg writes the drawing as an SVG document for editors: a page of
 * width x height points (width and height attributes in "pt") with the
 * drawing's extent fitted into it as vectorPaintCairoInto fits it, the
 * viewBox in the drawing's points (y down); each layer a <g> with an id, the
 * layer's name as UTF-8 (inkscape:label and <title>) and
 * inkscape:groupmode="layer"; each group a <g> holding what follows it in its
 * layer up to the next group; poly-curves as <path> (even-odd fill),
 * rectangles as <rect>, ellipses as <ellipse>, each with its rotation; the
 * characters of a run that share font, size, colour, rotation and baseline in
 * one <text>, one <tspan> per character at its own x, the font family the
 * file's face name followed by the face it was matched to; pictures as
 * <image> with a PNG data: URI. `background` is 0xAARRGGBB (alpha 0: none);
 * `title` (UTF-8, or null for none) becomes the document's <title>.
 * Answers 1; 0 without a drawing or `write`, or for a page size that is no
 * positive finite number; -1 when memory ran out; -2 when `write` stopped.
 */
OMBVECTOR_API int32_t vectorWriteSvg(void* handle, double width, double height, uint32_t background, const char* title,
                                     VectorWriteFn write, void* closure);

/*
 * Pixel pictures on several threads, in bands of rows.
 *
 * A picture of width x height pixels shows the drawing fitted into (0, 0,
 * width, height) as vectorPaintCairoInto fits it, over `background`
 * (0xAARRGGBB, not premultiplied; alpha 0: none). Its rows fromRow to toRow
 * (exclusive) are cut into bands of bandRows rows (the last may have fewer);
 * each band is painted on its own surface with only the objects that reach
 * its rows. The bands put together are the same bytes whatever the threads;
 * they are the pixels one surface of the whole picture would have but for
 * the points Cairo works out from a surface's own coordinates (a miter's
 * tip), which may round differently on a band and give a row of the outline
 * a step of coverage more or less: a caller that wants the same picture
 * every time keeps the same bands. format
 * is a cairo_format_t: CAIRO_FORMAT_ARGB32 (0) or CAIRO_FORMAT_RGB24 (1).
 * threads is the most threads to use, the caller's own among them (0: every
 * core); a run never starts more than the cores that other runs of the
 * process leave free, so that pictures painted at once share the cores.
 */
typedef struct VectorBandPicture {
    int32_t width;
    int32_t height;
    int32_t format;
    uint32_t background;
    int32_t fromRow;
    int32_t toRow;
    int32_t bandRows;
    int32_t threads;
} VectorBandPicture;

/* Work on band `band` (from 0) on any thread of the run; `worker` (0 to the
   run's threads - 1) tells which, and no two bands work at once with the same
   worker. Answers 1 to go on; anything else stops the run with that answer. */
typedef int32_t (*VectorBandWork)(void* closure, int32_t band, int32_t worker);
/* A band whose work is done, handed on on the caller's thread, in band
   order; answers as VectorBandWork. */
typedef int32_t (*VectorBandDeliver)(void* closure, int32_t band);
/* A band painted: `rows` rows of the picture from row `top`, `stride` bytes
   apart, in the picture's format; the pixels are valid until it returns.
   Answers as VectorBandWork. */
typedef int32_t (*VectorBandTake)(void* closure, int32_t band, int32_t top, int32_t rows, const unsigned char* pixels,
                                  int32_t stride, int32_t worker);

/* The most threads the band runs of the process use at once, callers
   included: 0 (the default) for the cores. Answers 1. */
OMBVECTOR_API int32_t vectorSetBandThreads(int32_t threads);
/* The most threads (so the workers' numbers) a run of `bands` bands asked
   for `threads` threads uses: at least 1. */
OMBVECTOR_API int32_t vectorBandThreads(int32_t threads, int32_t bands);
/* Runs `work` on every band, on up to `threads` threads, and `deliver` (may
   be null) on each in order on the caller's thread; at most twice the threads
   bands are done and not yet delivered. Answers 1; the first answer other
   than 1 of a callback (-1 when memory ran out); 0 without `work`. */
OMBVECTOR_API int32_t vectorRunBands(int32_t bands, int32_t threads, VectorBandWork work, VectorBandDeliver deliver,
                                     void* closure);
/* Paints the picture's rows into the caller's pixels (Cairo image data of the
   picture's format, whole rows `stride` bytes apart, row 0 first), over what
   they hold. Answers 1; 0 without a drawing, for a picture not valid or a
   stride too small; -1 when memory ran out. */
OMBVECTOR_API int32_t vectorPaintPixels(void* handle, const VectorBandPicture* picture, unsigned char* pixels,
                                        int32_t stride);
/* Paints the picture's rows band by band, each band on a surface of its
   worker's own (so at most the threads' bands of pixels at once), hands each
   to `take` on the thread that painted it, then to `deliver` in order on the
   caller's thread. Answers as vectorRunBands; 0 also without `take` or
   `deliver`. */
OMBVECTOR_API int32_t vectorPaintBands(void* handle, const VectorBandPicture* picture, VectorBandTake take,
                                       VectorBandDeliver deliver, void* closure);

/*
 * How the drawing's CMYK and CMY colours are painted and written, from now
 * until the handle is given a new drawing (vectorInit starts with the
 * default): with VECTOR_CMYK_PROFILE, converted to sRGB through the CMYK ICC
 * profile at `profile` (perceptual, without black-point compensation), or,
 * with `profile` null, through the system's default CMYK profile (when it is
 * missing, the records' own values are shown, and the library says so once
 * on standard error); with VECTOR_CMYK_PLAIN, the records' own RGB values,
 * the module's plain formula. RGB and grey colours are always the records'.
 * Answers 1; 0 without a drawing or for another mode; -2 when the profile
 * cannot be read or is no CMYK profile, with a sentence saying so in
 * `message` (messageSize bytes, zero-ended; may be null).
 */
#define VECTOR_CMYK_PROFILE 0
#define VECTOR_CMYK_PLAIN   1
OMBVECTOR_API int32_t vectorSetCmyk(void* handle, int32_t mode, const char* profile, char* message,
                                    size_t messageSize);

/*
 * Whether the drawing's text is drawn as the outlines of its glyphs (1) or
 * as text in its font (0, the default): the SVG writer then writes a <path>
 * for each character instead of <text>, for viewers that lack the fonts, and
 * PDF pages carry no font. The pixels are the same either way. Like
 * vectorSetCmyk, it says how the drawing is shown, not what it holds.
 * Answers 1; 0 without a drawing.
 */
OMBVECTOR_API int32_t vectorSetTextAsPaths(void* handle, int32_t asPaths);

/*
 * The room kept clear on every side of the rectangle the drawing is fitted
 * into, in that rectangle's units: pixels for vectorPaintPixels and
 * vectorPaintBands, points of the page for vectorWriteSvg, the user units of
 * vectorPaintCairoInto's rectangle. The drawing is fitted into what is left,
 * centred; the background still covers the whole picture. A margin that
 * leaves nothing of a side paints no object (the SVG writer then fails).
 * 0 (the default) keeps none. Like vectorSetCmyk, it says how the drawing is
 * shown, not what it holds. Answers 1; 0 without a drawing, or for a margin
 * below 0 or not finite.
 */
OMBVECTOR_API int32_t vectorSetMargin(void* handle, double margin);

#ifdef __cplusplus
}
#endif

#endif
