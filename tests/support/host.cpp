// SPDX-License-Identifier: MIT
#include "support/host.h"

#include <cstring>
#include <stdexcept>

#include "hostlib/row_sink.h"
#include "support/cmx_writer.h"

namespace cmxtest {

namespace {

// Where the row callback puts the rows of one load.
struct RowSink {
    LoadOutcome* outcome;
    int32_t stopAfter;
};

// The row is recorded before the answer is chosen, so the row that stops the load is still in the
// outcome: with stopAfter 2, the rows of indexes 0, 1 and 2 are kept. The default of -1 matches no
// index counted from zero. The row's bytes are copied; a null pointer or no positive size leaves
// them empty.
int32_t collectRow(void* context, const hostlib::Row& row) {
    auto* sink = static_cast<RowSink*>(context);
    std::vector<uint8_t> bytes;
    if (row.bytes && row.bytesPerRow > 0) bytes.assign(row.bytes, row.bytes + row.bytesPerRow);
    sink->outcome->rows.push_back(RowCall{row.first, row.flags, row.index, row.rows, row.data, std::move(bytes)});
    return row.index == sink->stopAfter ? 0 : 1;
}

}  // namespace

VectorHandle::VectorHandle() {
    // A throw here means the destructor never runs, so vectorFree only sees a record that
    // vectorInit accepted.
    if (vectorInit(record_.data()) != 1) throw std::runtime_error("vectorInit failed");
}

VectorHandle::~VectorHandle() { vectorFree(record_.data()); }

const omb::Drawing& VectorHandle::drawing() const {
    const omb::Drawing* drawing = omb::drawingOf(record_.data());
    if (!drawing) throw std::runtime_error("the handle holds no drawing");
    return *drawing;
}

InfoOutcome runInfo(const std::vector<uint8_t>& file, const InfoCall& call) {
    InfoOutcome outcome;
    // The handle must stay open, and the file's bytes alive, until fltInfo has returned.
    int32_t handle = kernelOpenMemory(file.data(), uint32_t(file.size()));
    Record& request = outcome.request;
    request.setI32(CMX_INFO_FILE_HANDLE, handle);
    request.setPointer(CMX_INFO_FILE_INFO, outcome.fileInfo.data());
    if (call.cacheHolder) request.setPointer(CMX_INFO_CACHE_HOLDER, call.cacheHolder->data());
    request.setI32(CMX_INFO_WIDTH, call.width);
    request.setI32(CMX_INFO_HEIGHT, call.height);
    request.setI32(CMX_INFO_QUERY, call.query);
    if (call.vector) request.setPointer(CMX_INFO_VECTOR, call.vector);
    request.setI32(CMX_INFO_PAGE, call.page);
    outcome.result = fltInfo(request.data());
    kernelCloseFile(handle);
    // The records live on in the outcome (moved); their addresses are dropped.
    kernelForgetAddress(outcome.fileInfo.data());
    kernelForgetAddress(request.data());
    return outcome;
}

void releaseCache(Record& cacheHolder) { hostlib::releaseCache(cacheHolder.data(), &fltFreeData); }

LoadOutcome runLoad(const std::string& path, const LoadCall& call) {
    LoadOutcome outcome;
    Record& request = outcome.request;
    request.setPointer(CMX_LOAD_FILE_NAME, path.c_str());
    // The sink works through pointers to these locals, so they must outlive fltLoad. Without
    // call.bitmap it is never attached and outcome.rows stays empty.
    RowSink rows{&outcome, call.stopAfter};
    hostlib::RowSink sink(&collectRow, &rows);
    if (call.bitmap) {
        request.setPointer(CMX_LOAD_BITMAP, outcome.bitmap.data());
        sink.attachTo(request);
    }
    request.setI32(CMX_LOAD_WIDTH, call.width);
    request.setI32(CMX_LOAD_HEIGHT, call.height);
    request.setI32(CMX_LOAD_CALLBACK_FIRST, 77);
    if (call.cacheHolder) request.setPointer(CMX_LOAD_CACHE_HOLDER, call.cacheHolder->data());
    if (call.vector) request.setPointer(CMX_LOAD_VECTOR, call.vector);
    request.setI32(CMX_LOAD_MODE, call.mode);
    request.setI32(CMX_LOAD_PAGE, call.page);
    outcome.result = fltLoad(request.data());
    kernelForgetAddress(path.c_str());
    kernelForgetAddress(outcome.bitmap.data());
    kernelForgetAddress(request.data());
    return outcome;
}

int32_t loadDrawing(const std::vector<uint8_t>& file, VectorHandle& handle, int32_t page) {
    std::string path = writeTempFile(file);
    // The bitmap switch stays false, so the load gets the caller's handle and no row callback.
    LoadCall call;
    call.mode = 1;
    call.page = page;
    call.vector = handle.data();
    return runLoad(path, call).result;
}

bool refusalCame(int32_t n) {
    std::vector<void*> probes;
    bool came = true;
    // A refusal still pending must hit one of the next n allocations. With n = 3 and a call that
    // allocated once, the second probe is refused and the answer is false; had the call allocated
    // three times or more, all three probes succeed and the answer is true.
    for (int32_t i = 0; i < n; ++i) {
        void* p = kernelAlloc(1);
        if (!p) {
            came = false;
            break;
        }
        probes.push_back(p);
    }
    kernelFailAllocation(0);
    for (void* p : probes) kernelFree(p);
    return came;
}

}  // namespace cmxtest
