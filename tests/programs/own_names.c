/* SPDX-License-Identifier: MIT */
/*
 * An application with functions of its own that happen to bear the
 * toolkit's names (vectorInit, kernelAlloc, vectorFree, kernelFree), with
 * other meanings: cmxdraw must open and paint a drawing all the same, and
 * never call them. Run as: own_names DRAWING.cmx
 */
#include <cmxfilter/cmxdraw.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static int calls;

/* The application's own: nothing like the toolkit's. */
int vectorInit(void) {
    ++calls;
    return -1;
}
void* kernelAlloc(size_t size) {
    (void)size;
    ++calls;
    return NULL;
}
void vectorFree(void* p) {
    (void)p;
    ++calls;
    abort();
}
void kernelFree(void* p) {
    (void)p;
    ++calls;
    abort();
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: own_names DRAWING.cmx\n");
        return 2;
    }
    cmxdraw_error error;
    cmxdraw_error_init(&error);
    cmxdraw_handle* handle = NULL;
    int status = cmxdraw_open_file(argv[1], &handle, &error);
    if (status != CMXDRAW_OK) {
        fprintf(stderr, "%s: %s (status %d)\n", argv[1], error.message, status);
        return 1;
    }
    cmxdraw_options options;
    cmxdraw_options_init(&options);
    options.width = 64;
    options.background = 0xFFFFFFFFu;
    cmxdraw_picture_size size;
    cmxdraw_picture_size_init(&size);
    status = cmxdraw_get_picture_size(handle, &options, &size);
    if (status != CMXDRAW_OK || size.width != 64 || size.height <= 0) {
        fprintf(stderr, "picture size: %s (status %d)\n", cmxdraw_get_error_message(handle), status);
        cmxdraw_close(handle);
        return 1;
    }
    size_t stride = (size_t)size.width * 4;
    size_t length = stride * (size_t)size.height;
    uint32_t* pixels = malloc(length);
    if (!pixels) return 1;
    status = cmxdraw_render_pixels(handle, &options, pixels, stride, length, CMXDRAW_ARGB32);
    if (status != CMXDRAW_OK) {
        fprintf(stderr, "render: %s (status %d)\n", cmxdraw_get_error_message(handle), status);
        free(pixels);
        cmxdraw_close(handle);
        return 1;
    }
    /* The drawing is there: some pixel is not the white background. */
    size_t inked = 0;
    for (size_t i = 0; i < length / 4; ++i)
        if (pixels[i] != 0xFFFFFFFFu) ++inked;
    free(pixels);
    cmxdraw_close(handle);
    if (inked == 0) {
        fprintf(stderr, "the picture is blank\n");
        return 1;
    }
    if (calls != 0) {
        fprintf(stderr, "the library called the application's own functions %d times\n", calls);
        return 1;
    }
    /* The application's own still answer it. */
    if (vectorInit() != -1 || kernelAlloc(16) != NULL || calls != 2) {
        fprintf(stderr, "the application's own functions do not answer it\n");
        return 1;
    }
    printf("painted %zu pixels of %d x %d\n", inked, size.width, size.height);
    return 0;
}
