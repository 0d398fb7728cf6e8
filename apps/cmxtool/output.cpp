// Formats, and writing the finished page where the user asked.
#include "apps/cmxtool/output.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "apps/cmxtool/drawing.h"

namespace cmxtool {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Standard output as a cmxdraw write callback; keeps the reason of a failed write.
struct StandardOutput {
    int error = 0;
};

int writeToStandardOutput(void* closure, const void* data, size_t size) {
    auto* out = static_cast<StandardOutput*>(closure);
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(STDOUT_FILENO, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            out->error = errno;
            return 1;
        }
        done += size_t(n);
    }
    return 0;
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
    case CMXDRAW_PNG: return "png";
    case CMXDRAW_SVG: return "svg";
    case CMXDRAW_PDF: return "pdf";
    }
    return "png";
}

Problem writePicture(cmxdraw_handle* handle, const cmxdraw_options& options, cmxdraw_format format,
                     const std::string& output, const std::string& file) {
    if (output != "-") {
        int status = cmxdraw_write_file(handle, &options, format, output.c_str());
        if (status == CMXDRAW_OK) return {};
        return problemOf(status, file, cmxdraw_get_error_message(handle));
    }
    std::fflush(stdout);
    StandardOutput out;
    int status = cmxdraw_write(handle, &options, format, writeToStandardOutput, &out);
    if (status == CMXDRAW_OK) return {};
    if (status == CMXDRAW_EWRITE && out.error)
        return Problem::ofMessage(std::string("cannot write to standard output: ") + std::strerror(out.error));
    return problemOf(status, file, cmxdraw_get_error_message(handle));
}

}  // namespace cmxtool
