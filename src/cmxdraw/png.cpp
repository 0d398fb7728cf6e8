// SPDX-License-Identifier: MIT
// PNG files from image surfaces and from pages painted band by band, through
// the toolkit's PNG writer (level 2 with unfiltered rows: docs/performance.md),
// deflated in pieces on the threads the options give.
#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <cmxfilter/cmxdraw.h>
#include <cmxfilter/ombvector.h>
#include "cmxdraw/picture.h"
#include "hostlib/png_bands.h"
#include "hostlib/png_writer.h"

namespace cmxdraw {

namespace {

// The encoder's pieces are gathered into pieces of this size before they
// reach the sink (most often a system write): a file of 400 KB reaches it 7
// times instead of about a hundred.
constexpr size_t kPieceBytes = 64 * 1024;

// The most pixel memory a band of a streamed picture takes: a poster's bands
// are a few rows, a small picture is one or a few bands. Each band paints
// eight rows more than its own and goes again through the items it shares
// with the bands beside it: at 1 MiB a band of an 8000-pixel picture was 22
// rows, and a third of the painting went on those (docs/performance.md).
constexpr uint64_t kBandBytes = uint64_t(4) << 20;

// Bands aimed for in a picture: twice as many as 16 cores, so that a band
// slow to paint leaves the others work.
constexpr int32_t kBandsAimedFor = 32;

hostlib::PixelLayout layoutOf(bool opaque) {
    return opaque ? hostlib::PixelLayout::CairoRgb24 : hostlib::PixelLayout::CairoArgb32;
}

// Gathers what it is given into pieces of kPieceBytes for the sink.
class Gather {
public:
    explicit Gather(const hostlib::PngSink& sink) : sink_(sink) { piece_.reserve(kPieceBytes); }
    bool give(const uint8_t* data, size_t size) {
        if (piece_.size() + size > kPieceBytes) {
            if (!piece_.empty() && !sink_(piece_.data(), piece_.size())) return false;
            piece_.clear();
            if (size >= kPieceBytes) return sink_(data, size);
        }
        piece_.insert(piece_.end(), data, data + size);
        return true;
    }
    bool give(const std::string& bytes) { return give(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
    bool flush() { return piece_.empty() || sink_(piece_.data(), piece_.size()); }

private:
    const hostlib::PngSink& sink_;
    std::vector<uint8_t> piece_;
};

hostlib::PngOptions pngOptions(int compression, double dpi) {
    hostlib::PngOptions options;
    if (compression > 0) options.compression = compression - 1;
    options.dpi = dpi;
    return options;
}

// Whether some pixel of rows [from, to) of the page painted on a
// transparent ground is not opaque: painted band by band, stopping at the
// first such band.
bool transparentRows(void* vectorHandle, VectorBandPicture picture, int32_t from, int32_t to, int32_t& result) {
    constexpr int32_t kFound = 2;
    picture.fromRow = from;
    picture.toRow = to;
    struct Look {
        int32_t width;
        static int32_t take(void* closure, int32_t, int32_t, int32_t rows, const unsigned char* pixels, int32_t stride,
                            int32_t) {
            auto& self = *static_cast<Look*>(closure);
            return hostlib::rowsHaveTransparency(pixels, stride, self.width, rows) ? kFound : 1;
        }
        static int32_t pass(void*, int32_t) { return 1; }
    } seeker{picture.width};
    result = vectorPaintBands(vectorHandle, &picture, Look::take, Look::pass, &seeker);
    if (result == kFound) {
        result = 1;
        return true;
    }
    return false;
}

// A streamed picture's bands, encoded by whichever thread painted them and
// given to the sink in order on the caller's.
struct Stream {
    hostlib::PngPieces* pieces;
    Gather* gather;
    std::vector<std::string> bands;  // each band's bytes until delivered
    std::vector<std::pair<int32_t, int32_t>> rows;
    std::mutex* lock;
    bool refused = false;

    static int32_t take(void* closure, int32_t band, int32_t top, int32_t count, const unsigned char* pixels,
                        int32_t stride, int32_t worker) {
        auto& self = *static_cast<Stream*>(closure);
        std::string out;
        try {
            self.pieces->encode(top, count, pixels, stride, worker, out);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        std::lock_guard<std::mutex> guard(*self.lock);
        self.bands[size_t(band)] = std::move(out);
        self.rows[size_t(band)] = {top, count};
        return 1;
    }

    static int32_t deliver(void* closure, int32_t band) {
        auto& self = *static_cast<Stream*>(closure);
        std::string bytes;
        std::pair<int32_t, int32_t> at;
        {
            std::lock_guard<std::mutex> guard(*self.lock);
            bytes.swap(self.bands[size_t(band)]);
            at = self.rows[size_t(band)];
        }
        self.pieces->written(at.first, at.second);
        if (!self.gather->give(bytes)) {
            self.refused = true;
            return 2;
        }
        return 1;
    }
};

}  // namespace

bool streamPng(cairo_surface_t* surface, int compression, double dpi, int threads, const hostlib::PngSink& sink,
               std::string& error) {
    hostlib::PixelRows rows;
    if (!hostlib::rowsOfSurface(surface, rows, error)) return false;
    Gather gather(sink);
    const hostlib::PngSink gathered = [&](const uint8_t* data, size_t size) { return gather.give(data, size); };
    if (!hostlib::writePngInPieces(rows, pngOptions(compression, dpi), threads, gathered, error)) return false;
    if (!gather.flush()) {
        error = "cannot write the PNG: the output refused its last bytes";
        return false;
    }
    return true;
}

int32_t bandRowsOf(PixelSize size, bool opaque, bool alpha) {
    const int32_t pieceRows =
        hostlib::PngPieces(size.width, 1, layoutOf(opaque), alpha && !opaque, hostlib::PngOptions{}, 1).pieceRows();
    const int32_t pieces = int32_t((int64_t(size.height) + pieceRows - 1) / pieceRows);
    const uint64_t pieceBytes = 4 * uint64_t(size.width) * uint64_t(pieceRows);
    int32_t perBand = int32_t(std::max<uint64_t>(1, kBandBytes / pieceBytes));
    perBand = std::max(1, std::min({perBand, pieces / kBandsAimedFor, pieces}));
    return int32_t(std::min<int64_t>(int64_t(perBand) * pieceRows, std::max(size.height, 1)));
}

Outcome streamPaintedPng(void* vectorHandle, PixelSize size, uint32_t background, int compression, double dpi,
                         int threads, const hostlib::PngSink& sink, bool& refused) {
    refused = false;
    const bool opaque = (background >> 24) == 0xFF;
    VectorBandPicture picture{size.width, size.height, opaque ? 1 : 0, background, 0, size.height, 1, threads};
    // Like the picture of one surface, the PNG has an alpha channel when
    // some pixel is not opaque: nearly always found in the first row, else
    // looked for band by band before the picture is made.
    bool alpha = false;
    int32_t result = 1;
    if (!opaque) {
        picture.bandRows = 1;
        alpha = transparentRows(vectorHandle, picture, 0, 1, result);
        if (!alpha && result == 1 && size.height > 1) {
            picture.bandRows = int32_t(std::max<uint64_t>(1, kBandBytes / (4 * uint64_t(size.width))));
            alpha = transparentRows(vectorHandle, picture, 1, size.height, result);
        }
        if (result == -1) throw std::bad_alloc();
        if (result != 1) return {CMXDRAW_ECAIRO, "cannot paint the picture"};
    }
    const hostlib::PixelLayout layout = layoutOf(opaque);
    const hostlib::PngOptions options = pngOptions(compression, dpi);
    picture.bandRows = bandRowsOf(size, opaque, alpha);
    picture.fromRow = 0;
    picture.toRow = size.height;
    const int32_t bands = (size.height + picture.bandRows - 1) / picture.bandRows;
    const int32_t workers = vectorBandThreads(threads, bands);
    // The bands take no more threads than the encoder is made for, even when
    // the process's limit is raised while the picture is painted.
    picture.threads = workers;

    hostlib::PngPieces encoder(size.width, size.height, layout, alpha, options, workers);
    std::string bytes, error;
    if (!encoder.start(bytes, error)) return {CMXDRAW_EINVAL, error};
    Gather gather(sink);
    if (!gather.give(bytes)) {
        refused = true;
        return {CMXDRAW_EWRITE, {}};
    }
    std::mutex lock;
    Stream stream{&encoder, &gather, std::vector<std::string>(size_t(bands)),
                  std::vector<std::pair<int32_t, int32_t>>(size_t(bands)), &lock};
    result = vectorPaintBands(vectorHandle, &picture, Stream::take, Stream::deliver, &stream);
    if (stream.refused) {
        refused = true;
        return {CMXDRAW_EWRITE, {}};
    }
    if (result == -1) throw std::bad_alloc();
    if (result != 1) return {CMXDRAW_ECAIRO, "cannot paint the picture"};
    encoder.finish(bytes);
    if (!gather.give(bytes) || !gather.flush()) {
        refused = true;
        return {CMXDRAW_EWRITE, {}};
    }
    return {};
}

}  // namespace cmxdraw
