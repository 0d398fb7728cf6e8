/* SPDX-License-Identifier: MIT */
/*
 * A gdk-pixbuf loader for CMX drawings, built on cmxdraw: GTK image viewers,
 * thumbnailers and anything else that opens pictures through GdkPixbuf read
 * CMX files with it. The first page is drawn at its natural size (96 dpi),
 * or at the size the caller asks for once it knows that, on a transparent
 * background.
 *
 * Files arrive here unasked (a file manager thumbnails every download), so a
 * load is bounded whatever the file holds:
 * - a file larger than LOADER_MAX_BYTES is refused with an error as soon as
 *   that is known: at the first bytes when the RIFF header says so, else
 *   when more bytes than that have come;
 * - the bytes are kept in memory up to LOADER_MEMORY_BYTES and beyond that
 *   in an unnamed temporary file, which cmxdraw reads a window at a time;
 *   a file GdkPixbuf hands over whole (gdk_pixbuf_new_from_file) is read
 *   where it is, without a copy;
 * - a picture at the natural size is fitted inside LOADER_NATURAL_PIXELS,
 *   keeping its aspect (a size the caller asks for is drawn as asked, up to
 *   CMXDRAW_MAX_SIDE a side);
 * - the page is painted straight into the pixbuf's pixels, so a load holds
 *   the picture it returns and a bounded amount besides.
 * Every allocation that follows the file or the picture may fail, and then
 * fails the load with an error: nothing here lets GLib abort the process.
 */
/* mkostemp and O_TMPFILE. */
#define _GNU_SOURCE
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmxfilter/cmxdraw.h>

/* The largest file read: far beyond any drawing seen, and read in well
   under a second; cmxdraw itself serves files of up to 2 GiB. */
#define LOADER_MAX_BYTES      (256u * 1024u * 1024u)
/* Bytes kept in memory before they go to a temporary file. */
#define LOADER_MEMORY_BYTES   (4u * 1024u * 1024u)
/* The most pixels of a picture made at the natural size: 4096 x 4096 for a
   square, 64 MiB of pixbuf. A viewer asks for more by asking for a size. */
#define LOADER_NATURAL_PIXELS (4096.0 * 4096.0)

/* What GdkPixbuf wants told. */
typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
} Callbacks;

/* The bytes of an incremental load: in memory at first, then in a
   temporary file. */
typedef struct {
    Callbacks callbacks;
    guint8* memory;
    size_t used; /* bytes in memory */
    size_t capacity;
    int spool;          /* the temporary file, -1 while the bytes are in memory */
    guint64 received;   /* bytes given so far */
    guint8 start[8];    /* the first bytes, for the RIFF size */
    gboolean too_large; /* refused for its size */
    gboolean failed;    /* an error was told: nothing more is kept or drawn */
} LoadContext;

static void fail(GError** error, int code, const char* format, ...) G_GNUC_PRINTF(3, 4);

static void fail(GError** error, int code, const char* format, ...) {
    if (!error || *error) return;
    va_list args;
    va_start(args, format);
    char* text = g_strdup_vprintf(format, args);
    va_end(args);
    g_set_error(error, GDK_PIXBUF_ERROR, code, "CMX drawing: %s", text);
    g_free(text);
}

static void fail_too_large(GError** error) {
    fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "the file is larger than the %u MiB this loader reads",
         LOADER_MAX_BYTES / (1024u * 1024u));
}

static int error_code_of(int status) {
    return status == CMXDRAW_ENOMEM ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
}

/* The RIFF size, either way round: a file written big-endian may keep it so.
   The file is too large when both readings say it is. */
static gboolean riff_too_large(const guint8* start) {
    guint64 little = (guint64)start[4] | (guint64)start[5] << 8 | (guint64)start[6] << 16 | (guint64)start[7] << 24;
    guint64 big = (guint64)start[7] | (guint64)start[6] << 8 | (guint64)start[5] << 16 | (guint64)start[4] << 24;
    guint64 smaller = little < big ? little : big;
    return smaller + 8 > LOADER_MAX_BYTES;
}

