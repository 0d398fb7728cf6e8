// SPDX-License-Identifier: MIT
// fltLoad on arbitrary bytes, written to a file in /dev/shm once per input:
// the bitmap path (a 64 x 48 bitmap whose rows go to a callback), then the
// vector path into the host's own handle (mode 1), whose drawing is painted
// with the toolkit's painter onto a small Cairo surface. Every input must
// leave the kernel's live blocks where they were.
#include <cairo.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_host.h"
#include "hostlib/row_sink.h"
#include <cmxfilter/ombvector.h>
#include "toolkit/vector/drawing.h"
#include "toolkit/vector/painter.h"

using namespace cmxfuzz;

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int32_t kHostFlags = 0x1234;

Record<CMX_LOAD_REQUEST_SIZE> request;
Record<CMX_BITMAP_RECORD_SIZE> bitmap;
Record<CMX_VECTOR_HANDLE_SIZE> hostHandle;
const char* fileName = nullptr;

// The rows the callback has seen, and a sum over their bytes so that every
// byte of every row is read.
int32_t rowsSeen = 0;
volatile uint32_t rowSum = 0;

int32_t takeRow(void*, const hostlib::Row& row) {
    if (row.index != rowsSeen || row.rows != 1 || (row.flags & CMX_ROW_ALWAYS) != CMX_ROW_ALWAYS)
        fail("row callback arguments", row.index, row.flags);
    uint32_t sum = 0;
    for (int32_t i = 0; i < row.bytesPerRow; ++i) sum += row.bytes[i];
    rowSum = rowSum + sum;
    ++rowsSeen;
    return 1;
}

void prepareRequest(int32_t mode, int32_t page) {
    request.clear();
    request.setPointer(CMX_LOAD_FILE_NAME, fileName);
    request.setI32(CMX_LOAD_WIDTH, kWidth);
    request.setI32(CMX_LOAD_HEIGHT, kHeight);
    request.setI32(CMX_LOAD_MODE, mode);
    request.setI32(CMX_LOAD_PAGE, page);
}

void paintHostHandle() {
    const omb::Drawing* drawing = omb::drawingOf(hostHandle.bytes);
    if (!drawing) fail("the host's handle lost its drawing", 0, 0);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    omb::paintDrawing(cr, *drawing, 0, 0, kWidth, kHeight);
    cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fileName = inputFile("load");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return -1;
    writeInputFile(data, size);
    int32_t before = kernelLiveBlocks();

    // Bitmap path, a handle of the module's own.
    prepareRequest(0, 1);
    bitmap.clear();
    request.setPointer(CMX_LOAD_BITMAP, bitmap.bytes);
    hostlib::RowSink sink(&takeRow, nullptr);
    request.setI32(CMX_LOAD_CALLBACK, int32_t(hostlib::RowSink::callbackAddress()));
    request.setI32(CMX_LOAD_CALLBACK_DATA, sink.index());
    rowsSeen = 0;
    int32_t result = fltLoad(request.bytes);
    expectResult("fltLoad, bitmap path", result);
    if (result == 1 && rowsSeen != kHeight) fail("rows delivered", rowsSeen, kHeight);
    expectLiveBlocks("fltLoad, bitmap path", before);

    // Vector path into the host's handle, the last page; then painted.
    hostHandle.clear();
    if (vectorInit(hostHandle.bytes) != 1) fail("vectorInit", 0, 0);
    hostHandle.setI32(CMX_VH_DRAWING_FLAGS, kHostFlags);
    prepareRequest(1, 99);
    request.setPointer(CMX_LOAD_VECTOR, hostHandle.bytes);
    result = fltLoad(request.bytes);
    expectResult("fltLoad, vector path", result);
    if (hostHandle.i32(CMX_VH_DRAWING_FLAGS) != kHostFlags)
        fail("drawing flags not given back", result, hostHandle.i32(CMX_VH_DRAWING_FLAGS));
    paintHostHandle();
    vectorFree(hostHandle.bytes);
    expectLiveBlocks("fltLoad, vector path", before);
    return 0;
}
