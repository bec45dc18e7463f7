#pragma once
// A request's head read into the request as handlers see it.

#include "quibd/http/asio_names.hpp"
#include "quibd/http/request_log.hpp"

#include <boost/beast/http/message.hpp>
#include <span>
#include <string>

namespace quib::quibd::http {

// Fills the request (and the method as sent, for the log) from its head,
// keeping the lines of the headers named in `kept`; the body comes later,
// once it is read.
void describeRequest(requestState& r, const beastHTTP::request_header<>& head,
                     const std::string& address, std::span<const std::string> kept);

} // namespace quib::quibd::http
