// SPDX-License-Identifier: MIT
// PNG files deflated in pieces on several threads, into one zlib stream.
//
// The picture's rows are cut into pieces of a fixed number of rows that
// depends only on the picture (about 256 KiB of rows as the PNG holds them),
// never on the threads: each piece is deflated on its own, from an empty
// window, and ends on a byte boundary (a sync flush; the last piece ends the
// stream), so the pieces one after another are one valid deflate stream and
// their Adler-32 checksums combine into the stream's. The file is the same
// byte for byte whatever the threads and whatever bands the rows come in.
// Rows are unfiltered (the writer's default filter: docs/performance.md).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/png_writer.h"

namespace hostlib {

// Rows of a piece: the rows of about this many bytes as the PNG holds them.
constexpr size_t kPngPieceBytes = 256 * 1024;

class PngPieces {
public:
    // A picture of `width` x `height` pixels whose rows come in `layout`;
    // `alpha` chooses RGBA over RGB (ARGB32 rows only). `workers`: the most
    // threads that encode at once. Throws std::bad_alloc without memory.
    PngPieces(int width, int height, PixelLayout layout, bool alpha, const PngOptions& options, int workers);
    ~PngPieces();
    PngPieces(const PngPieces&) = delete;
    PngPieces& operator=(const PngPieces&) = delete;

    // Rows a piece holds (the last holds what is left).
    int pieceRows() const { return pieceRows_; }

    // The file's start: signature, header and resolution; false with the
    // reason for options that cannot be written.
    bool start(std::string& bytes, std::string& error);
    // Deflates rows [top, top + rows) (whole pieces, or what is left at the
    // end), given from `pixels` `stride` bytes apart, into `out`: the IDAT
    // chunks of those pieces. `worker` (0 to workers - 1) keeps its own
    // compressor; pieces of different workers may be encoded at once. Throws
    // std::bad_alloc without memory.
    void encode(int top, int rows, const uint8_t* pixels, std::ptrdiff_t stride, int worker, std::string& out);
    // The Adler-32 of rows [top, top + rows) as `encode` found it: call in
    // row order once each piece's bytes are written.
    void written(int top, int rows);
    // The file's end: the stream's checksum and the end chunk.
    void finish(std::string& bytes);

private:
    struct Piece {
        uint32_t adler;
        size_t length;
    };
    // A worker's bytes, kept from piece to piece and grown when a piece needs
    // more; never zeroed, as every byte used is written before it is read
    // (zeroing would also fault in the pages of the compressor's output that
    // a piece never reaches).
    class Bytes {
    public:
        uint8_t* take(size_t size) {
            if (size > capacity_) {
                data_.reset(new uint8_t[size]);
                capacity_ = size;
            }
            return data_.get();
        }

    private:
        std::unique_ptr<uint8_t[]> data_;
        size_t capacity_ = 0;
    };
    int width_;
    int height_;
    PixelLayout layout_;
    bool alpha_;
    PngOptions options_;
    int pieceRows_;
    size_t rowBytes_;  // with the filter byte
    std::vector<std::unique_ptr<z_stream>> streams_;
    std::vector<Bytes> scratch_;   // each worker's rows as the PNG holds them
    std::vector<Bytes> deflated_;  // and their deflated bytes
    std::vector<Piece> pieces_;
    uint32_t adler_ = 1;
};

// The PNG of rows in memory, deflated in pieces on up to `threads` threads
// (0: every core; the toolkit's band runs), given to `sink` in order on this
// thread. As writePng otherwise.
bool writePngInPieces(const PixelRows& rows, const PngOptions& options, int threads, const PngSink& sink,
                      std::string& error);

// True when some pixel of rows [0, rows) of a premultiplied ARGB picture is
// not opaque.
bool rowsHaveTransparency(const uint8_t* top, std::ptrdiff_t stride, int width, int rows);

}  // namespace hostlib
