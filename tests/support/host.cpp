#include "support/host.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "support/cmx_writer.h"

namespace cmxtest {

namespace {

// The row callback finds its LoadOutcome through the callback data: an
// index into this table, so that loads on several threads do not meet.
struct RowSink {
    LoadOutcome* outcome;
    int32_t stopAfter;
};

std::mutex sinksMutex;
std::vector<RowSink*> sinks;

int32_t addSink(RowSink* sink) {
    std::lock_guard<std::mutex> lock(sinksMutex);
    for (size_t i = 0; i < sinks.size(); ++i) {
        if (!sinks[i]) {
            sinks[i] = sink;
            return int32_t(i);
        }
    }
    sinks.push_back(sink);
    return int32_t(sinks.size() - 1);
}

void removeSink(int32_t index) {
    std::lock_guard<std::mutex> lock(sinksMutex);
    sinks[size_t(index)] = nullptr;
}

RowSink* sinkAt(int32_t index) {
    std::lock_guard<std::mutex> lock(sinksMutex);
    return sinks[size_t(index)];
}

int32_t collectRow(int32_t first, void* bitmap, void* row, int32_t flags, int32_t index, int32_t rows,
                   int32_t data) {
    RowSink* sink = sinkAt(data);
    int32_t bytesPerRow = Record::i32From(bitmap, CMX_BM_BYTES_PER_ROW);
    const auto* bytes = static_cast<const uint8_t*>(row);
    sink->outcome->rows.push_back(
        RowCall{first, flags, index, rows, data, std::vector<uint8_t>(bytes, bytes + bytesPerRow)});
    return index == sink->stopAfter ? 0 : 1;
}

}  // namespace

int32_t Record::i32From(const void* record, size_t pos) {
    const auto* p = static_cast<const uint8_t*>(record) + pos;
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

int32_t Record::i32(size_t pos) const { return i32From(bytes_.data(), pos); }

void Record::setI32(size_t pos, int32_t value) {
    for (int i = 0; i < 4; ++i) bytes_[pos + size_t(i)] = uint8_t(uint32_t(value) >> (8 * i));
}

VectorHandle::VectorHandle() {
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

void releaseCache(Record& cacheHolder) {
    auto* cache = static_cast<uint8_t*>(cacheHolder.pointer(CMX_CACHE_HOLDER_FIELD));
    if (!cache) return;
    if (Record::i32From(cache, CMX_CACHE_OWNED) != 0) {
        void* handle = kernelPointerOf(uint32_t(Record::i32From(cache, CMX_CACHE_HANDLE)));
        vectorFree(handle);
        kernelFree(handle);
    }
    fltFreeData(cache, 0);
    cacheHolder.setI32(CMX_CACHE_HOLDER_FIELD, 0);
}

LoadOutcome runLoad(const std::string& path, const LoadCall& call) {
    LoadOutcome outcome;
    Record& request = outcome.request;
    request.setPointer(CMX_LOAD_FILE_NAME, path.c_str());
    RowSink sink{&outcome, call.stopAfter};
    int32_t sinkIndex = addSink(&sink);
    if (call.bitmap) {
        request.setPointer(CMX_LOAD_BITMAP, outcome.bitmap.data());
        request.setI32(CMX_LOAD_CALLBACK, int32_t(kernelAddressOfFunction(reinterpret_cast<KernelFunction>(&collectRow))));
        request.setI32(CMX_LOAD_CALLBACK_DATA, sinkIndex);
    }
    request.setI32(CMX_LOAD_WIDTH, call.width);
    request.setI32(CMX_LOAD_HEIGHT, call.height);
    request.setI32(CMX_LOAD_CALLBACK_FIRST, 77);
    if (call.cacheHolder) request.setPointer(CMX_LOAD_CACHE_HOLDER, call.cacheHolder->data());
    if (call.vector) request.setPointer(CMX_LOAD_VECTOR, call.vector);
    request.setI32(CMX_LOAD_MODE, call.mode);
    request.setI32(CMX_LOAD_PAGE, call.page);
    outcome.result = fltLoad(request.data());
    removeSink(sinkIndex);
    kernelForgetAddress(path.c_str());
    kernelForgetAddress(outcome.bitmap.data());
    kernelForgetAddress(request.data());
    return outcome;
}

int32_t loadDrawing(const std::vector<uint8_t>& file, VectorHandle& handle, int32_t page) {
    std::string path = writeTempFile(file);
    LoadCall call;
    call.mode = 1;
    call.page = page;
    call.vector = handle.data();
    return runLoad(path, call).result;
}

bool refusalCame(int32_t n) {
    std::vector<void*> probes;
    bool came = true;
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
