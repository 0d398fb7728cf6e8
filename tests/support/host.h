// SPDX-License-Identifier: MIT
// A test host: builds the host records the entry points take and drives
// fltInfo and fltLoad the way the toolkit does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <cmxfilter/cmxfilter.h>
#include "hostlib/host_record.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/vector/drawing.h"

namespace cmxtest {

// A zeroed host record of a fixed size, read and written by position.
using Record = hostlib::HostRecord;

// A host's own vector handle, initialised by the vector library.
class VectorHandle {
public:
    VectorHandle();
    ~VectorHandle();
    VectorHandle(const VectorHandle&) = delete;
    VectorHandle& operator=(const VectorHandle&) = delete;
    uint8_t* data() { return record_.data(); }
    int32_t drawingFlags() const { return record_.i32(CMX_VH_DRAWING_FLAGS); }
    void setDrawingFlags(int32_t flags) { record_.setI32(CMX_VH_DRAWING_FLAGS, flags); }
    const omb::Drawing& drawing() const;

private:
    Record record_{CMX_VECTOR_HANDLE_SIZE};
};

struct InfoCall {
    int32_t width = 100;
    int32_t height = 50;
    int32_t page = 1;
    int32_t query = 96;
    void* vector = nullptr;         // the host's own handle, or null
    Record* cacheHolder = nullptr;  // receives the InfoCache at 1156
};

struct InfoOutcome {
    int32_t result = 0;
    Record request{CMX_INFO_REQUEST_SIZE};
    Record fileInfo{CMX_FILE_INFO_SIZE};
};

// fltInfo over the file's bytes, served from memory through a kernel file handle.
InfoOutcome runInfo(const std::vector<uint8_t>& file, const InfoCall& call = {});

// Releases an InfoCache the way a host does: the handle when the module made it, then the cache.
void releaseCache(Record& cacheHolder);

// One call of the row callback.
struct RowCall {
    int32_t first;
    int32_t flags;
    int32_t index;
    int32_t rows;
    int32_t data;
    std::vector<uint8_t> bytes;
};

struct LoadCall {
    int32_t mode = 0;
    int32_t page = 1;
    bool bitmap = false;  // bitmap path (a BitmapRecord and the row callback)
    int32_t width = 16;
    int32_t height = 8;
    int32_t stopAfter = -1;  // the callback answers 0 on this call index
    void* vector = nullptr;  // mode 1: the caller's handle
    Record* cacheHolder = nullptr;
};

struct LoadOutcome {
    int32_t result = 0;
    Record request{CMX_LOAD_REQUEST_SIZE};
    Record bitmap{CMX_BITMAP_RECORD_SIZE};
    std::vector<RowCall> rows;
};

// fltLoad of the file at `path`. The name's host address is dropped when the
// call returns, so threads loading at once must each pass a string of their own.
LoadOutcome runLoad(const std::string& path, const LoadCall& call = {});

// Loads page `page` of the file's bytes into `handle` (mode 1, vector path).
int32_t loadDrawing(const std::vector<uint8_t>& file, VectorHandle& handle, int32_t page = 1);

// After a call made with the n-th allocation armed to be refused: whether
// the refusal came during the call. If it did not, one of the next n
// allocations is refused. The probes are released and the switch is off
// either way.
bool refusalCame(int32_t n);

}  // namespace cmxtest
