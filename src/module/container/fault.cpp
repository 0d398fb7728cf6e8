// SPDX-License-Identifier: MIT
#include "module/container/fault.h"

#include <cstring>

#include "module/container/result.h"
#include <cmxfilter/ombkernel.h>

namespace cmx {

namespace {

// One record per thread: calls on different threads never see each other's.
thread_local Fault tFault = {0, kDone, CMX_FAULT_NONE, CMX_PART_NONE, -1, 0, -1, -1, 0, {0, 0, 0, 0}};
thread_local uint32_t tSerial = 0;

int64_t fileSizeOf(int32_t fileHandle) {
    if (fileHandle < 0) return -1;
    int32_t here = kernelSeek(fileHandle, 0, KERNEL_SEEK_CUR);
    int32_t end = kernelSeek(fileHandle, 0, KERNEL_SEEK_END);
    if (here >= 0) (void)kernelSeek(fileHandle, here, KERNEL_SEEK_SET);
    return end < 0 ? -1 : end;
}

}  // namespace

Fault& lastFault() { return tFault; }

void clearFault() {
    tFault = Fault{0, kDone, CMX_FAULT_NONE, CMX_PART_NONE, -1, 0, -1, -1, 0, {0, 0, 0, 0}};
    tSerial = 0;
}

uint32_t faultSerial() { return tSerial; }

void noteFault(int32_t result, int32_t kind, int32_t part, int64_t offset, int32_t fileHandle) {
    tFault = Fault{0, result, kind, part, offset, 0, fileSizeOf(fileHandle), -1, 0, {0, 0, 0, 0}};
    ++tSerial;
}

void noteShortRead(int32_t part, int64_t offset, int64_t wanted, int32_t fileHandle) {
    noteFault(kErrShortRead, CMX_FAULT_SHORT_READ, part, offset, fileHandle);
    tFault.wanted = wanted;
}

void noteRefusedBytes(int32_t result, int32_t kind, int32_t part, int64_t offset, const void* bytes, int count,
                      int32_t fileHandle) {
    noteFault(result, kind, part, offset, fileHandle);
    if (count > int(sizeof tFault.value)) count = int(sizeof tFault.value);
    if (bytes && count > 0) std::memcpy(tFault.value, bytes, size_t(count));
}

int32_t refuseRequest(int32_t result) {
    noteFault(result, CMX_FAULT_REQUEST, CMX_PART_NONE, -1, -1);
    return result;
}

int32_t faultKindOf(int32_t result) {
    switch (result) {
        case kErrMemory:
            return CMX_FAULT_MEMORY;
        case kErrFormat:
            return CMX_FAULT_VALUE;
        case kErrNoHandle:
            return CMX_FAULT_REQUEST;
        case kErrOpen:
            return CMX_FAULT_OPEN;
        case kErrSave:
            return CMX_FAULT_SAVE;
        case kErrWorkLimit:
            return CMX_FAULT_WORK_LIMIT;
        case kErrIndex:
            return CMX_FAULT_REQUEST;  // the host's page index does not fit the file
        default:
            // An answer of the toolkit or of the host's callback; every short
            // read of the file is noted where the module meets it.
            return CMX_FAULT_HOST;
    }
}

int32_t answerWithFault(int32_t result) {
    if (result >= 1) {
        uint32_t serial = tSerial;
        clearFault();
        tSerial = serial;
        tFault.result = result;
        return result;
    }
    if (tSerial == 0 || tFault.result != result) {
        // No place of the file said more: a refused value not noted where it
        // arose came from the toolkit's answers.
        int32_t kind = faultKindOf(result);
        if (kind == CMX_FAULT_VALUE) kind = CMX_FAULT_HOST;
        noteFault(result, kind, CMX_PART_NONE, -1, -1);
    }
    return result;
}

}  // namespace cmx
