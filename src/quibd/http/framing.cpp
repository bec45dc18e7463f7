/*
 * Checks how a request head delimits its request and sorts parser errors. framingFault() needs a
 * parsed head, while foldedHeader() works on raw bytes as they arrive and carries its position
 * between calls in `from`. No state is kept here.
 */
#include "quibd/http/framing.hpp"

#include <boost/beast/core/string.hpp>
#include <string_view>

namespace quib::quibd::http {

int framingFault(const beastHTTP::request_header<>& head) {
    int contentLengths = 0;
    bool listedLength = false;
    bool transferEncoding = false;
    bool chunked = false;
    bool host = false;
    for (const auto& field : head) {
        const std::string_view name = field.name_string();
        const std::string_view value = field.value();
        // An empty value needs its own test, as a search for a non-digit finds nothing in it.
        if (beast::iequals(name, "Content-Length")) {
            ++contentLengths;
            // Only digits: a list ("5, 5") is not read alike by every proxy.
            listedLength = listedLength || value.empty() ||
                           value.find_first_not_of("0123456789") != std::string_view::npos;
        }
        if (beast::iequals(name, "Host")) host = true;
        if (beast::iequals(name, "Transfer-Encoding")) {
            // A second Transfer-Encoding line clears this even if both say chunked, and so ends in
            // 501, as "gzip, chunked" does.
            chunked = !transferEncoding && beast::iequals(value, "chunked");
            transferEncoding = true;
        }
    }
    // Tested before the 501 below, so a length beside any transfer encoding gives 400. Version 11
    // is HTTP/1.1; a 1.0 head may lack Host.
    if (contentLengths > 1 || listedLength || (contentLengths > 0 && transferEncoding) ||
        (head.version() == 11 && !host))
        return 400;
    if (transferEncoding && !chunked) return 501;
    return 0;
}

bool foldedHeader(std::string_view bytes, std::size_t& from) {
    for (std::size_t at = from; at + 1 < bytes.size(); ++at) {
        if (bytes[at] != '\r' || bytes[at + 1] != '\n') continue;
        if (at + 2 == bytes.size()) { // what follows the line end has yet to come
            from = at;
            return false;
        }
        const char next = bytes[at + 2];
        if (next == ' ' || next == '\t') return true;
        if (next == '\r') { // the blank line: the head ends here
            from = bytes.size();
            return false;
        }
    }
    // The last byte is looked at again, as it may be a CR whose LF has yet to come: after 5 bytes
    // ending in CR, the next look starts at 4.
    from = bytes.empty() ? 0 : bytes.size() - 1;
    return false;
}

bool malformed(const error_code& ec) {
    // Error values repeat across categories, so the cast below means something only within Beast's
    // HTTP category; bad_target merely serves to obtain it.
    if (ec.category() != beastHTTP::make_error_code(beastHTTP::error::bad_target).category())
        return false;
    const auto code = static_cast<beastHTTP::error>(ec.value());
    return code != beastHTTP::error::end_of_stream && code != beastHTTP::error::partial_message &&
           code != beastHTTP::error::need_more && code != beastHTTP::error::header_limit &&
           code != beastHTTP::error::body_limit && code != beastHTTP::error::buffer_overflow;
}

} // namespace quib::quibd::http
