// The Authorization header: the bearer token and its shape.

#include "quibd/auth/credentials.hpp"

#include <cstdint>

// Traps when a token taken from the input breaks one of the rules below; input that yields no
// token passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    if (auto token = quib::quibd::auth::bearerToken(header)) {
        if (token->empty() || token->front() == ' ' || token->back() == ' ') __builtin_trap();
        // The token must be a view into the header itself, hence pointers are compared.
        if (token->data() < header.data() || token->data() + token->size() > header.data() + size)
            __builtin_trap();
        if (quib::quibd::auth::wellFormedToken(*token) && token->size() != 48) __builtin_trap();
    }
    return 0;
}
