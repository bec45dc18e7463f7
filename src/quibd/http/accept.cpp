#include "quibd/http/accept.hpp"

#include "quibd/http/connection.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <string>
#include <utility>

namespace quib::quibd::http {
namespace {

void admit(serverState& server, tcp::socket socket) {
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    std::string address = peer.address().to_string();
    const bool viaProxy = trustedPeer(address, server.settings.proxies);
    // Past a limit the connection is closed at once, unanswered. A proxy
    // carries many clients: its requests are counted by client instead.
    if (server.open.load() >= server.connectionLimit ||
        (!viaProxy && !server.connections->admits(peer.data())))
        return;
    server.open.fetch_add(1);
    socket.set_option(tcp::no_delay(true), ec);
    socket.non_blocking(true,
                        ec); // for the connection's send(), which writes without waiting first
    connectionSlot slot(server, server.connections->opened(peer.data(), socket.native_handle()));
    startConnection(server, std::move(socket), std::move(slot), std::move(address), viaProxy);
}

} // namespace

asio::awaitable<void> acceptConnections(serverState& server) {
    std::size_t next = 0;
    for (;;) {
        auto& loop = *server.loops[next++ % server.loops.size()];
        auto [ec, socket] = co_await server.acceptor->async_accept(loop, asTuple);
        if (ec == asio::error::operation_aborted || !server.acceptor->is_open()) co_return;
        if (ec) {
            // Out of descriptors or memory: try again once some are free.
            asio::steady_timer pause(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(50));
            co_await pause.async_wait(asTuple);
            continue;
        }
        try {
            admit(server, std::move(socket));
        } catch (...) { // out of memory: this connection is closed, the next one may fit
        }
    }
}

} // namespace quib::quibd::http
