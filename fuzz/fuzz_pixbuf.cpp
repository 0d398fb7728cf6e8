// SPDX-License-Identifier: MIT
// The gdk-pixbuf loader as a viewer and a thumbnailer drive it: arbitrary
// bytes through a GdkPixbufLoader, written in chunks of random sizes (1 byte
// to 64 KiB and more, as GIO and file managers hand them), at the natural
// size or at a size asked for. However the bytes are cut, the load must
// come to the same end as the bytes written at once: the same error or a
// picture of the same size and pixels, never a crash or an abort; a picture
// is as large as was asked, and a natural size fits the loader's limit.
//
// The first byte of the input chooses the size asked for (0: natural, as a
// viewer asks; else a thumbnail's side), the next four seed the chunk sizes;
// the rest is the file.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"

using cmxfuzz::fail;

namespace {

// The most pixels of a natural-size picture: the loader's limit.
constexpr double kNaturalPixels = 4096.0 * 4096.0;

struct Result {
    bool loaded = false;
    std::string error;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The size each load asks for; natural pictures larger than a viewer's
// window are cut down as a viewer does, so that the fuzzer spends its time
// on drawings rather than on pixels.
struct Asked {
    int side = 0;  // 0: natural
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    const Asked* asked = static_cast<const Asked*>(data);
    if (width <= 0 || height <= 0) fail("a size prepared that is no size", width, height);
    if (asked->side == 0 && double(width) * double(height) > kNaturalPixels)
        fail("a natural size beyond the limit", width, height);
    int side = asked->side > 0 ? asked->side : 256;
    if (asked->side == 0 && width <= side && height <= side) return;
    double scale = std::min(double(side) / width, double(side) / height);
    gdk_pixbuf_loader_set_size(loader, std::max(1, int(width * scale)), std::max(1, int(height * scale)));
}

uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

Result load(const uint8_t* data, size_t size, const Asked& asked, uint32_t seed) {
    Result result;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("cmx", nullptr);
    if (!loader) fail("no loader for cmx", 0, 0);
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), const_cast<Asked*>(&asked));
    GError* error = nullptr;
    bool written = true;
    uint32_t state = seed | 1;
    for (size_t at = 0; written && at < size;) {
        size_t chunk = size;
        if (seed != 0) {
            // Mostly small pieces, now and then a large one.
            uint32_t r = nextRandom(state);
            chunk = 1 + nextRandom(state) % (size_t(1) << (r % 18));
        }
        chunk = std::min(chunk, size - at);
        written = gdk_pixbuf_loader_write(loader, data + at, chunk, &error);
        at += chunk;
    }
    bool closed = written ? gdk_pixbuf_loader_close(loader, &error) : (gdk_pixbuf_loader_close(loader, nullptr), false);
    if (written && closed) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (!pixbuf) fail("a load that succeeded without a picture", 0, 0);
        result.loaded = true;
        result.width = gdk_pixbuf_get_width(pixbuf);
        result.height = gdk_pixbuf_get_height(pixbuf);
        int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
        for (int y = 0; y < result.height; ++y)
            result.pixels.insert(result.pixels.end(), pixels + size_t(y) * size_t(stride),
                                 pixels + size_t(y) * size_t(stride) + size_t(result.width) * 4);
    } else if (!error) {
        fail("a load that failed without an error", written, closed);
    }
    if (error) {
        if (error->domain != GDK_PIXBUF_ERROR) fail("an error of another domain", int(error->domain), error->code);
        result.error = error->message;
        g_error_free(error);
    }
    g_object_unref(loader);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The built loader, registered for this process alone, and a folder of
    // its own for the bytes of large files.
    char folder[] = "/tmp/fuzz_pixbuf-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    std::string cache = std::string(folder) + "/loaders.cache";
    FILE* out = std::fopen(cache.c_str(), "w");
    if (!out) std::abort();
    std::fprintf(out,
                 "\"%s\"\n\"cmx\" 6 \"gdk-pixbuf\" \"CMX vector drawing\" \"\"\n\"image/x-cmx\" \"\"\n\"cmx\" \"\"\n"
                 "\"RIFFxxxxCMX1\" \"    xxxx    \" 100\n\n",
                 CMX_PIXBUF_LOADER);
    std::fclose(out);
    // The folder goes with the process (the loader's own files in it have
    // no names).
    static std::string made[2] = {cache, folder};
    std::atexit([] {
        std::remove(made[0].c_str());
        rmdir(made[1].c_str());
    });
    setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
    setenv("TMPDIR", folder, 1);
    // GLib's types and the loader's module are made once, before the first
    // input, so that what lives as long as the process is no leak of one.
    static const uint8_t nothing[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'C', 'M', 'X', '1'};
    (void)load(nothing, sizeof nothing, Asked{}, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    Asked asked;
    asked.side = data[0] % 4 == 0 ? 0 : 1 + data[0] % 200;
    uint32_t seed = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    const uint8_t* file = data + 5;
    size_t bytes = size - 5;
    Result whole = load(file, bytes, asked, 0);
    Result pieces = load(file, bytes, asked, seed == 0 ? 1 : seed);
    if (whole.loaded != pieces.loaded)
        fail("a load that depends on how the bytes were cut", whole.loaded, pieces.loaded);
    if (whole.error != pieces.error) {
        std::fprintf(stderr, "cmxfuzz: whole: %s\ncmxfuzz: pieces: %s\n", whole.error.c_str(), pieces.error.c_str());
        fail("an error that depends on how the bytes were cut", 0, 0);
    }
    if (whole.width != pieces.width || whole.height != pieces.height || whole.pixels != pieces.pixels)
        fail("pixels that depend on how the bytes were cut", whole.width, pieces.width);
    if (whole.loaded && asked.side > 0 && std::max(whole.width, whole.height) != asked.side &&
        std::max(whole.width, whole.height) > asked.side)
        fail("a picture larger than asked", whole.width, whole.height);
    return 0;
}
