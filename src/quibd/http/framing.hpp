#pragma once
// Whether a request's bytes frame one request, and one only.

#include "quibd/http/asio_names.hpp"

#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <string_view>

namespace quib::quibd::http {

// A head that two readers could frame differently (so that a body could hide
// a second request from a proxy in front), or one that is not HTTP/1.1 as
// written, is refused before anything of it is acted on; the connection then
// closes. The status, or 0 for a sound head. The parser has already refused
// what no reader could frame (a NUL, CR, LF or other control byte in the
// path or a header, conflicting lengths); this checks every header line,
// duplicates included, for the rest.
int framingFault(const beastHTTP::request_header<>& head);

// Whether a head continues a header line on the next one (obs-fold: a line
// that starts with a space or a tab). Readers unfold such lines differently,
// so a head holding one is refused. `bytes` is what has arrived of the head
// so far (a blank line ends the look); `from` is where the previous look
// stopped, so that a head arriving byte by byte is looked at once.
bool foldedHeader(std::string_view bytes, std::size_t& from);

// The parser's verdict on bytes that are not a well-formed request.
bool malformed(const error_code& ec);

} // namespace quib::quibd::http
