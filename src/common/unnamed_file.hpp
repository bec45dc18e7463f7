#pragma once
// A file of its own, already removed from its directory (O_TMPFILE): nothing
// is left behind however the process ends, and its space is given back when
// its descriptor closes.

#include "common/error.hpp"
#include "common/io.hpp"

namespace quib {

// In the temporary directory ($TMPDIR, else /tmp), readable and writable.
result<fileDescriptor> unnamedFile();

} // namespace quib
