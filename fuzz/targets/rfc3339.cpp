// RFC 3339 times: parsing any text, and reading back what the service writes.

#include "common/note_json.hpp"
#include "quib/wire.hpp"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = quib::parseRFC3339(text)) {
        if (!parsed->isSet || parsed->nanos < 0 || parsed->nanos > 999'999'999) __builtin_trap();
        if (parsed->offsetSeconds <= -86400 || parsed->offsetSeconds >= 86400) __builtin_trap();
    }
    // Any instant the service writes reads back as the same instant.
    if (size >= 8) {
        std::int64_t micros = 0;
        std::memcpy(&micros, data, 8);
        micros %= 253'402'300'800'000'000; // within the four-digit years
        const std::string written = quib::formatTimestamp(micros);
        auto read = quib::parseRFC3339(written);
        if (!read) __builtin_trap();
        const std::int64_t back = read->unixSeconds * 1'000'000 + read->nanos / 1000;
        if (micros >= -62'167'219'200'000'000 && back != micros) __builtin_trap();
    }
    return 0;
}
