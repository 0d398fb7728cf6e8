/* SPDX-License-Identifier: MIT */
/* Uses cmxdraw and the module's header as a project that builds cmxfilter
   as its part; the tree's own headers must not be within its reach. */
#include <stdio.h>
#include <string.h>

#include <cmxfilter/cmxdraw.h>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>

#if __has_include("module/container/result.h") || __has_include("toolkit/records/fields.h") ||            \
                                                                __has_include("hostlib/host_record.h") || \
                                                                              __has_include("cmxdraw/document.h")
#error "the tree's own headers are on the include path of a project that uses cmxfilter"
#endif

int main(void) {
    /* The library's version is the one its header says. */
    if (strcmp(cmxdraw_version(), CMXDRAW_VERSION_STRING) != 0) {
        fprintf(stderr, "cmxdraw %s, header %s\n", cmxdraw_version(), CMXDRAW_VERSION_STRING);
        return 1;
    }
    /* The module's entry points link and answer as documented. */
    if (fltSave(NULL) != CMX_ERR_SAVE) return 1;
    if (kernelLiveBlocks() != 0) return 1;
    puts("ok");
    return 0;
}
