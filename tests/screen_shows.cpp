// SPDX-License-Identifier: MIT
// Whether a screen dump (xwd's, of a TrueColor screen) shows a picture at
// its own size somewhere: the opaque pixels of the PNG are looked for on the
// screen, and the placement where most of them match is told.
//   screen_shows SCREEN.xwd PICTURE.png
// Exit status 0 when at least 97 % of the picture's opaque pixels match
// (each channel within 24), 1 when no placement does, 2 for unreadable files.
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kTolerance = 24;
constexpr double kShare = 0.97;

struct Screen {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0x00RRGGBB
};

uint32_t be32(const std::string& bytes, size_t at) {
    auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

int shiftOf(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The header's fields are 25 big-endian words; the colour map (12 bytes an
// entry) and then the rows follow the header and the window's name.
bool readXwd(const std::string& path, Screen& screen) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 100 || be32(bytes, 4) != 7) return false;
    uint32_t headerSize = be32(bytes, 0), width = be32(bytes, 16), height = be32(bytes, 20);
    uint32_t lsbFirst = be32(bytes, 28) == 0, bitsPerPixel = be32(bytes, 44), bytesPerLine = be32(bytes, 48);
    uint32_t masks[3] = {be32(bytes, 56), be32(bytes, 60), be32(bytes, 64)};
    uint64_t start = uint64_t(headerSize) + uint64_t(be32(bytes, 76)) * 12;
    uint32_t size = bitsPerPixel / 8;
    if ((size != 3 && size != 4) || width == 0 || width > 16384 || height > 16384 || bytesPerLine < width * size ||
        start + uint64_t(bytesPerLine) * height > bytes.size())
        return false;
    screen.width = int(width);
    screen.height = int(height);
    screen.rgb.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            size_t at = start + size_t(y) * bytesPerLine + size_t(x) * size;
            uint32_t v = 0;
            for (uint32_t i = 0; i < size; ++i) {
                uint32_t byte = static_cast<unsigned char>(bytes[at + i]);
                v |= lsbFirst ? byte << (8 * i) : byte << (8 * (size - 1 - i));
            }
            uint32_t rgb = 0;
            for (uint32_t mask : masks) rgb = (rgb << 8) | (((v & mask) >> shiftOf(mask)) & 0xFF);
            screen.rgb[size_t(y) * width + x] = rgb;
        }
    }
    return true;
}

struct Opaque {
    int x, y;
    uint32_t rgb;
};

bool near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > kTolerance || d < -kTolerance) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: screen_shows SCREEN.xwd PICTURE.png\n");
        return 2;
    }
    Screen screen;
    if (!readXwd(argv[1], screen)) {
        std::fprintf(stderr, "%s: not a screen dump of 24 or 32 bits a pixel\n", argv[1]);
        return 2;
    }
    cairo_surface_t* picture = cairo_image_surface_create_from_png(argv[2]);
    if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: not a PNG\n", argv[2]);
        return 2;
    }
    int width = cairo_image_surface_get_width(picture), height = cairo_image_surface_get_height(picture);
    int stride = cairo_image_surface_get_stride(picture);
    const unsigned char* data = cairo_image_surface_get_data(picture);
    std::vector<Opaque> opaque;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t v = *reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride) + size_t(x) * 4);
            if ((v >> 24) == 0xFF) opaque.push_back({x, y, v & 0xFFFFFF});
        }
    cairo_surface_destroy(picture);
    if (opaque.empty()) {
        std::fprintf(stderr, "%s: no opaque pixel to look for\n", argv[2]);
        return 2;
    }
    // A placement is first tried on a few pixels spread over the picture,
    // then on all of them, given up once more pixels missed than may.
    const size_t allowed = opaque.size() - size_t(double(opaque.size()) * kShare);
    std::vector<Opaque> sample;
    for (size_t i = 0; i < opaque.size(); i += std::max<size_t>(1, opaque.size() / 64)) sample.push_back(opaque[i]);
    auto at = [&](int left, int top, const Opaque& p) {
        return screen.rgb[size_t(top + p.y) * size_t(screen.width) + size_t(left + p.x)];
    };
    size_t best = 0;
    int bestX = -1, bestY = -1;
    for (int top = 0; top + height <= screen.height; ++top) {
        for (int left = 0; left + width <= screen.width; ++left) {
            size_t sampleMissed = 0;
            for (const Opaque& p : sample)
                if (!near(at(left, top, p), p.rgb) && ++sampleMissed > sample.size() / 10) break;
            if (sampleMissed > sample.size() / 10) continue;
            size_t missed = 0;
            for (const Opaque& p : opaque) {
                if (!near(at(left, top, p), p.rgb) && ++missed > allowed) break;
            }
            if (missed <= allowed && opaque.size() - missed > best) {
                best = opaque.size() - missed;
                bestX = left;
                bestY = top;
            }
        }
    }
    if (bestX < 0) {
        std::printf("the screen does not show the picture (%d x %d)\n", width, height);
        return 1;
    }
    std::printf("the screen shows the picture (%d x %d) at %d, %d: %.1f %% of its opaque pixels\n", width, height,
                bestX, bestY, 100.0 * double(best) / double(opaque.size()));
    return 0;
}
