// SPDX-License-Identifier: MIT
// Memory that runs out on the worker threads: preloaded into cmxtool by the
// convert tests, it makes `operator new` throw std::bad_alloc on every thread
// but the main one, as a machine at its memory limit does to whatever asks
// next. CMX_REFUSE_NEW says when, counted on each thread alone:
//   every:N   every N-th allocation
//   once:N    the N-th allocation only
//   zlib:N    no C++ allocation; instead the N-th start of a zlib
//             compressor (of the whole process) fails for memory
// The C library's malloc is left alone, so C libraries (Cairo) are not hit.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <zlib.h>

namespace {

long period = 0;     // every:N
long onlyAt = 0;     // once:N
long deflateAt = 0;  // zlib:N
long deflateStarts = 0;

__attribute__((constructor)) void readRule() {
    const char* rule = std::getenv("CMX_REFUSE_NEW");
    if (!rule) return;
    if (std::strncmp(rule, "every:", 6) == 0) period = std::atol(rule + 6);
    if (std::strncmp(rule, "once:", 5) == 0) onlyAt = std::atol(rule + 5);
    if (std::strncmp(rule, "zlib:", 5) == 0) deflateAt = std::atol(rule + 5);
}

thread_local long allocations = 0;

bool refused() {
    if (period <= 0 && onlyAt <= 0) return false;
    if (gettid() == getpid()) return false;
    long n = ++allocations;
    return period > 0 ? n % period == 0 : n == onlyAt;
}

using NewFunction = void* (*)(std::size_t);

void* realNew(const char* name, std::size_t size) {
    auto real = reinterpret_cast<NewFunction>(dlsym(RTLD_NEXT, name));
    return real(size);
}

}  // namespace

void* operator new(std::size_t size) {
    if (refused()) throw std::bad_alloc();
    return realNew("_Znwm", size);
}

void* operator new[](std::size_t size) {
    if (refused()) throw std::bad_alloc();
    return realNew("_Znam", size);
}

// zlib's compressor start, as the PNG encoder calls it.
extern "C" int deflateInit2_(z_streamp stream, int level, int method, int windowBits, int memLevel, int strategy,
                             const char* version, int size) {
    using Start = int (*)(z_streamp, int, int, int, int, int, const char*, int);
    if (deflateAt > 0 && __atomic_add_fetch(&deflateStarts, 1, __ATOMIC_RELAXED) == deflateAt) return Z_MEM_ERROR;
    auto real = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "deflateInit2_"));
    return real(stream, level, method, windowBits, memLevel, strategy, version, size);
}
