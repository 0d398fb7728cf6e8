// SPDX-License-Identifier: MIT
// Memory that runs out on the worker threads: preloaded into cmxtool by the
// convert tests, it makes `operator new` throw std::bad_alloc on every thread
// but the main one, as a machine at its memory limit does to whatever asks
// next. CMX_REFUSE_NEW says when, counted on each thread alone:
//   every:N   every N-th allocation
//   once:N    the N-th allocation only
//   zlib:N    no C++ allocation; instead the N-th start of a zlib
//             compressor (of the whole process) fails for memory
//   main:N    the N-th allocation of the main thread from the start of
//             main() only (the other threads are left alone), as when
//             memory runs out while the program sets itself up; what the
//             libraries' static objects take before main() is out of any
//             program's reach and is not counted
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
long mainAt = 0;     // main:N
long deflateStarts = 0;

__attribute__((constructor)) void readRule() {
    const char* rule = std::getenv("CMX_REFUSE_NEW");
    if (!rule) return;
    if (std::strncmp(rule, "every:", 6) == 0) period = std::atol(rule + 6);
    if (std::strncmp(rule, "once:", 5) == 0) onlyAt = std::atol(rule + 5);
    if (std::strncmp(rule, "zlib:", 5) == 0) deflateAt = std::atol(rule + 5);
    if (std::strncmp(rule, "main:", 5) == 0) mainAt = std::atol(rule + 5);
}

thread_local long allocations = 0;

bool inMain = false;

bool refused() {
    if (mainAt > 0) return inMain && gettid() == getpid() && ++allocations == mainAt;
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

using MainFunction = int (*)(int, char**, char**);
MainFunction programMain = nullptr;

int countedMain(int argc, char** argv, char** environment) {
    inMain = true;
    return programMain(argc, argv, environment);
}

}  // namespace

// The C library's start of a program, which calls main(): main() is
// wrapped to say when it begins.
extern "C" int __libc_start_main(MainFunction main, int argc, char** argv, void* init, void* fini, void* rtldFini,
                                 void* stackEnd) {
    using Start = int (*)(MainFunction, int, char**, void*, void*, void*, void*);
    auto real = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
    programMain = main;
    return real(countedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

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
