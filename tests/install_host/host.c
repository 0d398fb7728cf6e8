/* SPDX-License-Identifier: MIT */
/* A tiny host: identifies a CMX file through the installed module. */
#include <stdio.h>
#include <string.h>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>

#include "../../examples/host_records.h"

/* Opens the named file through the kernel calls, asks fltInfo about page 1 at 100 by 50 and prints
   the answer. The exit code is 2 for wrong usage, 1 if the file cannot be opened or fltInfo does
   not answer 1, and 0 otherwise. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: install_host FILE\n");
        return 2;
    }
    /* Static storage starts zeroed, so request fields that are not set below stay 0. */
    static unsigned char request[CMX_INFO_REQUEST_SIZE];
    static unsigned char info[CMX_FILE_INFO_SIZE];
    int32_t file = kernelOpenFile(argv[1], KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
    if (file < 0) {
        fprintf(stderr, "install_host: %s: cannot open\n", argv[1]);
        return 1;
    }
    setI32(request, CMX_INFO_FILE_HANDLE, file);
    setI32(request, CMX_INFO_FILE_INFO, (int32_t)kernelAddressOf(info));
    setI32(request, CMX_INFO_WIDTH, 100);
    setI32(request, CMX_INFO_HEIGHT, 50);
    setI32(request, CMX_INFO_PAGE, 1);
    int32_t result = fltInfo(request);
    kernelCloseFile(file);
    printf("result %d format %d pages %d image bytes %d\n", result, getI32(info, CMX_FI_FORMAT),
           getI32(info, CMX_FI_PAGES), getI32(info, CMX_FI_IMAGE_BYTES));
    return result == 1 ? 0 : 1;
}
