// SPDX-License-Identifier: MIT
// A parse session for calling one shape handler or emitter directly: the
// header set for a layout and byte order, and a fresh vector handle that the
// handler draws into and the test reads back through the toolkit's model.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "module/container/session.h"
#include "support/cmx_writer.h"
#include "toolkit/vector/drawing.h"

namespace cmxtest {

using ShapeHandler = int32_t (*)(cmx::CmxSession&, const uint8_t*, int32_t);

class ShapeSession {
public:
    ShapeSession(Layout layout, ByteOrder order, double coordScale = 1.0);
    ~ShapeSession();
    ShapeSession(const ShapeSession&) = delete;
    ShapeSession& operator=(const ShapeSession&) = delete;

    cmx::CmxSession& session() { return session_; }
    void* handle() { return handle_.data(); }
    const omb::Drawing& drawing() const;
    Bytes bytes() const { return Bytes(order_); }
    Layout layout() const { return layout_; }
    ByteOrder order() const { return order_; }

    // Calls the handler with a copy of `data` in a block of exactly its size,
    // so that a read past the end is caught by the sanitizers.
    int32_t call(ShapeHandler handler, const Bytes& data);
    // The same with an explicit data size, at most data.size() (or negative).
    int32_t call(ShapeHandler handler, const Bytes& data, int32_t size);

private:
    Layout layout_;
    ByteOrder order_;
    cmx::CmxSession session_;
    std::vector<uint8_t> handle_;
};

// Parameters of the tests that run in every layout and byte order.
using LayoutOrder = std::tuple<Layout, ByteOrder>;
std::string layoutOrderName(const LayoutOrder& p);
std::vector<LayoutOrder> allLayoutsAndOrders();

}  // namespace cmxtest