/* ---- drawing the picture ---------------------------------------------- */

/* The natural size fitted inside LOADER_NATURAL_PIXELS, keeping the aspect. */
static void fit_natural(int* width, int* height) {
    double pixels = (double)*width * (double)*height;
    if (pixels <= LOADER_NATURAL_PIXELS) return;
    double shrink = sqrt(LOADER_NATURAL_PIXELS / pixels);
    *width = (int)fmax(1.0, floor(*width * shrink));
    *height = (int)fmax(1.0, floor(*height * shrink));
}

static guint8 unpremultiply(guint32 channel, guint32 alpha) { return (guint8)((channel * 255 + alpha / 2) / alpha); }

/* Cairo's premultiplied native-endian ARGB words into GdkPixbuf's straight
   RGBA bytes, in place: each word is read whole before its bytes are
   written. */
static void to_rgba(guint8* pixels, int width, int height, size_t stride) {
    for (int y = 0; y < height; ++y) {
        guint8* row = pixels + (size_t)y * stride;
        for (int x = 0; x < width; ++x) {
            guint8* p = row + (size_t)x * 4;
            guint32 v;
            memcpy(&v, p, 4);
            guint32 a = v >> 24;
            if (a == 0) {
                memset(p, 0, 4);
                continue;
            }
            p[0] = unpremultiply((v >> 16) & 0xFF, a);
            p[1] = unpremultiply((v >> 8) & 0xFF, a);
            p[2] = unpremultiply(v & 0xFF, a);
            p[3] = (guint8)a;
        }
    }
}

/* Paints the first page into the pixbuf's own pixels, through a Cairo
   surface over them. */
static gboolean paint(cmxdraw_handle* drawing, GdkPixbuf* pixbuf, GError** error) {
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    memset(pixels, 0, (size_t)stride * (size_t)(height - 1) + (size_t)width * 4);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
    cairo_t* cr = cairo_create(surface);
    int status = cmxdraw_render_cairo(drawing, 1, cr, 0.0, 0.0, width, height);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (status != CMXDRAW_OK) {
        fail(error, status == CMXDRAW_ENOMEM ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_FAILED, "%s",
             cmxdraw_get_error_message(drawing));
        return FALSE;
    }
    to_rgba(pixels, width, height, (size_t)stride);
    return TRUE;
}

/* Sizes and draws the first page and hands the picture to GdkPixbuf. */
static gboolean draw(cmxdraw_handle* drawing, const Callbacks* callbacks, GError** error) {
    cmxdraw_options options;
    cmxdraw_options_init(&options);
    cmxdraw_picture_size size;
    cmxdraw_picture_size_init(&size);
    int status = cmxdraw_get_picture_size(drawing, &options, &size);
    if (status != CMXDRAW_OK) {
        fail(error, error_code_of(status), "%s", cmxdraw_get_error_message(drawing));
        return FALSE;
    }
    int width = size.width, height = size.height;
    fit_natural(&width, &height);
    if (callbacks->size_func) {
        callbacks->size_func(&width, &height, callbacks->user_data);
        /* A size of 0 asks only for the size (gdk_pixbuf_get_file_info). */
        if (width <= 0 || height <= 0) return TRUE;
    }
    if (width > CMXDRAW_MAX_SIDE) width = CMXDRAW_MAX_SIDE;
    if (height > CMXDRAW_MAX_SIDE) height = CMXDRAW_MAX_SIDE;

    /* gdk_pixbuf_new asks for its memory without aborting when there is none. */
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    if (!pixbuf) {
        fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "no memory for a %d x %d picture", width, height);
        return FALSE;
    }
    if (!paint(drawing, pixbuf, error)) {
        g_object_unref(pixbuf);
        return FALSE;
    }
    if (callbacks->prepared_func) callbacks->prepared_func(pixbuf, NULL, callbacks->user_data);
    if (callbacks->updated_func) callbacks->updated_func(pixbuf, 0, 0, width, height, callbacks->user_data);
    g_object_unref(pixbuf);
    return TRUE;
}

