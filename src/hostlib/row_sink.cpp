// SPDX-License-Identifier: MIT
#include "hostlib/row_sink.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace hostlib {

namespace {

std::mutex sinkLock;
std::vector<RowSink*> sinks;

int32_t addSink(RowSink* sink) {
    std::lock_guard<std::mutex> guard(sinkLock);
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        if (!sinks[i]) {
            sinks[i] = sink;
            return int32_t(i);
        }
    }
    sinks.push_back(sink);
    return int32_t(sinks.size() - 1);
}

void removeSink(int32_t index) {
    std::lock_guard<std::mutex> guard(sinkLock);
    sinks[std::size_t(index)] = nullptr;
}

RowSink* sinkAt(int32_t index) {
    std::lock_guard<std::mutex> guard(sinkLock);
    if (index < 0 || std::size_t(index) >= sinks.size()) return nullptr;
    return sinks[std::size_t(index)];
}

// The row callback of every load. Data that names no receiver (no load of
// ours) takes nothing and lets the module go on.
int32_t takeRow(int32_t first, void* bitmap, void* row, int32_t flags, int32_t index, int32_t rows, int32_t data) {
    RowSink* sink = sinkAt(data);
    if (!sink) return 1;
    Row call{first,
             bitmap,
             static_cast<const uint8_t*>(row),
             bitmap ? omb::record::i32(bitmap, CMX_BM_BYTES_PER_ROW) : 0,
             flags,
             index,
             rows,
             data};
    return sink->handler(sink->context, call);
}

}  // namespace

RowSink::RowSink(RowHandler rowHandler, void* rowContext)
    : handler(rowHandler), context(rowContext), index_(addSink(this)) {}

RowSink::~RowSink() { removeSink(index_); }

void RowSink::attachTo(HostRecord& request) const {
    request.setI32(CMX_LOAD_CALLBACK, int32_t(callbackAddress()));
    request.setI32(CMX_LOAD_CALLBACK_DATA, index_);
}

HostAddress RowSink::callbackAddress() {
    // Asked once and kept for the whole process: a function keeps its address.
    static const HostAddress address = kernelAddressOfFunction(reinterpret_cast<KernelFunction>(&takeRow));
    return address;
}

}  // namespace hostlib
