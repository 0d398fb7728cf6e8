// Writing finished bytes to a file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "draw/picture.h"

namespace cmxdraw {

bool writeOutput(const std::string& path, const std::string& bytes, std::string& error) {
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

}  // namespace cmxdraw