/* The drawing at /proc/self/fd/FD: the file behind the descriptor, opened
   anew, read where it is. */
static int open_descriptor(int fd, cmxdraw_handle** drawing, cmxdraw_error* why) {
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return cmxdraw_open_file(name, drawing, why);
}

/* Draws an open drawing, or tells why it did not open (`why`). */
static gboolean draw_opened(int status, cmxdraw_handle* drawing, const cmxdraw_error* why, const Callbacks* callbacks,
                            GError** error) {
    if (status != CMXDRAW_OK) {
        fail(error, error_code_of(status), "%s", why->message[0] ? why->message : cmxdraw_strerror(status));
        return FALSE;
    }
    gboolean drawn = draw(drawing, callbacks, error);
    cmxdraw_close(drawing);
    return drawn;
}

/* ---- the incremental load ----------------------------------------------- */

/* A file without a name in the temporary folder, or -1. */
static int unnamed_file(void) {
    const char* folder = g_get_tmp_dir();
    int fd;
#ifdef O_TMPFILE
    fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    char* name = g_build_filename(folder, "cmx-pixbuf-XXXXXX", NULL);
    fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0) unlink(name);
    g_free(name);
    return fd;
}

static gboolean write_all(int fd, const guint8* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return FALSE;
        bytes += n;
        size -= (size_t)n;
    }
    return TRUE;
}

/* Moves the bytes kept in memory to a temporary file; FALSE (the bytes
   staying in memory) when none can be made. */
static gboolean spill(LoadContext* context) {
    int fd = unnamed_file();
    if (fd < 0) return FALSE;
    if (!write_all(fd, context->memory, context->used)) {
        close(fd);
        return FALSE;
    }
    g_free(context->memory);
    context->memory = NULL;
    context->used = context->capacity = 0;
    context->spool = fd;
    return TRUE;
}

static gboolean keep_in_memory(LoadContext* context, const guint8* buffer, size_t size, GError** error) {
    if (context->used + size > context->capacity) {
        size_t capacity = context->capacity ? context->capacity : 64 * 1024;
        while (capacity < context->used + size) capacity *= 2;
        guint8* grown = g_try_realloc(context->memory, capacity);
        if (!grown) {
            fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "no memory for the file's %" G_GUINT64_FORMAT " bytes",
                 context->received);
            return FALSE;
        }
        context->memory = grown;
        context->capacity = capacity;
    }
    memcpy(context->memory + context->used, buffer, size);
    context->used += size;
    return TRUE;
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
    LoadContext* context = g_try_new0(LoadContext, 1);
    if (!context) {
        fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "no memory to begin");
        return NULL;
    }
    context->callbacks.size_func = size_func;
    context->callbacks.prepared_func = prepared_func;
    context->callbacks.updated_func = updated_func;
    context->callbacks.user_data = user_data;
    context->spool = -1;
    return context;
}

static gboolean refuse(LoadContext* context) {
    context->failed = TRUE;
    g_free(context->memory);
    context->memory = NULL;
    context->used = context->capacity = 0;
    return FALSE;
}

static gboolean load_increment(gpointer data, const guchar* buffer, guint size, GError** error) {
    LoadContext* context = data;
    if (context->failed) {
        fail(error, GDK_PIXBUF_ERROR_FAILED, "the load failed already");
        return FALSE;
    }
    guint64 before = context->received;
    context->received += size;
    if (before < sizeof context->start) {
        size_t n = MIN((size_t)size, sizeof context->start - (size_t)before);
        memcpy(context->start + before, buffer, n);
        if (context->received >= sizeof context->start && riff_too_large(context->start)) context->too_large = TRUE;
    }
    if (context->received > LOADER_MAX_BYTES) context->too_large = TRUE;
    if (context->too_large) {
        fail_too_large(error);
        return refuse(context);
    }
    if (context->spool < 0 && context->used + size > LOADER_MEMORY_BYTES) (void)spill(context);
    if (context->spool >= 0) {
        if (write_all(context->spool, buffer, size)) return TRUE;
        fail(error, GDK_PIXBUF_ERROR_FAILED, "cannot keep the file's bytes in a temporary file in %s: %s",
             g_get_tmp_dir(), g_strerror(errno));
        return refuse(context);
    }
    if (!keep_in_memory(context, buffer, size, error)) return refuse(context);
    return TRUE;
}

