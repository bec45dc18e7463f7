#pragma once
// The short names the server's files give Asio and Beast, and the one way
// they await an asynchronous step.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

namespace quib::quibd::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beastHTTP = boost::beast::http; // not `http`: that is this wing's own namespace
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Every asynchronous step reports its error as a value: nothing here throws
// for a client that goes away.
inline constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

} // namespace quib::quibd::http
