/* SPDX-License-Identifier: MIT */
/*
 * inspect - tells what a CMX drawing holds, with cmxdraw: each page's
 * layers, its objects (kind, layer, box in points, colours, text) and which
 * object is under a point:
 *
 *     inspect DRAWING.cmx [X Y]
 *
 * X Y are page points (x right, y down from the page's top-left corner) on
 * the first page; without them, the centre of the first page's last object.
 */
#include <stdio.h>
#include <stdlib.h>

#include <cmxfilter/cmxdraw.h>

static const char* kindName(int kind) {
    static const char* const names[] = {"polycurve", "rectangle", "ellipse", "text", "raster", "group"};
    return kind >= 0 && kind <= CMXDRAW_ITEM_GROUP ? names[kind] : "?";
}

static void printPaint(const char* what, const cmxdraw_paint* paint) {
    if (paint->present) printf(" %s #%06lx", what, (unsigned long)(paint->argb & 0xFFFFFFu));
}

/* Prints the page's layers and objects; answers CMXDRAW_OK or the failure. */
static int listPage(cmxdraw_handle* drawing, int page) {
    int layers = 0, items = 0, i, status;
    status = cmxdraw_get_layer_count(drawing, page, &layers);
    if (status == CMXDRAW_OK) status = cmxdraw_get_item_count(drawing, page, &items);
    if (status != CMXDRAW_OK) return status;
    printf("page %d: %d layers, %d objects\n", page, layers, items);
    for (i = 0; i < layers; ++i) {
        const char* name = NULL;
        status = cmxdraw_get_layer_name(drawing, page, i, &name);
        if (status != CMXDRAW_OK) return status;
        printf("  layer %d: %s\n", i, name);
    }
    for (i = 0; i < items; ++i) {
        cmxdraw_item item;
        cmxdraw_item_init(&item);
        status = cmxdraw_get_item(drawing, page, i, &item);
        if (status != CMXDRAW_OK) return status;
        printf("  %d: %s layer %d depth %d box %.2f %.2f %.2f %.2f", i, kindName(item.kind), item.layer, item.depth,
               item.x0, item.y0, item.x1, item.y1);
        printPaint("fill", &item.fill);
        printPaint("outline", &item.outline);
        if (item.text) printf(" text \"%s\" in %s %.1f pt", item.text, item.face ? item.face : "?", item.text_size);
        printf("\n");
    }
    return CMXDRAW_OK;
}

int main(int argc, char** argv) {
    cmxdraw_handle* drawing = NULL;
    cmxdraw_error error;
    int pages = 0, page, status, hit = -1;
    double x = 0, y = 0;
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: inspect DRAWING.cmx [X Y]\n");
        return 2;
    }
    cmxdraw_error_init(&error);
    status = cmxdraw_open_file(argv[1], &drawing, &error);
    if (status != CMXDRAW_OK) {
        fprintf(stderr, "inspect: %s: %s\n", argv[1], error.message);
        return 1;
    }
    status = cmxdraw_get_page_count(drawing, &pages);
    for (page = 1; status == CMXDRAW_OK && page <= pages; ++page) status = listPage(drawing, page);

    if (status == CMXDRAW_OK && argc == 4) {
        x = atof(argv[2]);
        y = atof(argv[3]);
    } else if (status == CMXDRAW_OK) {
        int items = 0;
        status = cmxdraw_get_item_count(drawing, 1, &items);
        if (status == CMXDRAW_OK && items > 0) {
            cmxdraw_item last;
            cmxdraw_item_init(&last);
            status = cmxdraw_get_item(drawing, 1, items - 1, &last);
            x = (last.x0 + last.x1) / 2;
            y = (last.y0 + last.y1) / 2;
        }
    }
    if (status == CMXDRAW_OK) status = cmxdraw_item_at(drawing, 1, x, y, &hit);
    if (status != CMXDRAW_OK) {
        fprintf(stderr, "inspect: %s: %s\n", argv[1], cmxdraw_get_error_message(drawing));
        cmxdraw_close(drawing);
        return 1;
    }
    if (hit >= 0)
        printf("at %.2f %.2f on page 1: object %d\n", x, y, hit);
    else
        printf("at %.2f %.2f on page 1: nothing\n", x, y);
    cmxdraw_close(drawing);
    return 0;
}
