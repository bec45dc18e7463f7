// What browsers send: form bodies and Cookie headers.

#include "common/text.hpp"
#include "quibd/auth/session.hpp"
#include "quibd/pages/form.hpp"

#include <cstdint>

// Reads the same bytes twice, as a form body and as a Cookie header, and traps on a bad result;
// input that a parser refuses passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto fields = quib::quibd::pages::parseForm(text)) {
        for (const auto& [name, value] : *fields)
            if (!quib::validUTF8(name) || !quib::validUTF8(value)) __builtin_trap();
        (void)quib::quibd::pages::formValue(*fields, "csrf");
    }
    if (auto value = quib::quibd::auth::cookieValue(text, "quib_session")) {
        // A semicolon ends a cookie, so a value holding one would have run into the next.
        if (value->find(';') != std::string_view::npos) __builtin_trap();
    }
    return 0;
}
