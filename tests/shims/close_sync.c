/* SPDX-License-Identifier: MIT */
/*
 * Closing and syncing as a network file system or a full quota has them:
 * preloaded into cmxtool by the output fault tests.
 * - CMX_CLOSE_FAILS=1: closing a regular file open for writing closes it and
 *   answers EIO, as NFS does when the server refuses what was written.
 * - CMX_RENAME_NEEDS_SYNC=1: renaming a file whose last writes were never
 *   synced (fsync, fdatasync) before it was closed fails with EIO and says so
 *   on standard error: a crash after such a rename could leave the new name
 *   on an empty file.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int closeFails, renameNeedsSync;

/* Descriptors written since they were last synced. */
enum { kDescriptors = 4096, kUnsynced = 64 };
static unsigned char dirty[kDescriptors];
/* Files closed with writes not synced. */
static char unsynced[kUnsynced][PATH_MAX];
static int unsyncedCount;

__attribute__((constructor)) static void readSwitches(void) {
    closeFails = getenv("CMX_CLOSE_FAILS") != NULL;
    renameNeedsSync = getenv("CMX_RENAME_NEEDS_SYNC") != NULL;
}

static int writableRegular(int fd) {
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    ssize_t n = real(fd, buffer, count);
    if (renameNeedsSync && n > 0 && fd >= 0 && fd < kDescriptors) dirty[fd] = 1;
    return n;
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (fd >= 0 && fd < kDescriptors) dirty[fd] = 0;
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    if (fd >= 0 && fd < kDescriptors) dirty[fd] = 0;
    return real(fd);
}

int close(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int fails = closeFails && writableRegular(fd);
    if (renameNeedsSync && fd >= 0 && fd < kDescriptors && dirty[fd]) {
        dirty[fd] = 0;
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        int slot = __atomic_fetch_add(&unsyncedCount, 1, __ATOMIC_RELAXED);
        if (slot < kUnsynced) {
            ssize_t n = readlink(link, unsynced[slot], PATH_MAX - 1);
            unsynced[slot][n > 0 ? n : 0] = '\0';
        }
    }
    int result = real(fd);
    if (fails && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    if (renameNeedsSync) {
        char path[PATH_MAX];
        if (realpath(from, path)) {
            int count = __atomic_load_n(&unsyncedCount, __ATOMIC_RELAXED);
            for (int i = 0; i < count && i < kUnsynced; ++i) {
                if (strcmp(unsynced[i], path) != 0) continue;
                fprintf(stderr, "close_sync shim: %s renamed over %s before its bytes were synced\n", from, to);
                errno = EIO;
                return -1;
            }
        }
    }
    return real(from, to);
}
