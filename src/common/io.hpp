#pragma once
// Files, descriptors, child processes and the standard streams, with errors
// worded the same way everywhere: "<operation> <path>: <system's reason>".

#include "common/error.hpp"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quib {

// Writes text to a standard stream. Failures are ignored: a command's outcome
// never depends on whether its output could be written.
void writeTo(std::FILE* stream, std::string_view text);
// The same, as a line.
void writeLine(std::FILE* stream, std::string_view text);

// Text from the network as it may be written to the stream: with its control
// characters escaped (escapeControls) when the stream is a terminal, so that
// a service cannot drive the user's terminal; unchanged otherwise.
std::string terminalSafe(std::FILE* stream, std::string_view text);

// An open file descriptor, closed on every way out.
struct fileDescriptor {
    int value = -1;
    explicit fileDescriptor(int v) : value(v) {}
    fileDescriptor(fileDescriptor&& other) noexcept : value(std::exchange(other.value, -1)) {}
    fileDescriptor& operator=(fileDescriptor&&) = delete;
    fileDescriptor(const fileDescriptor&) = delete;
    fileDescriptor& operator=(const fileDescriptor&) = delete;
    ~fileDescriptor();
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(value, -1); }
};

// The failed operation, the path and the words for errno.
std::unexpected<error> platformError(std::string_view operation, std::string_view path);

result<std::string> readWholeFile(const std::string& path);

// The directory part of a path: "." when it has none, "/" for a file at the root.
std::string directoryOf(const std::string& path);

// Creates the directory and any missing parents with mode 0700; existing ones
// are left as they are.
status makeDirectories(const std::string& dir);
status writeAll(int fd, std::string_view bytes, const std::string& path);

// Starts a program: a name without a slash is looked up on PATH. The child
// gets only the standard streams (on the null device when asked), and the
// listed signals back at their default dispositions, since ignored ones would
// survive exec. On failure the error is the system's words alone.
result<pid_t> startProgram(const std::vector<std::string>& argv, bool streamsOnNullDevice,
                           std::span<const int> defaultSignals);

} // namespace quib
