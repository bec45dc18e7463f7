/*
 * Checks the texts given for serve's address, path and URL options and brings them into one form,
 * so that later code can join them without looking again. A parser returns either the normalized
 * value or an error that quotes what was given. Base paths and public URLs lose their trailing
 * slashes, so a path starting with '/' can follow directly. Two further functions build strings
 * from accepted values: the path of a TLS file and the URL of a listening address. Nothing here
 * keeps state or opens a file.
 */
#include "quibd/cli/serve_settings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quib::quibd::cli {

result<http::listenAddress> parseListen(std::string_view text) {
    auto bad = [&] {
        return fail("--listen takes HOST:PORT, such as 127.0.0.1:8787 or [::1]:8787, not " +
                    std::string(text));
    };
    std::string_view host, port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // For [::1]:8787 the bracket closes at 4, so the host is ::1 and the port starts at 6. A
        // bare [::1] ends at the bracket and is refused for want of a port.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return bad();
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return bad();
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // ::1:8787 would split into ::1 and 8787, but could as well be an address without a port.
        if (host.find(':') != std::string_view::npos) return bad(); // IPv6 needs brackets
    }
    unsigned number = 0;
    // from_chars() stops at the first character that is no digit, so 80x is caught by comparing
    // `end`. Signs and spaces fail as well. Port 0 passes, which asks the system for a free one.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
        number > 65535)
        return bad();
    // Writing the number back drops leading zeros: 08080 becomes 8080.
    return http::listenAddress{std::string(host), std::to_string(number)};
}

result<std::string> parseBasePath(std::string_view text) {
    auto bad = [&] {
        return fail("--base-path takes a path of letters, digits and - . _ ~ segments, such as "
                    "/quib, not " +
                    std::string(text));
    };
    if (!text.starts_with('/')) return bad();
    // /quib/ becomes /quib, and / becomes "", the form for serving at the root; the loop below
    // then has nothing to check.
    while (text.ends_with('/'))
        text.remove_suffix(1);
    for (std::size_t at = 0; at < text.size();) {
        // `at` stands on the slash before a segment. In /a/b the segments are found at 0 and 2; in
        // /a//b the one at 2 is empty, and the path is refused.
        const std::size_t next = std::min(text.find('/', at + 1), text.size());
        const std::string_view segment = text.substr(at + 1, next - at - 1);
        // Browsers resolve . and .. before they send a request, so a path holding them would never
        // be asked for.
        if (segment.empty() || segment == "." || segment == "..") return bad();
        for (const char c : segment)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_' || c == '~'))
                return bad();
        at = next;
    }
    return std::string(text);
}

namespace {

bool hexDigit(char c) {
    // The cast matters: a negative char is undefined behaviour for the <cctype> functions.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// A host name or IPv4 address (letters, digits, '-' and '.'), or an IPv6
// address in brackets.
bool urlHost(std::string_view host) {
    if (host.starts_with('[')) {
        // The shortest IPv6 address, ::, takes four characters with its brackets.
        if (!host.ends_with(']') || host.size() < 4) return false;
        return host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") ==
               std::string_view::npos;
    }
    return !host.empty() && host.front() != '-' && host.front() != '.' &&
           std::ranges::all_of(host, [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
           });
}

bool urlPort(std::string_view port) {
    unsigned value = 0;
    const auto [end, code] = std::from_chars(port.data(), port.data() + port.size(), value);
    return code == std::errc() && end == port.data() + port.size() && value >= 1 &&
           value <= 65535 && !port.starts_with('0');
}

// A path of URL characters: unreserved ones, percent escapes, '/' and the
// delimiters a path may hold, except ';' and ',', which would end the
// cookie attribute the path goes into.
bool urlPath(std::string_view path) {
    for (std::size_t at = 0; at < path.size(); ++at) {
        const char c = path[at];
        if (c == '%') {
            // Both digits must lie inside the path: in /%2 the percent sign is at 1 and 1 + 2
            // reaches the size, 3.
            if (at + 2 >= path.size() || !hexDigit(path[at + 1]) || !hexDigit(path[at + 2]))
                return false;
            at += 2;
            continue;
        }
        // '?' and '#' are not in the list, so a URL with a query or a fragment is refused.
        const bool allowed = std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                             std::string_view("-._~/:@!$&'()*+=").find(c) != std::string_view::npos;
        if (!allowed) return false;
    }
    return true;
}

} // namespace

result<std::string> parsePublicURL(std::string_view text) {
    auto bad = [&] {
        return fail("--public-url takes an http:// or https:// URL with a host and a path, such "
                    "as https://notes.example.org/quib, not " +
                    std::string(text));
    };
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return bad();
    const std::string_view scheme = text.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https") return bad();
    const std::string_view rest = text.substr(schemeEnd + 3);
    // Without a slash the whole rest is the authority and the path is empty, which urlPath()
    // accepts.
    const std::size_t pathStart = std::min(rest.find('/'), rest.size());
    const std::string_view authority = rest.substr(0, pathStart);
    // The port follows the last colon, unless that colon is inside an IPv6
    // address's brackets.
    const std::size_t colon = authority.rfind(':');
    // In [::1]:8443 no bracket follows the last colon, so 8443 is the port; in [::1] one does, and
    // there is no port.
    const bool hasPort =
        colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
    const std::string_view host = hasPort ? authority.substr(0, colon) : authority;
    if (!urlHost(host) || (hasPort && !urlPort(authority.substr(colon + 1))) ||
        !urlPath(rest.substr(pathStart)))
        return bad();
    while (text.ends_with('/') && text.size() > schemeEnd + 3)
        text.remove_suffix(1);
    return std::string(text);
}

std::string tlsFilePath(std::string_view file, std::string_view credentialsDirectory) {
    // systemd gives an absolute directory; anything else is not its.
    const bool credential = credentialsDirectory.starts_with('/') && !file.empty() && file != "." &&
                            file != ".." && file.find('/') == std::string_view::npos;
    if (!credential) return std::string(file);
    std::string path(credentialsDirectory);
    if (!path.ends_with('/')) path += '/';
    return path.append(file);
}

std::string publicURL(bool tls, const http::listenAddress& listen, int port,
                      std::string_view basePath) {
    const bool ipv6 = listen.host.find(':') != std::string::npos;
    std::string url = tls ? "https://" : "http://";
    url += ipv6 ? "[" + listen.host + "]" : listen.host;
    url += ':';
    // Uses the port passed in, not listen.port, which may be 0.
    url += std::to_string(port);
    url += basePath;
    return url;
}

} // namespace quib::quibd::cli
