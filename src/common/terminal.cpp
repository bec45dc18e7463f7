#include "common/terminal.hpp"

#include "common/io.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace quib {
namespace {

// Saved for the signal handler below, which must put the terminal back
// before the process dies of the signal.
struct termios savedTerminal {};
volatile sig_atomic_t terminalSaved = 0;

void restoreTerminalAndDie(int signalNumber) {
    if (terminalSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signalNumber, &fallback, nullptr);
    // Delivered with the default action once this handler returns.
    (void)::raise(signalNumber);
}

constexpr std::array<int, 4> interruptions{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Turns off echo on the terminal behind standard input for its lifetime, so a
// pasted secret is not shown. The terminal is restored on every way out: when
// this goes out of scope, and on a signal that would end the process.
struct echoOff {
    std::array<struct sigaction, interruptions.size()> previous{};
    std::array<bool, interruptions.size()> replaced{};

    echoOff() {
        struct termios current {};
        if (::tcgetattr(STDIN_FILENO, &current) != 0) return;
        savedTerminal = current;
        terminalSaved = 1;

        struct sigaction handler {};
        handler.sa_handler = restoreTerminalAndDie;
        ::sigemptyset(&handler.sa_mask);
        for (std::size_t i = 0; i < interruptions.size(); ++i) {
            // A signal the user chose to ignore stays ignored.
            if (::sigaction(interruptions[i], nullptr, &previous[i]) != 0 ||
                previous[i].sa_handler == SIG_IGN)
                continue;
            replaced[i] = ::sigaction(interruptions[i], &handler, nullptr) == 0;
        }

        struct termios quiet = current;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    echoOff(const echoOff&) = delete;
    echoOff& operator=(const echoOff&) = delete;
    ~echoOff() {
        if (!terminalSaved) return;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalSaved = 0;
        for (std::size_t i = 0; i < interruptions.size(); ++i)
            if (replaced[i]) ::sigaction(interruptions[i], &previous[i], nullptr);
    }
};

} // namespace

std::string readLine(int fd) {
    std::string line;
    char byte = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &byte, 1);
        if (got == 1) {
            line += byte;
            if (byte == '\n') return line;
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return line;
        }
    }
}

std::string readSecretLine(std::string_view prompt) {
    if (!::isatty(STDIN_FILENO)) {
        writeTo(stderr, prompt);
        return readLine(STDIN_FILENO);
    }
    std::string line;
    {
        const echoOff hidden;
        writeTo(stderr, prompt);
        line = readLine(STDIN_FILENO);
    }
    // The newline the user typed was not echoed.
    writeTo(stderr, "\n");
    return line;
}

} // namespace quib
