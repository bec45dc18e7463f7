/*
 * Finds a kept header by name; the view returned points into the request and must not outlive it.
 */
#include "quibd/http/message.hpp"

#include <strings.h>

namespace quib::quibd::http {

std::string_view headerValue(const httpRequest& request, std::string_view name) {
    for (const auto& [kept, value] : request.headers)
        if (kept.size() == name.size() && ::strncasecmp(kept.data(), name.data(), name.size()) == 0)
            return value;
    return {};
}

} // namespace quib::quibd::http
