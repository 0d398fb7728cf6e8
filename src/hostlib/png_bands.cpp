// SPDX-License-Identifier: MIT
#include "hostlib/png_bands.h"

#include <cmxfilter/ombvector.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace hostlib {

namespace {

// Turns rows of pixels into a PNG from separately deflated pieces, so that several workers can
// compress at once while the file still holds one zlib stream. First come the signature, the
// leading chunks and the zlib header, then the pieces as IDAT chunks, then the combined check and
// the end chunk. Encoding may run in any order, but written must be called from the top of the
// picture down. Each worker has its own stream and buffers; the table of piece checksums links
// encode to written.
constexpr double kMetresPerInch = 0.0254;
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Every IDAT chunk holds at most this many bytes of the stream.
constexpr size_t kChunkBytes = 64 * 1024;

void putU32(std::string& out, uint32_t v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

// A chunk: length, type, data, CRC of type and data.
void putChunk(std::string& out, const char* type, const uint8_t* data, size_t size) {
    putU32(out, uint32_t(size));
    // An offset, not a pointer, because the appends below may move the string's memory. It lies
    // after the length, which the CRC must not cover.
    size_t at = out.size();
    out.append(type, 4);
    out.append(reinterpret_cast<const char*>(data), size);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + at), uInt(size + 4));
    putU32(out, uint32_t(crc));
}

// The stream's bytes as IDAT chunks of at most kChunkBytes.
void putData(std::string& out, const uint8_t* data, size_t size) {
    // Length, type and check of each chunk beside the data.
    out.reserve(out.size() + size + 12 * (size / kChunkBytes + 1));
    // 150000 bytes become chunks of 65536, 65536 and 18928; no bytes give no chunk. Chunk borders
    // mean nothing to the deflate stream and may fall anywhere in it.
    for (size_t at = 0; at < size; at += kChunkBytes)
        putChunk(out, "IDAT", data + at, std::min(kChunkBytes, size - at));
}

// The zlib header zlib itself writes for a level (32 KiB window, no
// dictionary): its level field, and the check bits.
void putZlibHeader(std::string& out, int level) {
    unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (flags << 6);
    // The two bytes, read as one big-endian number, must be a multiple of 31. Level 6 gives
    // 0x7880, which leaves 3, so 28 is added and the header is 0x789C. The sum stays within the
    // low five bits, which are still zero here.
    header += 31 - header % 31;
    out.push_back(char(header >> 8));
    out.push_back(char(header & 0xFF));
}

}  // namespace

bool rowsHaveTransparency(const uint8_t* top, std::ptrdiff_t stride, int width, int rows) {
    PixelRows view{top, stride, width, rows, PixelLayout::CairoArgb32};
    return hasTransparency(view);
}

PngPieces::PngPieces(int width, int height, PixelLayout layout, bool alpha, const PngOptions& options, int workers)
    : width_(width),
      height_(height),
      layout_(layout),
      alpha_(alpha && layout == PixelLayout::CairoArgb32),
      options_(options) {
    // One filter byte, then three or four bytes per pixel.
    rowBytes_ = 1 + size_t(width) * (alpha_ ? 4 : 3);
    // Rounded up, so a full piece holds at least kPngPieceBytes of raw data, and a very wide row
    // still makes a piece of one row.
    pieceRows_ = int(std::max<size_t>(1, (kPngPieceBytes + rowBytes_ - 1) / rowBytes_));
    // Also rounded up: 250 rows in pieces of 100 make 3, the last with 50 rows. The sum is 64-bit
    // so that a height near the int limit can't overflow.
    pieces_.resize(size_t((int64_t(height) + pieceRows_ - 1) / pieceRows_));
    // Only empty slots; encode sets up a worker's stream on first use, so idle workers cost no
    // zlib memory.
    streams_.resize(size_t(std::max(workers, 1)));
    scratch_.resize(streams_.size());
    deflated_.resize(streams_.size());
}

PngPieces::~PngPieces() {
    // Slots whose worker never encoded, or whose setup failed, are null and have nothing to end.
    for (auto& stream : streams_)
        if (stream) deflateEnd(stream.get());
}

