// SPDX-License-Identifier: MIT
#include "module/images/images.h"

#include <algorithm>
#include <cstring>

#include "module/container/clamp.h"
#include "module/container/fields.h"
#include "module/container/owners.h"
#include "module/container/result.h"
#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "module/shapes/layers.h"
#include "module/shapes/object_description.h"
#include "module/tables/attributes.h"
#include "toolkit/records/fields.h"

namespace record = omb::record;

namespace cmx {

namespace {

// Instruction 69, fixed layout: positions from the first byte after the
// rendering attributes.
constexpr int kFixedWidth = 2;        // i16
constexpr int kFixedHeight = 4;       // i16
constexpr int kFixedNoImage = 16;     // u16; 1 places nothing
constexpr int kFixedMatrix = 18;      // six doubles a, b, c, d, e, f
constexpr int kFixedRecordSize = 67;  // through the byte after the doubles

// Instruction 69, tagged layout: positions in the data of tag 2.
constexpr uint8_t kTagAttributes = 1;
constexpr uint8_t kTagPlacement = 2;
constexpr uint8_t kTagUnused = 3;
constexpr uint8_t kTagEnd = 255;
constexpr int kTaggedWidth = 4;        // i32
constexpr int kTaggedHeight = 8;       // i32
constexpr int kTaggedMatrix = 34;      // six doubles a, b, c, d, e, f
constexpr int kTaggedMinTagSize = 86;  // 3 header bytes + 83 bytes of data

// The image list after a jump instruction.
constexpr int kListInfoSize = 16;  // u32 L
constexpr int kListInfoData = 20;
constexpr uint32_t kListMaxInfo = 976;  // L must stay below this
constexpr int kListHeadSize = 28;       // "LIST", size, "imaginfo", L, "data", N
constexpr uint32_t kListMinPicture = 67;

// The BMP picture inside the data chunk.
constexpr int kPictureWidth = 18;       // u32
constexpr int kPictureHeight = 22;      // u32
constexpr int kPictureBits = 30;        // u32; its low 16 bits are the bits per pixel
constexpr int kPictureImageBytes = 38;  // u32 S
constexpr int kPictureRows = 62;        // the first row

// The bitmap record the rows are copied into.
constexpr int kBitmapWidth = KERNEL_BITMAP_WIDTH;
constexpr int kBitmapHeight = KERNEL_BITMAP_HEIGHT;
constexpr int kBitmapBits = KERNEL_BITMAP_BITS;  // bits per pixel
constexpr int kBitmapBytesPerRow = KERNEL_BITMAP_BYTES_PER_ROW;
constexpr int kBitmapRowOrder = KERNEL_BITMAP_ROW_ORDER;
constexpr int kBitmapFlag = CMX_BM_FLAG;  // 0 here; purpose unknown
constexpr int kBitmapImageBytes = KERNEL_BITMAP_IMAGE_BYTES;
constexpr uint32_t kRowOrderBottomUp = KERNEL_BITMAP_BOTTOM_UP;

// The raster object description.
constexpr int kRasterFirstCorner = omb::layout::kRasterCorner1;
constexpr int kRasterSecondCorner = omb::layout::kRasterCorner2;
using omb::layout::kRasterBitmap;
using omb::layout::kRasterUnknown88;  // u32, always 0; purpose unknown
static_assert(kRasterBitmap + kBitmapRecordSize == kRasterDescriptionSize);

// The two corners of a placement: the top of the picture is h rows of
// height d above the origin (e, f), its right edge w columns of width a to
// the right of it.
void storeImageMatrix(GraphicState& style, double w, double h, double a, double d, double e, double f) {
    style.imageMatrix[0] = e;
    style.imageMatrix[1] = f + h * d;
    style.imageMatrix[2] = e + w * a;
    style.imageMatrix[3] = f;
}

int32_t placementFixed(CmxSession& session, const uint8_t* data, int32_t n) {
    // The handler's data size never exceeds what an i16 instruction size
    // leaves; clamp all the same so the attribute count cannot wrap.
    int16_t left = clampToInt16(n);
    int32_t result = parseAttributes(session, data, left);
    if (result < 1) return result;
    int32_t r = left;
    int32_t q = n - r;
    if (r <= 18) return kShort;

    FieldReader view(session, data, n);
    if (!view.holds(q, kFixedNoImage + 2)) return kShort;
    if (view.u16(q + kFixedNoImage) == 1) return kDone;
    if (r <= 66 || !view.holds(q, kFixedRecordSize)) return kShort;

    double w = view.i16(q + kFixedWidth);
    double h = view.i16(q + kFixedHeight);
    double a = view.f64(q + kFixedMatrix + 0);
    double d = view.f64(q + kFixedMatrix + 24);
    double e = view.f64(q + kFixedMatrix + 32);
    double f = view.f64(q + kFixedMatrix + 40);
    storeImageMatrix(session.style, w, h, a, d, e, f);
    return kDone;
}

int32_t placementTagged(CmxSession& session, const uint8_t* data, int32_t n) {
    FieldReader view(session, data, n);
    int64_t p = 0;
    int16_t m = clampToInt16(n);
    // The count decides as a signed 16-bit value; the end of the data ends
    // the walk as well, whatever the count says.
    while (m > 0 && p < view.size()) {
        uint8_t id = view.u8(p);
        if (id == kTagEnd) {
            p += 1;
            m = int16_t(m - 1);
            continue;
        }
        if (id != kTagAttributes && id != kTagPlacement && id != kTagUnused) break;
        Tag tag;
        if (!readTag(view, p, tag)) break;
        m = int16_t(m - tag.size);
        if (id == kTagPlacement && tag.size >= kTaggedMinTagSize && tag.data.holds(0, kTaggedMinTagSize - 3)) {
            const FieldReader& t = tag.data;
            double w = t.i32(kTaggedWidth);
            double h = t.i32(kTaggedHeight);
            double a = t.f64(kTaggedMatrix + 0);
            double d = t.f64(kTaggedMatrix + 24);
            double e = t.f64(kTaggedMatrix + 32);
            double f = t.f64(kTaggedMatrix + 40);
            storeImageMatrix(session.style, w, h, a, d, e, f);
        }
        // A tag steps over at least its own header, so the walk always moves.
        p += std::max<int32_t>(tag.size, 3);
    }
    return kDone;
}

bool hasText(const FieldReader& view, int64_t pos, const char* text) {
    size_t length = std::strlen(text);
    const uint8_t* at = view.at(pos, int64_t(length));
    return at && std::memcmp(at, text, length) == 0;
}

}  // namespace

int32_t handleImagePlacement(CmxSession& session, const uint8_t* data, int32_t size) {
    return isTagged(session) ? placementTagged(session, data, size) : placementFixed(session, data, size);
}

int32_t readEmbeddedImage(CmxSession& session, const uint8_t* bytes, int32_t count, int32_t& distance) {
    FieldReader list(session, bytes, count);
    if (!hasText(list, 0, "LIST") || !hasText(list, 8, "imaginfo")) return kShort;
    if (!list.holds(kListInfoSize, 4)) return kShort;
    uint32_t infoSize = list.u32(kListInfoSize);
    if (infoSize >= kListMaxInfo) return kShort;
    int64_t info = infoSize;
    if (!hasText(list, kListInfoData + info, "data")) return kShort;
    if (!list.holds(kListInfoData + info + 4, 4)) return kShort;
    uint32_t pictureSize = list.u32(kListInfoData + info + 4);

    // The list's length is what the walk steps over. N comes from the file
    // and may be anything up to 4 GiB: a length beyond the largest distance
    // the walk can hold is held as that largest distance, which spends the
    // rest of the page all the same.
    int64_t length = info + int64_t(pictureSize) + kListHeadSize;
    distance = int32_t(std::min<int64_t>(length, INT32_MAX));
    if (pictureSize < kListMinPicture) return kShort;

    // The picture's header must be there whole: its rows follow it.
    int64_t b = kListHeadSize + info;
    if (!hasText(list, b, "BM") || !list.holds(b, kPictureRows)) return kShort;
    uint32_t width = list.u32(b + kPictureWidth);
    uint32_t height = list.u32(b + kPictureHeight);
    uint32_t bits = list.u32(b + kPictureBits) & 0xFFFFu;
    uint32_t imageBytes = list.u32(b + kPictureImageBytes);
    if (height == 0) return kShort;
    // Bytes per row: the image bytes shared among the rows, rounded up.
    // In 64 bits, so S + height - 1 cannot wrap; the quotient is at most S.
    uint64_t rowBytes = (uint64_t(imageBytes) + height - 1) / height;

    BitmapBytes record;
    std::memset(record.bytes, 0, sizeof record.bytes);
    record::setU32(record.bytes, kBitmapWidth, width);
    record::setU32(record.bytes, kBitmapHeight, height);
    record::setU32(record.bytes, kBitmapBits, bits);
    record::setU32(record.bytes, kBitmapBytesPerRow, uint32_t(rowBytes));
    record::setU32(record.bytes, kBitmapRowOrder, kRowOrderBottomUp);
    record::setU32(record.bytes, kBitmapFlag, 0);
    record::setU32(record.bytes, kBitmapImageBytes, imageBytes);

    // Rows in the order stored, R bytes each (the last one too, however few
    // image bytes are left for it), while image bytes remain. Each row must
    // lie whole within the bytes handed over before anything is copied, so a
    // hostile R or S can only end the list, never make it read outside.
    // The rows copied are held by the record until emitRaster takes them;
    // when the list is given up before, they are released here.
    BitmapStorage rows;
    uint64_t remaining = imageBytes;
    int64_t row = b + kPictureRows;
    int32_t copied = 0;
    while (remaining > 0 && uint32_t(copied) < height) {
        const uint8_t* rowData = list.at(row, int64_t(rowBytes));
        if (!rowData) return kShort;
        // The row fits in `count` bytes, so R and the row index fit in 32
        // bits. The answer is not examined: a row that could not be stored
        // is missing from the picture.
        (void)kernelPutBitmapRow(record.bytes, rowData, copied, int32_t(rowBytes));
        if (copied == 0) rows.hold(record.bytes);
        ++copied;
        row += int64_t(rowBytes);
        remaining -= std::min(remaining, rowBytes);
    }

    rows.handOver();  // emitRaster releases them unless the vector library takes them
    int32_t result = emitRaster(session.vector, session.style, record, session.header.coordScale);
    return result < 1 ? result : kDone;
}

int32_t emitRaster(void* vector, const GraphicState& state, BitmapBytes bitmap, double coordScale) {
    uint8_t description[kRasterDescriptionSize];
    std::memset(description, 0, sizeof description);

    // Unless the object is added, the vector library does not take the rows
    // the record holds; they are released here on every other way out.
    BitmapStorage rows(bitmap.bytes);
    int32_t result = vectorInitObject(description);
    if (result < 1) return result;
    record::setU32(description, kDescriptionSize, kRasterDescriptionSize);
    record::setU32(description, kDescriptionType, uint32_t(kObjectRaster));
    writeVectorPoint(description + kRasterFirstCorner, coordScale * state.imageMatrix[0],
                     coordScale * state.imageMatrix[1]);
    writeVectorPoint(description + kRasterSecondCorner, coordScale * state.imageMatrix[2],
                     coordScale * state.imageMatrix[3]);
    record::setU32(description, kRasterUnknown88, 0);
    std::memcpy(description + kRasterBitmap, bitmap.bytes, kBitmapRecordSize);

    result = ensureLayer(vector);
    if (result != 1) return result;
    uint32_t object = 0;
    result = vectorAddObject(vector, 0, kObjectRaster, description, &object);
    if (result == 1) rows.handOver();  // the library holds the rows now
    return result;
}

}  // namespace cmx
