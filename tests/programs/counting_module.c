/* SPDX-License-Identifier: MIT */
/*
 * A filter module for tests that stands in for the real one: a program's
 * libcmxdraw loads it as libcmxfilter.so.0, and it passes every call on to
 * the real module beside it (CMX_REAL_MODULE_NAME in its own folder),
 * counting the calls that draw a page and those that scan one. When the
 * program ends it appends "scans S info I indexed N" to the file named by
 * $CMX_COUNT_CALLS. Built without CMX_WITH_PAGE_INDEX it has only the entry
 * points of a module that predates the page index.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmxfilter/cmxfilter.h>

static void* real;
static long scans, infos, indexed;

static void* entry(const char* name) {
    if (!real) {
        Dl_info self;
        char path[4096];
        if (dladdr((void*)&entry, &self) == 0 || !self.dli_fname) abort();
        const char* slash = strrchr(self.dli_fname, '/');
        int folder = slash ? (int)(slash - self.dli_fname) : 0;
        snprintf(path, sizeof path, "%.*s/%s", folder, self.dli_fname, CMX_REAL_MODULE_NAME);
        real = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!real) {
            fprintf(stderr, "counting module: %s\n", dlerror());
            abort();
        }
    }
    void* found = dlsym(real, name);
    if (!found) abort();
    return found;
}

__attribute__((destructor)) static void tell(void) {
    const char* name = getenv("CMX_COUNT_CALLS");
    if (!name) return;
    FILE* out = fopen(name, "a");
    if (!out) return;
    fprintf(out, "scans %ld info %ld indexed %ld\n", scans, infos, indexed);
    fclose(out);
}

int32_t fltInfo(void* request) {
    ++infos;
    return ((CmxInfoFn)entry("fltInfo"))(request);
}
int32_t fltLoad(void* request) { return ((CmxLoadFn)entry("fltLoad"))(request); }
int32_t fltSave(void* argument) { return ((CmxSaveFn)entry("fltSave"))(argument); }
int32_t fltFreeData(void* block, int32_t flag) { return ((CmxFreeDataFn)entry("fltFreeData"))(block, flag); }
int32_t fltModuleEntry(void* instance, uint32_t reason, void* reserved) {
    return ((CmxModuleEntryFn)entry("fltModuleEntry"))(instance, reason, reserved);
}
uint32_t fltVersion(void) { return ((CmxVersionFn)entry("fltVersion"))(); }

#ifdef CMX_WITH_PAGE_INDEX
int32_t fltScanPages(int32_t file, CmxPageIndex* index) {
    ++scans;
    return ((CmxScanPagesFn)entry("fltScanPages"))(file, index);
}
int32_t fltInfoIndexed(void* request, const CmxPageIndex* index) {
    ++indexed;
    return ((CmxInfoIndexedFn)entry("fltInfoIndexed"))(request, index);
}
int32_t fltFreePageIndex(CmxPageIndex* index) { return ((CmxFreePageIndexFn)entry("fltFreePageIndex"))(index); }
#endif
