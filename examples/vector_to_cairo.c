/* SPDX-License-Identifier: MIT */
/*
 * vector_to_cairo: the vector path. The module loads a page into the host's
 * own vector handle, which the toolkit then paints onto a Cairo surface: a
 * PNG at 96 dpi on a white ground, or a PDF or SVG page in points.
 *
 *   vector_to_cairo DRAWING.cmx OUT.png|OUT.pdf|OUT.svg [PAGE]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cairo.h>
#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>

#include "host_records.h"

static int endsWith(const char* text, const char* end) {
    size_t n = strlen(text), m = strlen(end);
    return n >= m && strcmp(text + n - m, end) == 0;
}

/* fltLoad on the vector path: mode 1, no bitmap, the page into `handle`. */
static int32_t loadPage(const char* path, int32_t page, unsigned char* handle) {
    unsigned char* request = calloc(1, CMX_LOAD_REQUEST_SIZE);
    if (!request) return CMX_ERR_MEMORY;
    setI32(request, CMX_LOAD_FILE_NAME, (int32_t)kernelAddressOf(path));
    setI32(request, CMX_LOAD_BITMAP, 0);
    setI32(request, CMX_LOAD_VECTOR, (int32_t)kernelAddressOf(handle));
    setI32(request, CMX_LOAD_MODE, CMX_LOAD_MODE_CALLERS);
    setI32(request, CMX_LOAD_PAGE, page);
    int32_t result = fltLoad(request);
    kernelForgetAddress(path);
    kernelForgetAddress(handle);
    free(request);
    return result;
}

/* Paints the handle fitted into (0, 0, width, height) of the surface. */
static int paint(cairo_surface_t* surface, unsigned char* handle, int32_t width, int32_t height, int ground) {
    cairo_t* cr = cairo_create(surface);
    if (ground) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    const int32_t origin[2] = {0, 0};
    setI32(handle, CMX_VH_RECT + 0, 0);
    setI32(handle, CMX_VH_RECT + 4, 0);
    setI32(handle, CMX_VH_RECT + 8, width);
    setI32(handle, CMX_VH_RECT + 12, height);
    vectorSetOrigin(handle, origin);
    int painted = vectorPaintCairo(cr, handle, 1) == 1;
    cairo_destroy(cr);
    return painted;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: vector_to_cairo DRAWING.cmx OUT.png|OUT.pdf|OUT.svg [PAGE]\n");
        return 2;
    }
    const char* out = argv[2];
    int png = endsWith(out, ".png"), pdf = endsWith(out, ".pdf"), svg = endsWith(out, ".svg");
    if (!png && !pdf && !svg) {
        fprintf(stderr, "vector_to_cairo: %s: the name must end in .png, .pdf or .svg\n", out);
        return 2;
    }
    int32_t page = argc == 4 ? atoi(argv[3]) : 1;

    static unsigned char handle[CMX_VECTOR_HANDLE_SIZE];
    if (vectorInit(handle) != 1) return 1;
    int32_t result = loadPage(argv[1], page, handle);
    int32_t width = 0, height = 0;
    /* Pixels at 96 dpi for the picture; points (72 dpi) for a page. */
    if (result == CMX_DONE) vectorQuerySize(handle, png ? 96 : 72, &width, &height);
    if (result != CMX_DONE || width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        if (result == CMX_DONE)
            fprintf(stderr, "vector_to_cairo: %s: the page is empty or too large\n", argv[1]);
        else
            fprintf(stderr, "vector_to_cairo: %s: not loaded (result %d)\n", argv[1], result);
        vectorFree(handle);
        return 1;
    }

    cairo_surface_t* surface = png   ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)
                               : pdf ? cairo_pdf_surface_create(out, width, height)
                                     : cairo_svg_surface_create(out, width, height);
    int ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && paint(surface, handle, width, height, png);
    vectorFree(handle);
    if (ok && png) ok = cairo_surface_write_to_png(surface, out) == CAIRO_STATUS_SUCCESS;
    cairo_surface_finish(surface);
    ok = ok && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) {
        fprintf(stderr, "vector_to_cairo: %s: cannot write\n", out);
        remove(out);
        return 1;
    }
    printf("%s: %d x %d %s\n", out, width, height, png ? "pixels" : "points");
    return 0;
}
