// SPDX-License-Identifier: MIT
// Formats, and writing the finished page where the user asked.
#include "apps/cmxtool/output.h"

#include <cctype>
#include <filesystem>
#include <functional>

#include "apps/cmxtool/drawing.h"
#include "apps/cmxtool/encode.h"
#include "hostlib/output_file.h"

namespace cmxtool {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Where cmxdraw's bytes go: the output, opened at the first bytes (so that a
// page that fails leaves nothing) and committed when the page is whole.
struct Destination {
    const std::string* path;
    hostlib::OutputFile output;
    std::string error;
};

int writeToDestination(void* closure, const void* data, size_t size) {
    auto* to = static_cast<Destination*>(closure);
    if (!to->error.empty()) return 1;
    if (!to->output.isOpen() && !to->output.open(*to->path, to->error)) return 1;
    return to->output.write(data, size, to->error) ? 0 : 1;
}

}  // namespace

std::optional<Format> formatNamed(const std::string& name) {
    std::string n = lower(name);
    if (n == "png") return Format::Png;
    if (n == "svg") return Format::Svg;
    if (n == "pdf") return Format::Pdf;
    if (n == "webp") return Format::Webp;
    if (n == "jpeg" || n == "jpg" || n == "jpe") return Format::Jpeg;
    return std::nullopt;
}

std::optional<Format> formatOfPath(const std::string& path) {
    if (path == "-") return std::nullopt;
    std::string extension = std::filesystem::path(path).extension().string();
    if (extension.size() < 2) return std::nullopt;
    return formatNamed(extension.substr(1));
}

const char* extensionOf(Format format) {
    switch (format) {
        case Format::Png:
            return "png";
        case Format::Svg:
            return "svg";
        case Format::Pdf:
            return "pdf";
        case Format::Webp:
            return "webp";
        case Format::Jpeg:
            return "jpg";
    }
    return "png";
}

std::string nameOf(Format format) {
    if (format == Format::Webp) return "WebP";
    if (format == Format::Jpeg) return "JPEG";
    std::string name = extensionOf(format);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

bool isRaster(Format format) { return format == Format::Png || format == Format::Webp || format == Format::Jpeg; }

namespace {

// Writes what `write` (a cmxdraw call writing to a callback) gives. Written
// here rather than by cmxdraw's file calls, so that the temporary file is in
// this program's registry, which its signal handlers clear.
// `check`, when given, runs once the writing is over, before the file is
// kept, and is given its problem (result 1: none); the problem it answers is
// the outcome, and a file it finds fault with is not kept.
template <typename Write>
Problem writtenTo(cmxdraw_handle* handle, const std::string& output, const std::string& file, Write write,
                  const std::function<Problem(const Problem& written)>& check = {}) {
    (void)file;
    Destination to{&output, {}, {}};
    int status = write(writeToDestination, &to);
    Problem written;
    if (status != CMXDRAW_OK || (!to.output.isOpen() && !to.output.open(output, to.error)))
        written =
            to.error.empty() ? problemOf(status, cmxdraw_get_error_message(handle)) : Problem::ofMessage(to.error);
    if (check) written = check(written);
    if (!written.failed() && to.output.commit(to.error)) return {};
    to.output.discard();
    if (!written.failed()) written = Problem::ofMessage(to.error);
    return written;
}

}  // namespace

Problem writePicture(cmxdraw_handle* handle, const cmxdraw_options& options, Format format, int quality,
                     const std::string& output, const std::string& file) {
    if (format == Format::Webp || format == Format::Jpeg) {
        std::string why;
        Problem problem = writtenTo(handle, output, file, [&](cmxdraw_write_fn write, void* closure) {
            return encodePicture(handle, options, format, quality, write, closure, why);
        });
        if (!why.empty()) return Problem::ofMessage(why);
        return problem;
    }
    int kind = format == Format::Svg ? CMXDRAW_SVG : format == Format::Pdf ? CMXDRAW_PDF : CMXDRAW_PNG;
    return writtenTo(handle, output, file, [&](cmxdraw_write_fn write, void* closure) {
        return cmxdraw_write(handle, &options, kind, write, closure);
    });
}

Problem writePdfPages(cmxdraw_handle* handle, const std::vector<int>& pages, const cmxdraw_options& options,
                      const std::string& output, const std::string& file,
                      const std::function<Problem(const Problem& written)>& check) {
    return writtenTo(
        handle, output, file,
        [&](cmxdraw_write_fn write, void* closure) {
            return cmxdraw_write_pdf_pages(handle, pages.data(), pages.size(), &options, write, closure);
        },
        check);
}

std::string numberedOutput(const std::string& output, int page) {
    std::filesystem::path path(output);
    std::string name = path.stem().string() + "-" + std::to_string(page) + path.extension().string();
    return (path.parent_path() / name).string();
}

}  // namespace cmxtool