// Must succeed before any piece is output. On failure `bytes` may already hold the first chunks,
// so it is to be used only when this returns true.
bool PngPieces::start(std::string& bytes, std::string& error) {
    if (width_ <= 0 || height_ <= 0) {
        error = "cannot write the PNG: the picture has no pixels";
        return false;
    }
    if (options_.compression < kPngFastestCompression || options_.compression > kPngSmallestCompression) {
        error = "cannot write the PNG: the compression level is not 0 to 9";
        return false;
    }
    bytes.assign(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    uint8_t ihdr[13];
    const uint32_t w = uint32_t(width_), h = uint32_t(height_);
    const uint8_t head[13] = {uint8_t(w >> 24),
                              uint8_t(w >> 16),
                              uint8_t(w >> 8),
                              uint8_t(w),
                              uint8_t(h >> 24),
                              uint8_t(h >> 16),
                              uint8_t(h >> 8),
                              uint8_t(h),
                              8,                        // bits per channel
                              uint8_t(alpha_ ? 6 : 2),  // colour type: truecolour with alpha, or without
                              0,
                              0,
                              0};  // deflate, adaptive filtering method, no interlace
    std::memcpy(ihdr, head, sizeof ihdr);
    putChunk(bytes, "IHDR", ihdr, sizeof ihdr);
    // Zero, negative and NaN resolutions leave the chunk out. 300 dpi gives 11811 pixels per
    // metre; a value that rounds to 0, or an infinite one, is an error.
    if (options_.dpi > 0.0) {
        const double perMetre = std::round(options_.dpi / kMetresPerInch);
        if (!(perMetre >= 1.0 && perMetre <= double(INT32_MAX))) {
            error = "cannot write the PNG: the resolution is out of range";
            return false;
        }
        const uint32_t p = uint32_t(perMetre);
        const uint8_t phys[9] = {uint8_t(p >> 24), uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24),
                                 uint8_t(p >> 16), uint8_t(p >> 8),  uint8_t(p),      1};  // per metre
        putChunk(bytes, "pHYs", phys, sizeof phys);
    }
    std::string header;
    putZlibHeader(header, options_.compression);
    // The zlib header gets an IDAT chunk of its own, so every piece, the first included, can be
    // encoded as raw deflate data.
    putChunk(bytes, "IDAT", reinterpret_cast<const uint8_t*>(header.data()), header.size());
    return true;
}

