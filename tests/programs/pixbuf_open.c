/* SPDX-License-Identifier: MIT */
/*
 * Opens a picture through GdkPixbuf as a viewer or a thumbnailer does, for
 * the loader's tests to run under limits of its own:
 *   pixbuf_open file PATH             gdk_pixbuf_new_from_file
 *   pixbuf_open size PATH N           gdk_pixbuf_new_from_file_at_size, N x N
 *   pixbuf_open chunks PATH N         a GdkPixbufLoader fed N bytes at a time
 * Prints "W x H" and exits 0, or prints "error: MESSAGE" and exits 1; with
 * chunks, also how many bytes were fed when the loader refused them.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GdkPixbuf* fed_in_chunks(const char* path, size_t chunk, GError** error) {
    FILE* file = fopen(path, "rb");
    if (!file) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, "cannot open %s", path);
        return NULL;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    guchar* buffer = g_malloc(chunk);
    size_t n, fed = 0;
    gboolean written = TRUE;
    while (written && (n = fread(buffer, 1, chunk, file)) > 0) {
        written = gdk_pixbuf_loader_write(loader, buffer, n, error);
        if (written) fed += n;
    }
    g_free(buffer);
    fclose(file);
    GdkPixbuf* pixbuf = NULL;
    if (!written) {
        printf("refused after %zu bytes\n", fed);
        gdk_pixbuf_loader_close(loader, NULL);
    } else if (gdk_pixbuf_loader_close(loader, error)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "file") != 0 && argc < 4)) {
        fprintf(stderr, "usage: pixbuf_open file|size|chunks PATH [N]\n");
        return 2;
    }
    GError* error = NULL;
    GdkPixbuf* pixbuf = NULL;
    if (strcmp(argv[1], "file") == 0) {
        pixbuf = gdk_pixbuf_new_from_file(argv[2], &error);
    } else if (strcmp(argv[1], "size") == 0) {
        int side = atoi(argv[3]);
        pixbuf = gdk_pixbuf_new_from_file_at_size(argv[2], side, side, &error);
    } else {
        pixbuf = fed_in_chunks(argv[2], (size_t)strtoul(argv[3], NULL, 10), &error);
    }
    if (!pixbuf) {
        printf("error: %s\n", error ? error->message : "(none)");
        if (error) g_error_free(error);
        return 1;
    }
    printf("%d x %d\n", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    g_object_unref(pixbuf);
    return 0;
}
