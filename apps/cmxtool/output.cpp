// SPDX-License-Identifier: MIT
// Formats, and writing the finished page where the user asked.
#include "apps/cmxtool/output.h"

#include <cctype>
#include <filesystem>

#include "apps/cmxtool/drawing.h"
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

std::optional<cmxdraw_format> formatNamed(const std::string& name) {
    std::string n = lower(name);
    if (n == "png") return CMXDRAW_PNG;
    if (n == "svg") return CMXDRAW_SVG;
    if (n == "pdf") return CMXDRAW_PDF;
    return std::nullopt;
}

std::optional<cmxdraw_format> formatOfPath(const std::string& path) {
    if (path == "-") return std::nullopt;
    std::string extension = std::filesystem::path(path).extension().string();
    if (extension.size() < 2) return std::nullopt;
    return formatNamed(extension.substr(1));
}

const char* extensionOf(cmxdraw_format format) {
    switch (format) {
        case CMXDRAW_PNG:
            return "png";
        case CMXDRAW_SVG:
            return "svg";
        case CMXDRAW_PDF:
            return "pdf";
    }
    return "png";
}

namespace {

// Writes what `write` (a cmxdraw call writing to a callback) gives. Written
// here rather than by cmxdraw's file calls, so that the temporary file is in
// this program's registry, which its signal handlers clear.
template <typename Write>
Problem writtenTo(cmxdraw_handle* handle, const std::string& output, const std::string& file, Write write) {
    Destination to{&output, {}, {}};
    int status = write(writeToDestination, &to);
    if (status == CMXDRAW_OK && (to.output.isOpen() || to.output.open(output, to.error)) && to.output.commit(to.error))
        return {};
    to.output.discard();
    if (!to.error.empty()) return Problem::ofMessage(to.error);
    return problemOf(status, file, cmxdraw_get_error_message(handle));
}

}  // namespace

Problem writePicture(cmxdraw_handle* handle, const cmxdraw_options& options, cmxdraw_format format,
                     const std::string& output, const std::string& file) {
    return writtenTo(handle, output, file, [&](cmxdraw_write_fn write, void* closure) {
        return cmxdraw_write(handle, &options, format, write, closure);
    });
}

Problem writePdfPages(cmxdraw_handle* handle, const std::vector<cmxdraw_options>& pages, const std::string& output,
                      const std::string& file) {
    return writtenTo(handle, output, file, [&](cmxdraw_write_fn write, void* closure) {
        return cmxdraw_write_pdf_pages(handle, pages.data(), pages.size(), write, closure);
    });
}

std::string numberedOutput(const std::string& output, int page) {
    std::filesystem::path path(output);
    std::string name = path.stem().string() + "-" + std::to_string(page) + path.extension().string();
    return (path.parent_path() / name).string();
}

}  // namespace cmxtool
