// SPDX-License-Identifier: MIT
// Time and size of our PNG writer at every compression level and row filter,
// against Cairo's own PNG writer, on pictures given as PNG files (made by
// bench/png_levels.sh from the samples at 1000 px):
//
//   png_encode [-r ROUNDS] PICTURE.png...
//
// Each encoding runs ROUNDS times (default 7); the median time counts. The
// table gives, per level and filter, the total time and size over all the
// pictures and both as ratios to Cairo's writer. The "zlib" lines are the
// floor of any PNG writer on zlib at that level: the pictures' rows as the
// PNG holds them (each after its filter byte, none), deflated at once with
// zlib's own settings, no PNG around them.
#include <cairo.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "hostlib/png_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Median seconds of `rounds` runs of `encode`, which answers its output's size.
double medianSeconds(int rounds, const std::function<size_t()>& encode, size_t& size) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        size = encode();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The rows of a PNG file as the file holds them, each after a filter byte
// of 0 (none): what the writer's compressor is given when it filters nothing.
std::string unfilteredRows(const char* path) {
    std::string rows;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return rows;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_ihdr ihdr{};
    size_t size = 0;
    std::string pixels;
    if (spng_set_png_file(ctx, file) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) == 0) {
        pixels.resize(size);
        if (spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_PNG, 0) != 0) pixels.clear();
    }
    spng_ctx_free(ctx);
    std::fclose(file);
    if (pixels.empty() || ihdr.height == 0) return rows;
    const size_t rowBytes = pixels.size() / ihdr.height;
    for (size_t y = 0; y < ihdr.height; ++y) {
        rows.push_back('\0');
        rows.append(pixels, y * rowBytes, rowBytes);
    }
    return rows;
}

// The size of `rows` deflated at `level` (zlib stream, 32 KiB window).
size_t deflated(const std::string& rows, int level) {
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) return 0;
    std::string out(deflateBound(&z, uLong(rows.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.data()));
    z.avail_in = uInt(rows.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int status = deflate(&z, Z_FINISH);
    const size_t size = status == Z_STREAM_END ? size_t(z.total_out) : 0;
    deflateEnd(&z);
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    std::vector<cairo_surface_t*> pictures;
    std::vector<std::string> rows;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-r" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        cairo_surface_t* s = cairo_image_surface_create_from_png(arg.c_str());
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "png_encode: cannot read %s\n", arg.c_str());
            return 1;
        }
        pictures.push_back(s);
        rows.push_back(unfilteredRows(arg.c_str()));
        if (rows.back().empty()) {
            std::fprintf(stderr, "png_encode: cannot decode %s\n", arg.c_str());
            return 1;
        }
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "usage: png_encode [-r ROUNDS] PICTURE.png...\n");
        return 2;
    }

    double cairoTime = 0;
    size_t cairoSize = 0;
    for (cairo_surface_t* s : pictures) {
        size_t size = 0;
        cairoTime += medianSeconds(
            rounds,
            [&] {
                std::string bytes;
                cairo_surface_write_to_png_stream(s, append, &bytes);
                return bytes.size();
            },
            size);
        cairoSize += size;
    }
    std::printf("%zu pictures, %d rounds each; time and size also as ratios to Cairo's writer\n", pictures.size(),
                rounds);
    std::printf("%-10s %5s %10s %12s %8s %8s\n", "filter", "level", "ms", "bytes", "time", "size");
    std::printf("%-10s %5s %10.2f %12zu %8.2f %8.2f\n", "cairo", "-", cairoTime * 1e3, cairoSize, 1.0, 1.0);

    for (int level = hostlib::kPngFastestCompression + 1; level <= hostlib::kPngSmallestCompression; ++level) {
        double time = 0;
        size_t total = 0;
        for (const std::string& r : rows) {
            size_t size = 0;
            time += medianSeconds(
                rounds, [&] { return deflated(r, level); }, size);
            total += size;
        }
        std::printf("%-10s %5d %10.2f %12zu %8.2f %8.2f\n", "zlib", level, time * 1e3, total, time / cairoTime,
                    double(total) / double(cairoSize));
    }

    using hostlib::PngFilter;
    for (PngFilter filter :
         {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth, PngFilter::Adaptive}) {
        for (int level = hostlib::kPngFastestCompression; level <= hostlib::kPngSmallestCompression; ++level) {
            hostlib::PngOptions options;
            options.compression = level;
            options.filter = filter;
            double time = 0;
            size_t total = 0;
            for (cairo_surface_t* s : pictures) {
                size_t size = 0;
                time += medianSeconds(
                    rounds,
                    [&] {
                        std::string bytes, error;
                        if (!hostlib::encodePng(s, options, bytes, error)) {
                            std::fprintf(stderr, "png_encode: %s\n", error.c_str());
                            std::exit(1);
                        }
                        return bytes.size();
                    },
                    size);
                total += size;
            }
            std::printf("%-10s %5d %10.2f %12zu %8.2f %8.2f\n", hostlib::filterName(filter), level, time * 1e3, total,
                        time / cairoTime, double(total) / double(cairoSize));
        }
    }
    for (cairo_surface_t* s : pictures) cairo_surface_destroy(s);
    return 0;
}
