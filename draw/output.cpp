// Writing finished bytes to a file, complete or not at all.
#include "draw/picture.h"
#include "hostlib/output_file.h"

namespace cmxdraw {

bool writeOutput(const std::string& path, const std::string& bytes, std::string& error) {
    return hostlib::writeOutputFile(path, bytes, error);
}

}  // namespace cmxdraw
