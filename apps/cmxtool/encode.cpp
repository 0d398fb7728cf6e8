// SPDX-License-Identifier: MIT
// WebP and JPEG from the pixels cmxdraw paints for a PNG.
#include "apps/cmxtool/encode.h"

#include <webp/encode.h>

#include <csetjmp>
#include <memory>
#include <string>
#include <cstdio>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace cmxtool {

namespace {

// Takes the place of kDefaultQuality in encodeJpeg. As it reaches kFullColourQuality, a JPEG made
// without a chosen quality keeps full colour resolution too; a value below that would halve the
// colour.
constexpr int kDefaultJpegQuality = 90;
// From this quality on, JPEG keeps the colour at full resolution: the sharp
// coloured edges of drawings blur when it is halved.
constexpr int kFullColourQuality = 90;
// The sink gets JPEG bytes in pieces of exactly this size, and a last one of what is left.
constexpr size_t kJpegBuffer = 64 * 1024;

// Where encoded bytes go, and whether they could.
struct Sink {
    // Answers 0 when it took the bytes; anything else counts as a failed write.
    cmxdraw_write_fn write;
    void* closure;
    // Never goes back to false: the encoders keep running after a failed write, and their callers
    // learn of it only here.
    bool failed = false;

    // After the first failure nothing more is written, so the output holds no bytes from beyond a
    // gap. Empty pieces are dropped, which lets jpegEnd call this without checking that anything
    // is left.
    void put(const void* data, size_t size) {
        if (!failed && size > 0 && write(closure, data, size) != 0) failed = true;
    }
};

// Answers 1 even when the write failed, so libwebp takes the picture as delivered; encodeWebp has
// to look at the sink to know better.
int webpPut(const uint8_t* data, size_t size, const WebPPicture* picture) {
    static_cast<Sink*>(picture->custom_ptr)->put(data, size);
    return 1;
}

// Answers the cmxdraw status of the encoding; the encoder's own failure in
// `why`.
int encodeWebp(const std::vector<uint8_t>& pixels, int width, int height, int quality, Sink& sink, std::string& why) {
    WebPConfig config;
    WebPPicture picture;
    // Both calls answer 0 when the library's ABI does not match the headers. Nothing is allocated
    // yet, so this return needs no WebPPictureFree.
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
        why = "the WebP library is not the version cmxtool was built with";
        return CMXDRAW_EINTERNAL;
    }
    config.lossless = quality == kDefaultQuality ? 1 : 0;
    // In lossless mode libwebp reads this field as effort, not as loss, so the value
    // WebPConfigInit set stays there.
    if (quality != kDefaultQuality) config.quality = float(quality);
    picture.use_argb = 1;  // what lossless needs, and alpha at full resolution
    picture.width = width;
    picture.height = height;
    picture.writer = webpPut;
    picture.custom_ptr = &sink;
    // The import copies the pixels into the picture's own memory, with rows 4 * width bytes apart;
    // the encoder runs only when that copy succeeded. webpPut is called from inside WebPEncode.
    bool done = WebPPictureImportRGBA(&picture, pixels.data(), 4 * width) && WebPEncode(&config, &picture);
    WebPEncodingError error = picture.error_code;
    // Freed before any of the exits below, as the throw among them would otherwise leak the
    // picture.
    WebPPictureFree(&picture);
    // Comes before the test of done, because webpPut hides failed writes from the encoder and done
    // can be true with bytes lost.
    if (sink.failed) return CMXDRAW_EWRITE;
    if (done) return CMXDRAW_OK;
    if (error == VP8_ENC_ERROR_OUT_OF_MEMORY || error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY) throw std::bad_alloc();
    why = "the WebP encoder failed (error " + std::to_string(int(error)) + ")";
    return CMXDRAW_EINTERNAL;
}

// libjpeg's error manager, which returns to the encoding function instead of
// leaving the program.
struct JpegError {
    // Has to stay the first member: libjpeg knows only this part, and jpegFailed casts its address
    // back to the whole JpegError.
    jpeg_error_mgr manager;
    // Set by compressJpeg and valid only while that call is running.
    std::jmp_buf back;
    int code = 0;
    char message[JMSG_LENGTH_MAX] = "";
};

// Called by libjpeg on a fatal error, and must not return, or libjpeg would go on in a broken
// state. Code and message are copied before the jump because formatting the message needs the
// compressor, which compressJpeg destroys after it.
void jpegFailed(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    error->code = error->manager.msg_code;
    error->manager.format_message(info, error->message);
    std::longjmp(error->back, 1);
}

// The manager comes first for the same reason as in JpegError: the callbacks cast info->dest back
// to this type.
struct JpegDestination {
    jpeg_destination_mgr manager;
    Sink* sink;
    JOCTET buffer[kJpegBuffer];
};

// Run by jpeg_start_compress before the first byte, and again by jpegFull to make the whole buffer
// free.
void jpegStart(j_compress_ptr info) {
    auto* to = reinterpret_cast<JpegDestination*>(info->dest);
    to->manager.next_output_byte = to->buffer;
    to->manager.free_in_buffer = kJpegBuffer;
}

// Writes the whole buffer without looking at free_in_buffer, which libjpeg does not keep up to
// date when it calls this. TRUE says the buffer was emptied; FALSE would suspend the compression,
// and the scanline loop does not handle that.
boolean jpegFull(j_compress_ptr info) {
    auto* to = reinterpret_cast<JpegDestination*>(info->dest);
    to->sink->put(to->buffer, kJpegBuffer);
    jpegStart(info);
    return TRUE;
}

