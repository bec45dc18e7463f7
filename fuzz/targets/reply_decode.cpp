// quib's decoding of the service's replies: a note, a note list, a whoami
// reply and an error reply, from any bytes.

#include "quib/wire.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    quib::note one;
    (void)quib::decodeJSON(json, one);
    std::vector<quib::note> many;
    const bool copied = static_cast<bool>(quib::decodeJSON(json, many));
    for (const quib::note& n : many)
        if (n.UpdatedAt.isSet && (n.UpdatedAt.nanos < 0 || n.UpdatedAt.nanos > 999'999'999))
            __builtin_trap();
    quib::whoamiReply who;
    (void)quib::decodeJSON(json, who);
    quib::errorReply error;
    (void)quib::decodeJSON(json, error);
    // In place, as the client decodes large replies: the text with zeroed room behind it.
    std::string padded(json);
    padded.append(quib::decodePadding, '\0');
    std::vector<quib::note> inPlace;
    const bool placed = static_cast<bool>(
        quib::decodeJSON(std::string_view(padded).substr(0, size), inPlace, quib::decodePadding));
    if (copied != placed) __builtin_trap(); // where the text lies must not matter

    // The listing's view of the list says what the copied notes say.
    quib::noteListView view;
    const bool viewed = static_cast<bool>(
        quib::decodeJSON(std::string_view(padded).substr(0, size), view, quib::decodePadding));
    if (viewed != copied) __builtin_trap();
    if (viewed) {
        if (view.notes.size() != many.size()) __builtin_trap();
        for (std::size_t i = 0; i < many.size(); ++i) {
            if (view.text(view.notes[i].ID) != many[i].ID) __builtin_trap();
            if (view.text(view.notes[i].Body) != many[i].Body) __builtin_trap();
            const quib::timestamp& updated = many[i].UpdatedAt;
            if (!(view.notes[i].UpdatedAt.whole() ==
                  quib::timestamp{updated.isSet, updated.unixSeconds, 0, updated.offsetSeconds}))
                __builtin_trap();
        }
    }
    return 0;
}
