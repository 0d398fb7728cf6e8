/* SPDX-License-Identifier: MIT */
/* same_pixels A.png B.png: exits 0 when the two pictures have the same size
   and the same pixels, else says where they differ and exits 1. */
#include <stdio.h>
#include <string.h>

#include <cairo.h>

/* Loads both pictures with cairo and compares them from the outside in: first whether both could
   be read, then size and format, then the pixels row by row. Each step relies on the one before,
   and the search ends at the first difference, so at most one is reported. */
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: same_pixels A.png B.png\n");
        return 2;
    }
    cairo_surface_t* a = cairo_image_surface_create_from_png(argv[1]);
    cairo_surface_t* b = cairo_image_surface_create_from_png(argv[2]);
    int same = 0;
    /* On failure cairo returns a surface carrying an error status, not a null pointer, which is
       why both can be destroyed below on every path. */
    if (cairo_surface_status(a) != CAIRO_STATUS_SUCCESS || cairo_surface_status(b) != CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "same_pixels: cannot read %s or %s\n", argv[1], argv[2]);
    } else if (cairo_image_surface_get_width(a) != cairo_image_surface_get_width(b) ||
               cairo_image_surface_get_height(a) != cairo_image_surface_get_height(b) ||
               cairo_image_surface_get_format(a) != cairo_image_surface_get_format(b)) {
        fprintf(stderr, "same_pixels: %s and %s differ in size or kind\n", argv[1], argv[2]);
    } else {
        int width = cairo_image_surface_get_width(a), height = cairo_image_surface_get_height(a);
        /* In RGB24 the upper 8 bits of each pixel are unused and may hold anything, so they are
           masked off before comparing. */
        int opaque = cairo_image_surface_get_format(a) == CAIRO_FORMAT_RGB24;
        same = 1;
        for (int y = 0; y < height && same; ++y) {
            /* Each picture uses its own stride, since rows may be longer than width * 4 bytes. */
            const unsigned char* p = cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
            const unsigned char* q = cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
            for (int x = 0; x < width && same; ++x) {
                unsigned int u, v;
                memcpy(&u, p + 4 * x, 4);
                memcpy(&v, q + 4 * x, 4);
                if (opaque) {
                    u &= 0xFFFFFFu;
                    v &= 0xFFFFFFu;
                }
                if (u != v) {
                    fprintf(stderr, "same_pixels: %s and %s differ at %d, %d\n", argv[1], argv[2], x, y);
                    same = 0;
                }
            }
        }
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    return same ? 0 : 1;
}