// Run by jpeg_finish_compress, for the bytes since the last full buffer: with 65000 of 65536 bytes
// still free, 536 are written. After an error it is not called, so that tail is never written.
void jpegEnd(j_compress_ptr info) {
    auto* to = reinterpret_cast<JpegDestination*>(info->dest);
    to->sink->put(to->buffer, kJpegBuffer - to->manager.free_in_buffer);
}

// The compression itself: only plain data lives here, as libjpeg's errors
// come back by longjmp. Answers false with the error filled in.
bool compressJpeg(const uint8_t* pixels, int width, int height, int quality, double dpi, JpegDestination& to,
                  JpegError& error) {
    jpeg_compress_struct info;
    // Set before jpeg_create_compress, which can already fail. jpeg_std_error fills in every
    // handler, so error_exit has to be replaced after it, not before.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFailed;
    // Answers 0 when first reached; a failure in any libjpeg call below comes back here with 1,
    // and destroying the compressor then frees all that libjpeg allocated for it.
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // Follows the create call, which clears the struct except for its error manager.
    info.dest = &to.manager;
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;  // the alpha byte is opaque and ignored
    // Chooses the JPEG's colour space and components from in_color_space, so that must be set by
    // now; the quality and sampling settings must come after, or this would overwrite them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // The defaults sample brightness at 2 x 2 and colour at 1 x 1, which halves the colour each
    // way; equal factors of 1 leave every component at full size.
    if (quality >= kFullColourQuality)
        for (int c = 0; c < info.num_components; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    info.density_unit = 1;  // dots per inch
    info.X_density = info.Y_density = UINT16(dpi + 0.5);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines moves next_scanline on, so the loop keeps no counter. At width 100, row
    // 3 starts at byte 3 * 4 * 100 = 1200; the size_t casts keep that product from overflowing int
    // in large pictures.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(info.next_scanline) * 4 * size_t(width));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

int encodeJpeg(const std::vector<uint8_t>& pixels, int width, int height, int quality, double dpi, Sink& sink,
               std::string& why) {
    // On the heap because it contains the whole 64 KiB buffer.
    auto to = std::make_unique<JpegDestination>();
    to->manager.init_destination = jpegStart;
    to->manager.empty_output_buffer = jpegFull;
    to->manager.term_destination = jpegEnd;
    to->sink = &sink;
    JpegError error;
    bool done = compressJpeg(pixels.data(), width, height, quality == kDefaultQuality ? kDefaultJpegQuality : quality,
                             dpi, *to, error);
    // Asked first, as in encodeWebp: jpegFull reports success to libjpeg even when the sink
    // refused the bytes.
    if (sink.failed) return CMXDRAW_EWRITE;
    if (done) return CMXDRAW_OK;
    // Thrown here and not in the error handler, so that no C++ exception has to pass through
    // libjpeg's C frames.
    if (error.code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
    why = std::string("the JPEG encoder failed: ") + error.message;
    return CMXDRAW_EINTERNAL;
}

}  // namespace

// Each channel is mixed as c * alpha + 255 * (255 - alpha), divided by 255, with 127 added to
// round to nearest. 0x80FF0000 gives 0xFFFF7F7F: red stays 255, while green and blue become (255 *
// 127 + 127) / 255 = 127. Alpha 0 gives white whatever the colour, and alpha 255 changes nothing.
uint32_t opaqueOverWhite(uint32_t argb) {
    uint32_t alpha = argb >> 24;
    uint32_t opaque = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t c = (argb >> shift) & 0xFF;
        opaque |= ((c * alpha + 255 * (255 - alpha) + 127) / 255) << shift;
    }
    return opaque;
}

int encodePicture(cmxdraw_handle* handle, const cmxdraw_options& options, Format format, int quality,
                  cmxdraw_write_fn write, void* closure, std::string& why) {
    // A copy, so the JPEG background below does not reach the caller's options.
    cmxdraw_options drawn = options;
    if (format == Format::Jpeg) drawn.background = opaqueOverWhite(drawn.background);
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    int status = cmxdraw_get_picture_size(handle, &drawn, &size);
    if (status != CMXDRAW_OK) return status;
    // Tested before the pixels are allocated and painted, so a refusal costs neither. A side of
    // 16383 passes and 16384 is refused.
    if (format == Format::Webp && (size.width > kWebpMaxSide || size.height > kWebpMaxSide)) {
        why = "a WebP picture is at most " + std::to_string(kWebpMaxSide) + " pixels a side, and this one would be " +
              std::to_string(size.width) + " x " + std::to_string(size.height) + " (-w and -h make it smaller)";
        return CMXDRAW_ESIZE;
    }
    // The picture is held whole: both encoders want every row at hand.
    std::vector<uint8_t> pixels(4 * size_t(size.width) * size_t(size.height));
    // Rows are packed with no padding, which both encoders count on when they step 4 * width bytes
    // from row to row.
    status = cmxdraw_render_pixels(handle, &drawn, pixels.data(), 4 * size_t(size.width), pixels.size(),
                                   CMXDRAW_RGBA8);
    if (status != CMXDRAW_OK) return status;
    Sink sink{write, closure};
    if (format == Format::Webp) return encodeWebp(pixels, size.width, size.height, quality, sink, why);
    // The dpi goes only into the JPEG's density fields; the picture's size in pixels is settled by
    // now.
    return encodeJpeg(pixels, size.width, size.height, quality, drawn.dpi, sink, why);
}

}  // namespace cmxtool