static gboolean stop_load(gpointer data, GError** error) {
    LoadContext* context = data;
    gboolean drawn = FALSE;
    if (context->too_large) {
        fail_too_large(error);
    } else if (context->failed) {
        fail(error, GDK_PIXBUF_ERROR_FAILED, "the load failed");
    } else {
        cmxdraw_handle* drawing = NULL;
        cmxdraw_error why;
        cmxdraw_error_init(&why);
        int status = context->spool >= 0 ? open_descriptor(context->spool, &drawing, &why)
                                         : cmxdraw_open_memory(context->memory, context->used, &drawing, &why);
        /* cmxdraw has its own copy of bytes from memory. */
        g_free(context->memory);
        context->memory = NULL;
        drawn = draw_opened(status, drawing, &why, &context->callbacks, error);
    }
    g_free(context->memory);
    if (context->spool >= 0) close(context->spool);
    g_free(context);
    return drawn;
}

/* ---- a whole file ----------------------------------------------------------- */

static void keep_pixbuf(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer user_data) {
    (void)animation;
    GdkPixbuf** kept = user_data;
    if (!*kept) *kept = g_object_ref(pixbuf);
}

/* The file GdkPixbuf opened: a regular file is read where it is; anything
   else (a pipe) goes through the incremental load. */
static GdkPixbuf* load(FILE* file, GError** error) {
    GdkPixbuf* pixbuf = NULL;
    Callbacks callbacks = {NULL, keep_pixbuf, NULL, &pixbuf};
    int fd = fileno(file);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if ((guint64)st.st_size > LOADER_MAX_BYTES) {
            fail_too_large(error);
            return NULL;
        }
        cmxdraw_handle* drawing = NULL;
        cmxdraw_error why;
        cmxdraw_error_init(&why);
        int status = open_descriptor(fd, &drawing, &why);
        /* Without /proc the file is read through the incremental load. */
        if (status != CMXDRAW_EOPEN) {
            if (!draw_opened(status, drawing, &why, &callbacks, error) && pixbuf) g_clear_object(&pixbuf);
            return pixbuf;
        }
    }
    LoadContext* context = begin_load(NULL, keep_pixbuf, NULL, &pixbuf, error);
    if (!context) return NULL;
    guint8 buffer[64 * 1024];
    size_t n;
    gboolean going = TRUE;
    while (going && (n = fread(buffer, 1, sizeof buffer, file)) > 0)
        going = load_increment(context, buffer, (guint)n, error);
    if (going && ferror(file)) {
        fail(error, GDK_PIXBUF_ERROR_FAILED, "cannot read the file: %s", g_strerror(errno));
        going = FALSE;
    }
    if (!stop_load(context, going ? error : NULL) || !going) g_clear_object(&pixbuf);
    return pixbuf;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    module->load = load;
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

void fill_info(GdkPixbufFormat* info) {
    /* "RIFF", the chunk size (any), then the form type "CMX1". */
    static GdkPixbufModulePattern signature[] = {
        {"RIFFxxxxCMX1", "    xxxx    ", 100},
        {NULL, NULL, 0},
    };
    static gchar* mime_types[] = {"image/x-cmx", NULL};
    static gchar* extensions[] = {"cmx", NULL};
    info->name = "cmx";
    info->signature = signature;
    info->description = "CMX vector drawing";
    info->mime_types = mime_types;
    info->extensions = extensions;
    /* Every load has its own cmxdraw handle, and handles may be used on
       several threads at once. */
    info->flags = GDK_PIXBUF_FORMAT_SCALABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
}
