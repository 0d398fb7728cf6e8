// SPDX-License-Identifier: MIT
#include "support/png_bytes.h"

#include <cstring>

namespace cmxtest {

// Decodes a PNG held in a string by feeding Cairo's stream reader from a moving position. The
// reader can live on the stack because Cairo finishes reading before it returns.
cairo_surface_t* surfaceFromPng(const std::string& bytes) {
    struct Reader {
        const std::string* bytes;
        size_t at;
    } reader{&bytes, 0};
    return cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            // A short read is an error, never a partial copy.
            if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
}

}  // namespace cmxtest
