/* SPDX-License-Identifier: MIT */
/*
 * A gdk-pixbuf loader for CMX drawings, built on cmxdraw: GTK image viewers,
 * thumbnailers and anything else that opens pictures through GdkPixbuf read
 * CMX files with it. The bytes are gathered as they come; when the last has
 * come the first page is drawn at its natural size (96 dpi), or at the size
 * the caller asks for once it knows that, on a transparent background.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <cmxfilter/cmxdraw.h>

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    GByteArray* bytes;
} LoadContext;

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
    (void)error;
    LoadContext* context = g_new0(LoadContext, 1);
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    context->bytes = g_byte_array_new();
    return context;
}

static gboolean load_increment(gpointer data, const guchar* buffer, guint size, GError** error) {
    (void)error;
    LoadContext* context = data;
    g_byte_array_append(context->bytes, buffer, size);
    return TRUE;
}

static void fail(GError** error, int code, cmxdraw_handle* drawing, int status) {
    const char* why = drawing ? cmxdraw_get_error_message(drawing) : cmxdraw_strerror(status);
    g_set_error(error, GDK_PIXBUF_ERROR, code, "CMX drawing: %s", why);
}

static gboolean draw(LoadContext* context, GError** error) {
    cmxdraw_handle* drawing = NULL;
    int status = cmxdraw_open_memory(context->bytes->data, context->bytes->len, &drawing);
    if (status != CMXDRAW_OK) {
        fail(error, status == CMXDRAW_ENOMEM ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
             NULL, status);
        return FALSE;
    }

    cmxdraw_options options;
    cmxdraw_options_init(&options);
    cmxdraw_picture_size size;
    status = cmxdraw_get_picture_size(drawing, &options, &size);
    if (status != CMXDRAW_OK) {
        fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, drawing, status);
        cmxdraw_close(drawing);
        return FALSE;
    }
    int width = size.width, height = size.height;
    if (context->size_func) {
        context->size_func(&width, &height, context->user_data);
        /* A size of 0 asks only for the size (gdk_pixbuf_get_file_info). */
        if (width <= 0 || height <= 0) {
            cmxdraw_close(drawing);
            return TRUE;
        }
        if (width > CMXDRAW_MAX_SIDE) width = CMXDRAW_MAX_SIDE;
        if (height > CMXDRAW_MAX_SIDE) height = CMXDRAW_MAX_SIDE;
        /* With both sides given the drawing is fitted inside, keeping its aspect. */
        options.width = width;
        options.height = height;
    }

    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    if (!pixbuf) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "CMX drawing: no memory for a %d x %d picture", width, height);
        cmxdraw_close(drawing);
        return FALSE;
    }
    status = cmxdraw_render_pixels(drawing, &options, gdk_pixbuf_get_pixels(pixbuf),
                                   (size_t)gdk_pixbuf_get_rowstride(pixbuf), CMXDRAW_RGBA8);
    if (status != CMXDRAW_OK) {
        fail(error, status == CMXDRAW_ENOMEM ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_FAILED, drawing,
             status);
        g_object_unref(pixbuf);
        cmxdraw_close(drawing);
        return FALSE;
    }
    cmxdraw_close(drawing);

    if (context->prepared_func) context->prepared_func(pixbuf, NULL, context->user_data);
    if (context->updated_func) context->updated_func(pixbuf, 0, 0, width, height, context->user_data);
    g_object_unref(pixbuf);
    return TRUE;
}

static gboolean stop_load(gpointer data, GError** error) {
    LoadContext* context = data;
    gboolean drawn = draw(context, error);
    g_byte_array_unref(context->bytes);
    g_free(context);
    return drawn;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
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