// `top` must be a multiple of pieceRows_, and `rows` too unless the band reaches the bottom, or
// pieces would get the wrong table entry. `pixels` points at row `top`, not at the start of the
// picture. Calls may run at the same time if their workers and rows differ.
void PngPieces::encode(int top, int rows, const uint8_t* pixels, std::ptrdiff_t stride, int worker, std::string& out) {
    if (worker < 0 || size_t(worker) >= streams_.size())
        throw std::out_of_range("a PNG piece from a worker the writer was not made for");
    auto& stream = streams_[size_t(worker)];
    if (!stream) {
        // Held by pointer because zlib's state refers back to its z_stream, whose address must
        // therefore not change.
        stream = std::make_unique<z_stream>();
        std::memset(stream.get(), 0, sizeof(z_stream));
        // A raw stream (no header of its own), zlib's usual window and memory.
        if (deflateInit2(stream.get(), options_.compression, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            stream.reset();
            throw std::bad_alloc();
        }
    }
    Bytes& scratch = scratch_[size_t(worker)];
    PixelRows view{pixels, stride, width_, rows, layout_};
    Bytes& deflated = deflated_[size_t(worker)];
    out.clear();
    for (int first = 0; first < rows; first += pieceRows_) {
        const int count = std::min(pieceRows_, rows - first);
        const size_t rawSize = rowBytes_ * size_t(count);
        uint8_t* raw = scratch.take(rawSize);
        for (int y = 0; y < count; ++y) {
            uint8_t* row = raw + rowBytes_ * size_t(y);
            row[0] = 0;  // no filter
            pngRowOf(view, pixels + std::ptrdiff_t(first + y) * stride, alpha_, row + 1);
        }
        const int piece = (top + first) / pieceRows_;
        // Exactly one piece may end the stream: with 250 rows and pieces of 100, the one at row
        // 200, since 200 + 50 reaches the height.
        const bool last = top + first + count >= height_;
        // Forgets the previous piece, so no match reaches back into it. That makes the output
        // independent of which worker encodes a piece and when.
        deflateReset(stream.get());
        // The margin leaves room for the empty block that a sync flush appends.
        const size_t bound = deflateBound(stream.get(), uLong(rawSize)) + 16;
        uint8_t* output = deflated.take(bound);
        stream->next_in = raw;
        stream->avail_in = uInt(rawSize);
        stream->next_out = output;
        stream->avail_out = uInt(bound);
        // A sync flush ends a piece on a byte boundary without ending the
        // stream; the last piece ends it.
        int code = deflate(stream.get(), last ? Z_FINISH : Z_SYNC_FLUSH);
        if (code != (last ? Z_STREAM_END : Z_OK) || stream->avail_in != 0) throw std::bad_alloc();
        const size_t length = bound - stream->avail_out;
        // Each checksum starts from 1, as for a stream of its own; the length is kept because
        // combining needs it.
        pieces_[size_t(piece)] = {uint32_t(adler32(1L, raw, uInt(rawSize))), rawSize};
        putData(out, output, length);
    }
}

// Call once per encoded band, with the same `top` and `rows`, and from one thread at a time. The
// Adler-32 of joined data depends on its order, so a band out of turn would spoil the final check.
void PngPieces::written(int top, int rows) {
    for (int first = 0; first < rows; first += pieceRows_) {
        const Piece& piece = pieces_[size_t((top + first) / pieceRows_)];
        adler_ = uint32_t(adler32_combine(adler_, piece.adler, z_off_t(piece.length)));
    }
}

// Needs every piece to have been passed to written. The last piece has already closed the deflate
// data, so only the zlib check, high byte first, is still due.
void PngPieces::finish(std::string& bytes) {
    bytes.clear();
    const uint8_t check[4] = {uint8_t(adler_ >> 24), uint8_t(adler_ >> 16), uint8_t(adler_ >> 8), uint8_t(adler_)};
    putChunk(bytes, "IDAT", check, sizeof check);
    putChunk(bytes, "IEND", nullptr, 0);
}

namespace {

// Rows in memory cut into bands of whole pieces for vectorRunBands.
struct InMemory {
    const PixelRows* rows;
    PngPieces* pieces;
    int bandRows;
    std::vector<std::string> out;  // per band, until delivered
    const PngSink* sink;
    bool refused = false;

    // Encodes one band into its own string, so workers share no output. Running out of memory
    // becomes -1, which writePngInPieces turns back into an exception.
    static int32_t work(void* closure, int32_t band, int32_t worker) {
        auto& self = *static_cast<InMemory*>(closure);
        const int top = band * self.bandRows;
        const int count = std::min(self.bandRows, self.rows->height - top);
        try {
            self.pieces->encode(top, count, self.rows->top + std::ptrdiff_t(top) * self.rows->stride, self.rows->stride,
                                worker, self.out[size_t(band)]);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        return 1;
    }

    static int32_t deliver(void* closure, int32_t band) {
        auto& self = *static_cast<InMemory*>(closure);
        const int top = band * self.bandRows;
        self.pieces->written(top, std::min(self.bandRows, self.rows->height - top));
        std::string& bytes = self.out[size_t(band)];
        if (!(*self.sink)(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
            self.refused = true;
            return 2;
        }
        // Swapping with an empty string frees the memory, where clear would keep it, so delivered
        // bands don't pile up.
        std::string().swap(bytes);
        return 1;
    }
};

}  // namespace

// The sink receives bytes as they are ready, so after a failure it may hold part of a PNG that the
// caller must drop.
bool writePngInPieces(const PixelRows& rows, const PngOptions& options, int threads, const PngSink& sink,
                      std::string& error) {
    if (!rows.top || rows.width <= 0 || rows.height <= 0) {
        error = "cannot write the PNG: the picture has no pixels";
        return false;
    }
    // A picture with an alpha channel but no transparent pixel is written as plain RGB, at three
    // bytes per pixel.
    const bool alpha = rows.layout == PixelLayout::CairoArgb32 && hasTransparency(rows);
    // A throwaway object, made only to learn the piece height, which depends on width and alpha
    // but not on height or workers. The worker count needs it before the real object can be built.
    int pieceRows = PngPieces(rows.width, 1, rows.layout, alpha, options, 1).pieceRows();
    int pieceCount = (rows.height + pieceRows - 1) / pieceRows;
    int workers = vectorBandThreads(threads, pieceCount);
    PngPieces pieces(rows.width, rows.height, rows.layout, alpha, options, workers);
    std::string bytes;
    if (!pieces.start(bytes, error)) return false;
    if (!sink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
        error = "cannot write the PNG: the output refused its bytes";
        return false;
    }
    // One band is one piece here, so bands and table entries match one to one.
    InMemory job{&rows, &pieces, pieces.pieceRows(), std::vector<std::string>(size_t(pieceCount)), &sink};
    // No more workers than the pieces were made for, whatever the process's
    // limit is by the time the run starts.
    int32_t result = vectorRunBands(pieceCount, workers, InMemory::work, InMemory::deliver, &job);
    if (result == -1) throw std::bad_alloc();
    if (result != 1) {
        error = "cannot write the PNG: the output refused its bytes";
        return false;
    }
    pieces.finish(bytes);
    if (!sink(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
        error = "cannot write the PNG: the output refused its last bytes";
        return false;
    }
    return true;
}

}  // namespace hostlib
