// SPDX-License-Identifier: MIT
// fltScanPages, fltInfoIndexed, fltFreePageIndex: the pages of a file
// scanned once, and any page drawn from them without walking the file again.
#include "module/container/fault.h"
#include "module/container/result.h"
#include "module/container/session.h"
#include <cmxfilter/cmxfilter.h>
#include "module/entry/info_cache.h"
#include "module/interpreter/page_list.h"
#include "module/interpreter/pass.h"
#include <cmxfilter/ombkernel.h>

namespace cmx {

namespace {

int32_t scanPages(int32_t file, CmxPageIndex& index) {
    RequestSession session;
    PageList pages;  // its block goes unless the index takes it
    session->pageList = &pages;
    session->pass = PassKind::scan;
    int32_t result = runPass(*session, file);
    releaseSession(*session);
    if (result != kDone) return result;
    // The pass measured the file from its start; so does the index.
    int32_t size = kernelSeek(file, 0, KERNEL_SEEK_END);
    return pages.handOver(index, size);
}

}  // namespace

}  // namespace cmx

extern "C" {

int32_t fltScanPages(int32_t file, CmxPageIndex* index) try {
    cmx::clearFault();
    if (!index || index->size < sizeof(CmxPageIndex)) return cmx::refuseRequest(cmx::kErrFormat);
    index->pages = 0;
    index->fileSize = 0;
    index->reserved = 0;
    index->chunks = nullptr;
    return cmx::answerWithFault(cmx::scanPages(file, *index));
} catch (...) {
    return cmx::answerWithFault(cmx::resultOfException());
}

int32_t fltInfoIndexed(void* request, const CmxPageIndex* index) try {
    cmx::clearFault();
    if (!request) return cmx::refuseRequest(cmx::kErrFormat);
    if (!index) return cmx::refuseRequest(cmx::kErrIndex);
    return cmx::answerWithFault(cmx::info(static_cast<uint8_t*>(request), index));
} catch (...) {
    return cmx::answerWithFault(cmx::resultOfException());
}

int32_t fltFreePageIndex(CmxPageIndex* index) {
    cmx::clearFault();
    if (index && index->size >= sizeof(CmxPageIndex)) cmx::releasePageIndex(*index);
    return cmx::kDone;
}

}  // extern "C"
