/* SPDX-License-Identifier: MIT */
/*
 * bitmap_to_ppm: the bitmap path. The module paints a page into a 24-bit
 * picture and hands it over row by row; the rows go to a binary PPM file.
 *
 *   bitmap_to_ppm DRAWING.cmx OUT.ppm [WIDTH HEIGHT] [PAGE]
 *
 * Without a size the drawing's natural size at 96 dpi is used: fltInfo draws
 * the page once into a cached handle, vectorQuerySize measures it, and
 * fltLoad paints that same handle instead of reading the file again.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>

#include "host_records.h"

/* What the row callback writes into; reached through its host address. */
struct Picture {
    int32_t width;
    int32_t height;
    unsigned char* rgb; /* width * height * 3 bytes, top row first */
};

/* Rows arrive top row first, one per call, as blue, green, red triples. */
static int32_t takeRow(int32_t first, void* bitmap, void* row, int32_t flags, int32_t index, int32_t rows,
                       int32_t data) {
    struct Picture* picture = kernelPointerOf((HostAddress)data);
    const unsigned char* bgr = row;
    (void)first;
    (void)bitmap;
    (void)flags;
    if (!picture || rows != 1 || index < 0 || index >= picture->height) return 1;
    unsigned char* to = picture->rgb + (size_t)index * (size_t)picture->width * 3;
    for (int32_t x = 0; x < picture->width; ++x) {
        to[3 * x + 0] = bgr[3 * x + 2];
        to[3 * x + 1] = bgr[3 * x + 1];
        to[3 * x + 2] = bgr[3 * x + 0];
    }
    return 1;
}

/* Releases what fltInfo left in the cache holder, as the header says. */
static void releaseCache(unsigned char* holder) {
    unsigned char* cache = kernelPointerOf((HostAddress)getI32(holder, CMX_CACHE_HOLDER_FIELD));
    if (!cache) return;
    if (getI32(cache, CMX_CACHE_OWNED) == 1) {
        void* handle = kernelPointerOf((HostAddress)getI32(cache, CMX_CACHE_HANDLE));
        vectorFree(handle);
        kernelFree(handle);
    }
    fltFreeData(cache, CMX_FREE_RELEASE);
    setI32(holder, CMX_CACHE_HOLDER_FIELD, 0);
}

