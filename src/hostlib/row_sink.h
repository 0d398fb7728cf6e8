// SPDX-License-Identifier: MIT
// The rows of a bitmap-path load, delivered to whoever asked for them. The
// module calls one row callback for every load; the callback finds the
// load's receiver through the callback data, an index into a table of the
// receivers now loading, so that loads on several threads never meet.
#pragma once

#include <cstdint>

#include "hostlib/host_record.h"

namespace hostlib {

// One call of the row callback, as the module made it.
struct Row {
    int32_t first;         // CMX_LOAD_CALLBACK_FIRST
    const void* bitmap;    // the caller's BitmapRecord, describing the picture
    const uint8_t* bytes;  // the row, valid during the call only
    int32_t bytesPerRow;   // the record's CMX_BM_BYTES_PER_ROW (0 without a record)
    int32_t flags;
    int32_t index;  // 0 for the top row
    int32_t rows;
    int32_t data;  // CMX_LOAD_CALLBACK_DATA
};

// Answers what the callback answers the module: 1 to go on, anything else
// stops the rows.
using RowHandler = int32_t (*)(void* context, const Row& row);

// A receiver of rows for as long as it lives. attachTo writes the callback's
// address and the receiver's index into a LoadRequest.
class RowSink {
public:
    RowSink(RowHandler handler, void* context);
    ~RowSink();
    RowSink(const RowSink&) = delete;
    RowSink& operator=(const RowSink&) = delete;

    int32_t index() const { return index_; }
    void attachTo(HostRecord& request) const;

    // The row callback's host address, the same for every load.
    static HostAddress callbackAddress();

    RowHandler handler;
    void* context;

private:
    int32_t index_;
};

}  // namespace hostlib
