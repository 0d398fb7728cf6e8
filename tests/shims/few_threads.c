/* SPDX-License-Identifier: MIT */
/*
 * A machine that runs out of threads: preloaded into cmxtool by the convert
 * tests, it lets CMX_THREADS_ALLOWED calls of pthread_create through and
 * fails every later one with EAGAIN, as a process at its limit of processes
 * (ulimit -u) sees.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

/* Threads that may still be started; -1: no limit. */
static long allowed = -1;

__attribute__((constructor)) static void readLimit(void) {
    const char* text = getenv("CMX_THREADS_ALLOWED");
    if (text) allowed = atol(text);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    if (!real)
        real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
    long now = __atomic_load_n(&allowed, __ATOMIC_RELAXED);
    for (;;) {
        if (now < 0) break;
        if (now == 0) return EAGAIN;
        if (__atomic_compare_exchange_n(&allowed, &now, now - 1, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) break;
    }
    return real(thread, attr, start, arg);
}