/* fltInfo with a cache holder: the page count and the natural size. */
static int32_t identify(const char* path, int32_t page, unsigned char* holder, int32_t* width, int32_t* height) {
    unsigned char* request = calloc(1, CMX_INFO_REQUEST_SIZE);
    unsigned char* info = calloc(1, CMX_FILE_INFO_SIZE);
    int32_t result = CMX_ERR_MEMORY;
    if (request && info) {
        int32_t file = kernelOpenFile(path, KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
        result = CMX_ERR_OPEN;
        if (file >= 0) {
            setI32(request, CMX_INFO_FILE_HANDLE, file);
            setI32(request, CMX_INFO_FILE_INFO, (int32_t)kernelAddressOf(info));
            setI32(request, CMX_INFO_CACHE_HOLDER, (int32_t)kernelAddressOf(holder));
            setI32(request, CMX_INFO_PAGE, page);
            result = fltInfo(request);
            kernelCloseFile(file);
        }
    }
    if (result == CMX_DONE) {
        void* cache = kernelPointerOf((HostAddress)getI32(holder, CMX_CACHE_HOLDER_FIELD));
        void* handle = cache ? kernelPointerOf((HostAddress)getI32(cache, CMX_CACHE_HANDLE)) : NULL;
        if (*width <= 0 || *height <= 0) vectorQuerySize(handle, 96, width, height);
        fprintf(stderr, "page %d of %d, %d x %d pixels\n", getI32(info, CMX_FI_PAGE), getI32(info, CMX_FI_PAGES),
                *width, *height);
    }
    kernelForgetAddress(info);
    free(request);
    free(info);
    return result;
}

/* fltLoad on the bitmap path, painting the cached page into `picture`. */
static int32_t paintRows(const char* path, int32_t page, unsigned char* holder, struct Picture* picture) {
    unsigned char* request = calloc(1, CMX_LOAD_REQUEST_SIZE);
    unsigned char* bitmap = calloc(1, CMX_BITMAP_RECORD_SIZE);
    int32_t result = CMX_ERR_MEMORY;
    if (request && bitmap) {
        setI32(request, CMX_LOAD_FILE_NAME, (int32_t)kernelAddressOf(path));
        setI32(request, CMX_LOAD_BITMAP, (int32_t)kernelAddressOf(bitmap));
        setI32(request, CMX_LOAD_CALLBACK, (int32_t)kernelAddressOfFunction((KernelFunction)takeRow));
        setI32(request, CMX_LOAD_CALLBACK_DATA, (int32_t)kernelAddressOf(picture));
        setI32(request, CMX_LOAD_WIDTH, picture->width);
        setI32(request, CMX_LOAD_HEIGHT, picture->height);
        setI32(request, CMX_LOAD_CACHE_HOLDER, (int32_t)kernelAddressOf(holder));
        setI32(request, CMX_LOAD_MODE, CMX_LOAD_MODE_OWN);
        setI32(request, CMX_LOAD_PAGE, page);
        result = fltLoad(request);
    }
    kernelForgetAddress(path);
    kernelForgetAddress(bitmap);
    kernelForgetAddress(picture);
    free(request);
    free(bitmap);
    return result;
}

static int writePpm(const char* path, const struct Picture* picture) {
    FILE* out = fopen(path, "wb");
    if (!out) return 0;
    size_t bytes = (size_t)picture->width * (size_t)picture->height * 3;
    int ok = fprintf(out, "P6\n%d %d\n255\n", picture->width, picture->height) > 0 &&
             fwrite(picture->rgb, 1, bytes, out) == bytes;
    if (fclose(out) != 0) ok = 0;
    if (!ok) remove(path);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5 && argc != 6) {
        fprintf(stderr, "usage: bitmap_to_ppm DRAWING.cmx OUT.ppm [WIDTH HEIGHT] [PAGE]\n");
        return 2;
    }
    fprintf(stderr, "module %lu.%lu.%lu\n", (unsigned long)(fltVersion() >> 16),
            (unsigned long)((fltVersion() >> 8) & 0xff), (unsigned long)(fltVersion() & 0xff));
    int32_t width = argc >= 5 ? atoi(argv[3]) : 0;
    int32_t height = argc >= 5 ? atoi(argv[4]) : 0;
    int32_t page = argc == 6 ? atoi(argv[5]) : 1;
    static unsigned char holder[CMX_CACHE_HOLDER_SIZE];

    int32_t result = identify(argv[1], page, holder, &width, &height);
    if (result == CMX_DONE && (width <= 0 || height <= 0 || width > 16384 || height > 16384)) {
        fprintf(stderr, "bitmap_to_ppm: %s: no picture size (give WIDTH HEIGHT)\n", argv[1]);
        releaseCache(holder);
        return 1;
    }
    struct Picture picture = {width, height, NULL};
    if (result == CMX_DONE) {
        picture.rgb = calloc((size_t)width * (size_t)height, 3);
        result = picture.rgb ? paintRows(argv[1], page, holder, &picture) : CMX_ERR_MEMORY;
    }
    releaseCache(holder);
    kernelForgetAddress(holder);
    if (result != CMX_DONE) {
        fprintf(stderr, "bitmap_to_ppm: %s: not loaded (result %d)\n", argv[1], result);
        free(picture.rgb);
        return 1;
    }
    int written = writePpm(argv[2], &picture);
    free(picture.rgb);
    if (!written) {
        fprintf(stderr, "bitmap_to_ppm: %s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
