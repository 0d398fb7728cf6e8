// SPDX-License-Identifier: MIT
// fltInfo on arbitrary bytes, served as an open file of the host: once with
// a cache holder and a handle the module makes (the cache is then released
// as a host releases it), once with the host's own vector handle and no
// holder. Every input must leave the kernel's live blocks where they were
// and the host handle's drawing flags as the host set them.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_host.h"
#include "hostlib/host_record.h"
#include <cmxfilter/ombvector.h>

using namespace cmxfuzz;

namespace {

Record<CMX_INFO_REQUEST_SIZE> request;
Record<CMX_FILE_INFO_SIZE> fileInfo;
Record<CMX_CACHE_HOLDER_SIZE> holder;
Record<CMX_VECTOR_HANDLE_SIZE> hostHandle;

constexpr int32_t kHostFlags = 0x1234;

int32_t runInfo(int32_t file, int32_t page, bool withHolder, bool withHostHandle) {
    request.clear();
    fileInfo.clear();
    holder.clear();
    request.setI32(CMX_INFO_FILE_HANDLE, file);
    request.setPointer(CMX_INFO_FILE_INFO, fileInfo.bytes);
    if (withHolder) request.setPointer(CMX_INFO_CACHE_HOLDER, holder.bytes);
    request.setI32(CMX_INFO_WIDTH, 64);
    request.setI32(CMX_INFO_HEIGHT, 48);
    request.setI32(CMX_INFO_QUERY, 96);
    if (withHostHandle) request.setPointer(CMX_INFO_VECTOR, hostHandle.bytes);
    request.setI32(CMX_INFO_PAGE, page);
    return fltInfo(request.bytes);
}

// The module's record of the call's fault agrees with its answer, and a
// place it names is one the file has, or for a short read one it lacks.
void expectFault(const char* what, int32_t result, size_t size) {
    CmxFault f{};
    f.size = sizeof f;
    if (fltLastFault(&f) != 1) fail("fltLastFault", 0, 0);
    if (f.result != result) fail(what, result, f.result);
    if ((result < 1) != (f.kind != CMX_FAULT_NONE)) fail(what, result, f.kind);
    if (f.fileSize != -1 && f.fileSize != int64_t(size)) fail("the fault's file size", long(f.fileSize), long(size));
    if (f.offset >= 0 && f.fileSize != int64_t(size)) fail("a fault's place without the file's size", 0, 0);
    if (f.kind == CMX_FAULT_SHORT_READ && f.offset + f.wanted <= int64_t(size))
        fail("a short read of bytes the file has", long(f.offset), long(f.wanted));
    bool inFile = f.kind == CMX_FAULT_SIGNATURE || f.kind == CMX_FAULT_FORM || f.kind == CMX_FAULT_VERSION ||
                  f.kind == CMX_FAULT_CHUNK_ID || f.kind == CMX_FAULT_VALUE || f.part == CMX_PART_INSTRUCTION;
    if (inFile && (f.offset < 0 || f.offset >= int64_t(size))) fail("a fault outside the file", long(f.offset), 0);
    if (f.instruction >= int64_t(size) || f.instruction < -1)
        fail("an instruction outside the file", long(f.instruction), 0);
}

// What a host does with the cache once it is done with it.
void releaseCache() { hostlib::releaseCache(holder.bytes, &fltFreeData); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return -1;
    int32_t before = kernelLiveBlocks();
    int32_t file = kernelOpenMemory(data, uint32_t(size));
    if (file < 0) fail("kernelOpenMemory", file, 0);

    // Page 0: clamped to the first page.
    int32_t result = runInfo(file, 0, true, false);
    expectResult("fltInfo with a cache holder", result);
    expectFault("fltInfo's fault", result, size);
    if (result == 1 && !holder.pointer(CMX_CACHE_HOLDER_FIELD)) fail("no cache on success", result, 0);
    if (result != 1 && holder.i32(CMX_CACHE_HOLDER_FIELD) != 0) fail("a cache on failure", result, 0);
    releaseCache();
    expectLiveBlocks("fltInfo with a cache holder", before);

    // A page past the end: clamped to the last page.
    hostHandle.clear();
    if (vectorInit(hostHandle.bytes) != 1) fail("vectorInit", 0, 0);
    hostHandle.setI32(CMX_VH_DRAWING_FLAGS, kHostFlags);
    result = runInfo(file, 99, false, true);
    expectResult("fltInfo with the host's handle", result);
    expectFault("fltInfo's fault with the host's handle", result, size);
    if (hostHandle.i32(CMX_VH_DRAWING_FLAGS) != kHostFlags)
        fail("drawing flags not given back", result, hostHandle.i32(CMX_VH_DRAWING_FLAGS));
    vectorFree(hostHandle.bytes);
    expectLiveBlocks("fltInfo with the host's handle", before);

    kernelCloseFile(file);
    return 0;
}
