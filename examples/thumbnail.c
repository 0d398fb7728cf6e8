/* SPDX-License-Identifier: MIT */
/*
 * thumbnail - makes a PNG thumbnail of the first page of a CMX drawing with
 * cmxdraw:
 *
 *     thumbnail DRAWING.cmx OUT.png [SIZE]
 *
 * The picture fits a SIZE x SIZE box (default 128), keeping the drawing's
 * aspect, on a transparent background; SIZE 0 makes it the drawing's natural
 * size at 96 dpi. Prints the size it made.
 */
#include <stdio.h>
#include <stdlib.h>

#include <cmxfilter/cmxdraw.h>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: thumbnail DRAWING.cmx OUT.png [SIZE]\n");
        return 2;
    }
    int box = argc == 4 ? atoi(argv[3]) : 128;
    if (box < 0 || box > CMXDRAW_MAX_SIDE) {
        fprintf(stderr, "thumbnail: SIZE goes from 0 to %d\n", CMXDRAW_MAX_SIDE);
        return 2;
    }

    cmxdraw_handle* drawing = NULL;
    cmxdraw_error error;
    cmxdraw_error_init(&error);
    int status = cmxdraw_open_file(argv[1], &drawing, &error);
    if (status != CMXDRAW_OK) {
        fprintf(stderr, "thumbnail: %s: %s\n", argv[1], error.message);
        return 1;
    }

    cmxdraw_options options;
    cmxdraw_options_init(&options); /* page 1, 96 dpi, transparent */
    if (box > 0) {
        /* The longer side of the drawing gets the box's side; the other
           follows the drawing's aspect. */
        double width = 0, height = 0;
        status = cmxdraw_get_natural_size(drawing, options.page, &width, &height);
        if (status == CMXDRAW_OK) {
            if (width >= height)
                options.width = box;
            else
                options.height = box;
        }
    }

    cmxdraw_picture_size size;
    cmxdraw_picture_size_init(&size);
    if (status == CMXDRAW_OK) status = cmxdraw_get_picture_size(drawing, &options, &size);
    if (status == CMXDRAW_OK) status = cmxdraw_write_file(drawing, &options, CMXDRAW_PNG, argv[2]);
    if (status != CMXDRAW_OK) {
        fprintf(stderr, "thumbnail: %s: %s\n", argv[1], cmxdraw_get_error_message(drawing));
        cmxdraw_close(drawing);
        return 1;
    }
    printf("%s: %d x %d\n", argv[2], size.width, size.height);
    cmxdraw_close(drawing);
    return 0;
}
