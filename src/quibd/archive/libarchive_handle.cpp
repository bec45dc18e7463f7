#include "quibd/archive/libarchive_handle.hpp"

namespace quib::quibd::archive {

std::string archiveMessage(struct archive* a) {
    const char* text = archive_error_string(a);
    std::string message = text != nullptr ? text : "";
    // Some of its messages end in a newline.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? std::string("unknown error") : message;
}

} // namespace quib::quibd::archive
