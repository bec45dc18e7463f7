// The listing's preview, time column and terminal escaping, from any body and time.

#include "common/text.hpp"
#include "quib/list.hpp"

#include <cstdint>
#include <cstring>

// Runs preview and escapeControls on the whole input, then reuses its first 16 bytes as two times
// for stamp, trapping on a result of the wrong size or with a raw control character.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string shown = quib::preview(body);
    if (shown.size() > 107) __builtin_trap();

    // Escaped text holds no control character that could reach the terminal.
    const std::string safe = quib::escapeControls(body);
    for (std::size_t i = 0; i < safe.size(); ++i) {
        const auto byte = static_cast<unsigned char>(safe[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) __builtin_trap();
        // In UTF-8, C2 followed by 80 to 9F encodes the control characters U+0080 to U+009F, which
        // a test of single bytes misses.
        if (byte == 0xC2 && i + 1 < safe.size() &&
            static_cast<unsigned char>(safe[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(safe[i + 1]) <= 0x9F)
            __builtin_trap();
    }

    if (size >= 16) {
        quib::timestamp t;
        t.isSet = true;
        std::int64_t seconds = 0, now = 0;
        std::memcpy(&seconds, data, 8);
        std::memcpy(&now, data + 8, 8);
        // The remainder keeps its sign, so times before 1970 are tried too, and the offset stays
        // under a day either way.
        t.unixSeconds = seconds % 253'402'300'800;
        t.offsetSeconds = static_cast<std::int32_t>(seconds % 86400);
        if (quib::stamp(t, static_cast<std::time_t>(now % 253'402'300'800)).size() != 9)
            __builtin_trap();
    }
    return 0;
}
