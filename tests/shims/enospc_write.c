/* SPDX-License-Identifier: MIT */
/*
 * A disk that fills up: preloaded into cmxtool by the output fault tests, it
 * lets writes to regular files through until CMX_FULL_AFTER bytes have gone
 * to them, then fails each with ENOSPC (the one that crosses the line writes
 * what still fits, as a real full disk does). Writes to pipes, terminals and
 * devices pass untouched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Bytes regular files may still take; -1: no limit. */
static long long left = -1;

__attribute__((constructor)) static void readLimit(void) {
    const char* text = getenv("CMX_FULL_AFTER");
    if (text) left = atoll(text);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    struct stat st;
    if (__atomic_load_n(&left, __ATOMIC_RELAXED) >= 0 && count > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        long long now = __atomic_load_n(&left, __ATOMIC_RELAXED);
        for (;;) {
            if (now <= 0) {
                errno = ENOSPC;
                return -1;
            }
            long long take = (long long)count < now ? (long long)count : now;
            if (__atomic_compare_exchange_n(&left, &now, now - take, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                count = (size_t)take;
                break;
            }
        }
    }
    return real(fd, buffer, count);
}
