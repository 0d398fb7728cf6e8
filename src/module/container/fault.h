// SPDX-License-Identifier: MIT
// The last fault the module met on the calling thread: what a failed entry
// point found wrong and where in the file, for fltLastFault. Every entry
// point clears it when it starts; the place that finds a fault notes it
// there, and the entry point makes sure that a failure it answers is told,
// with its own result, even when nothing more precise was noted on the way.
#pragma once

#include <cstdint>

#include <cmxfilter/cmxfilter.h>

namespace cmx {

// The record as the module keeps it is the host's CmxFault (its size field
// unused); faultSerial counts the faults noted since the entry point
// started, so a caller can tell whether a callee noted one.
using Fault = CmxFault;

// The calling thread's record.
Fault& lastFault();
// Forgets what an earlier call noted: result CMX_DONE, no fault.
void clearFault();
// How many faults were noted since the record was cleared.
uint32_t faultSerial();

// A fault of `kind` in `part`, found at `offset`; the file size is taken
// from `fileHandle` (its position is kept), -1 for no file.
void noteFault(int32_t result, int32_t kind, int32_t part, int64_t offset, int32_t fileHandle);
// The file ends before the `wanted` bytes from `offset` on that `part` needs.
void noteShortRead(int32_t part, int64_t offset, int64_t wanted, int32_t fileHandle);
// The bytes refused (a signature, a form type, a chunk id), up to 4 of them.
void noteRefusedBytes(int32_t result, int32_t kind, int32_t part, int64_t offset, const void* bytes, int count,
                      int32_t fileHandle);

// A request the entry point refuses (null, an unknown mode, no handle):
// noted as such and answered.
int32_t refuseRequest(int32_t result);

// The kind of fault a result stands for when no place said more.
int32_t faultKindOf(int32_t result);

// What an entry point answers, with the record made to agree: a failure
// (below 1) that no place noted with this very result is noted as one of
// its kind, nowhere in the file; a success forgets faults that a callee
// noted and its caller went past.
int32_t answerWithFault(int32_t result);

}  // namespace cmx
