#pragma once
// The values of serve's options that need more than a number, and what the
// service makes of them when it starts: where it listens, its base path and
// public URL, and where its TLS files are read from.

#include "common/error.hpp"
#include "quibd/http/listen_address.hpp"

#include <string>
#include <string_view>

namespace quib::quibd::cli {

// "HOST:PORT", with an IPv6 address in brackets: "[::1]:8787".
result<http::listenAddress> parseListen(std::string_view text);

// A path of plain segments, such as "/quib"; trailing slashes are dropped, so
// "/" gives "" (the root).
result<std::string> parseBasePath(std::string_view text);

// The base URL users reach the service at, behind a proxy: http:// or
// https://, a host, and a path; trailing slashes are dropped.
result<std::string> parsePublicURL(std::string_view text);

// Where quibd reads a --tls-cert or --tls-key FILE from. Under systemd's
// LoadCredential=, credentialsDirectory ($CREDENTIALS_DIRECTORY) holds copies,
// readable by the service's own dynamic user, of files only root may read,
// and a bare name (no slash; not "." or "..") names one of them. Any other
// FILE, or any FILE without that directory, is a path as given: "./key.pem"
// is always the current directory's.
std::string tlsFilePath(std::string_view file, std::string_view credentialsDirectory);

// The URL users give quib: scheme, host (IPv6 in brackets), port, base path.
std::string publicURL(bool tls, const http::listenAddress& listen, int port,
                      std::string_view basePath);

} // namespace quib::quibd::cli
