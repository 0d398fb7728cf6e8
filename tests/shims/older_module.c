/* SPDX-License-Identifier: MIT */
/*
 * A filter module as one built before fltLastFault answers: every other
 * entry point is the module built beside it (CMX_REAL_MODULE), reached
 * through dlopen. With CMX_CALLS_FILE set in the environment, each call
 * of an entry point that draws or loads a page (fltInfo, fltInfoIndexed,
 * fltLoad) and each scan (fltScanPages) appends its name as a line to that
 * file, so that a test sees how often a program draws.
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

static void* real_module;
static pthread_once_t loaded = PTHREAD_ONCE_INIT;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static void load(void) { real_module = dlopen(CMX_REAL_MODULE, RTLD_NOW | RTLD_LOCAL); }

static void* real(const char* name) {
    pthread_once(&loaded, load);
    if (!real_module) {
        fprintf(stderr, "older_module: cannot load %s: %s\n", CMX_REAL_MODULE, dlerror());
        abort();
    }
    void* symbol = dlsym(real_module, name);
    if (!symbol) {
        fprintf(stderr, "older_module: the module has no %s\n", name);
        abort();
    }
    return symbol;
}

static void tell(const char* name) {
    const char* path = getenv("CMX_CALLS_FILE");
    if (!path) return;
    pthread_mutex_lock(&lock);
    FILE* file = fopen(path, "a");
    if (file) {
        fprintf(file, "%s\n", name);
        fclose(file);
    }
    pthread_mutex_unlock(&lock);
}

EXPORT int32_t fltInfo(void* request) {
    tell("fltInfo");
    return ((int32_t(*)(void*))real("fltInfo"))(request);
}

EXPORT int32_t fltLoad(void* request) {
    tell("fltLoad");
    return ((int32_t(*)(void*))real("fltLoad"))(request);
}

EXPORT int32_t fltSave(void* argument) { return ((int32_t(*)(void*))real("fltSave"))(argument); }

EXPORT int32_t fltFreeData(void* block, int32_t flag) {
    return ((int32_t(*)(void*, int32_t))real("fltFreeData"))(block, flag);
}

EXPORT int32_t fltModuleEntry(void* instance, uint32_t reason, void* reserved) {
    return ((int32_t(*)(void*, uint32_t, void*))real("fltModuleEntry"))(instance, reason, reserved);
}

EXPORT uint32_t fltVersion(void) { return ((uint32_t(*)(void))real("fltVersion"))(); }

EXPORT int32_t fltScanPages(int32_t file, void* index) {
    tell("fltScanPages");
    return ((int32_t(*)(int32_t, void*))real("fltScanPages"))(file, index);
}

EXPORT int32_t fltInfoIndexed(void* request, const void* index) {
    tell("fltInfoIndexed");
    return ((int32_t(*)(void*, const void*))real("fltInfoIndexed"))(request, index);
}

EXPORT int32_t fltFreePageIndex(void* index) { return ((int32_t(*)(void*))real("fltFreePageIndex"))(index); }
