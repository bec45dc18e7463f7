#pragma once
// Reading from the terminal: lines, and secrets typed without echo.

#include <string>
#include <string_view>

namespace quib {

// The bytes up to and including the first newline, or to the end of input.
// Read one byte at a time so that nothing after the line is consumed; the end
// of input and read errors only end the line.
std::string readLine(int fd);

// Prompts on standard error and reads one line from standard input (the
// newline included, as readLine does). When standard input is a terminal the
// line is not echoed, and the terminal is restored on every way out,
// including a signal that ends the process.
std::string readSecretLine(std::string_view prompt);

} // namespace quib
