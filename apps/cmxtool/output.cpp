// Formats and writing the finished bytes where the user asked.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "apps/cmxtool/output.h"

namespace cmxtool {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

std::optional<Format> formatNamed(const std::string& name) {
    std::string n = lower(name);
    if (n == "png") return Format::Png;
    if (n == "svg") return Format::Svg;
    if (n == "pdf") return Format::Pdf;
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
    case Format::Png: return "png";
    case Format::Svg: return "svg";
    case Format::Pdf: return "pdf";
    }
    return "png";
}

bool writeOutput(const std::string& path, const std::string& bytes, std::string& error) {
    if (path == "-") {
        std::fflush(stdout);
        if (!writeAll(STDOUT_FILENO, bytes)) {
            error = std::string("cannot write to standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int why = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(why);
        std::remove(path.c_str());
    }
    return ok;
}

}  // namespace cmxtool
