// SPDX-License-Identifier: MIT
// fltLastFault: the calling thread's record of the last fault, in the host's
// CmxFault.
#include "module/container/fault.h"
#include "module/container/result.h"
#include <cmxfilter/cmxfilter.h>

extern "C" int32_t fltLastFault(CmxFault* fault) {
    if (!fault || fault->size != sizeof(CmxFault)) return cmx::kErrFormat;
    *fault = cmx::lastFault();
    fault->size = sizeof(CmxFault);
    return cmx::kDone;
}
