#pragma once
// The browser page at /tokens: how to get a token for this service.

#include "server/http.hpp"

#include <string_view>

namespace quib::server {

httpResponse tokensPage(std::string_view publicURL);

// Escapes text for HTML element content and attribute values.
std::string escapeHTML(std::string_view text);

} // namespace quib::server
