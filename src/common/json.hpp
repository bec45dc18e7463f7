#pragma once
// Writing JSON text. Reading it is simdjson's job; writing the few shapes the
// programs send needs only string escaping.

#include <string>
#include <string_view>

namespace quib {

// Appends the text as a JSON string literal, quotes included: '"' and '\\'
// escaped, control characters as \n, \r, \t or \u00XX, everything else as it
// is. Bytes that are not valid UTF-8 become U+FFFD, so the result is always
// valid JSON.
void appendJSONString(std::string& out, std::string_view text);

} // namespace quib
