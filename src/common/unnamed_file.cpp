/*
 * Opens a directory with O_TMPFILE, which yields a new nameless file inside it.
 */
#include "common/unnamed_file.hpp"

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>

namespace quib {

result<fileDescriptor> unnamedFile() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    // A $TMPDIR that names no directory makes the lookup fail; /tmp then stands in.
    const std::string where = ec ? std::string("/tmp") : dir.string();
    fileDescriptor file(::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.value < 0) return platformError("create a temporary file in", where);
    return file;
}

} // namespace quib
