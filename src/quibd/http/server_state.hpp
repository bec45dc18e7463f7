#pragma once
// What every connection of a server shares, and the small steps that count
// against it: a connection's slot, a request's share of the body budget, a
// request's time in flight.

#include "quibd/http/asio_names.hpp"
#include "quibd/http/byte_budget.hpp"
#include "quibd/http/connection_registry.hpp"
#include "quibd/http/freed_memory.hpp"
#include "quibd/http/lanes.hpp"
#include "quibd/http/request_log.hpp"
#include "quibd/http/server.hpp"
#include "quibd/http/waiting_writes.hpp"
#include "quibd/http/worker_pool.hpp"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace quib::quibd::http {

struct httpServer::state {
    serverSettings settings;
    headRouter route;
    std::atomic<int> inFlight{0};
    std::atomic<bool> draining{false};
    // Bytes of bodies being read, and of replies the client has not taken
    // yet: each client's share bounded, and the total.
    std::unique_ptr<byteBudget> bodies;
    std::unique_ptr<byteBudget> replies;
    // Gives the memory of large replies back to the system once they are gone.
    std::unique_ptr<freedMemoryTrimmer> trimmer;
    // Bytes of bodies going to files, on disk.
    std::unique_ptr<byteBudget> spools;
    // Requests in flight through a proxy, by the client it names: held to
    // the limit per address as connections are (a request, not its bytes,
    // is the unit: one byte each).
    std::unique_ptr<byteBudget> proxiedRequests;
    std::atomic<std::size_t> open{0}; // connections
    std::size_t connectionLimit = 0;
    std::unique_ptr<connectionRegistry> connections;
    std::unique_ptr<asio::ssl::context> tls;
    // One event loop per thread; a connection lives on one of them.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    std::unique_ptr<tcp::acceptor> acceptor;
    // Writes handed to the committing thread and not yet answered: their
    // answers post back to the loops, so the loops wait for them.
    std::atomic<int> committing{0};
    // Those of them not begun yet, which a drain cancels.
    waitingWrites writesWaiting;
    // Their handlers post back to the loops, so they end before the loops.
    std::unique_ptr<workerPool> hashers;
    std::unique_ptr<workerPool> heavy;
    std::unique_ptr<workerPool> transfers;
    std::vector<std::jthread> threads;

    ~state() { stop(); }

    // Ends every connection: the pools' jobs finish first, then the loops
    // stop, and the connections still open are destroyed with them (each
    // leaving the registry before its socket closes).
    void stop() {
        for (int left = committing.load(); left != 0; left = committing.load())
            committing.wait(left);
        hashers.reset();
        heavy.reset();
        transfers.reset();
        keepRunning.clear();
        for (auto& loop : loops)
            loop->stop();
        threads.clear();
        acceptor.reset();
        loops.clear();
    }
};

using serverState = httpServer::state;

// A connection's place in the registry and in the count, given back when it
// ends.
class connectionSlot {
  public:
    connectionSlot(serverState& server, connectionRegistry::entry* entry)
        : server_(&server), entry_(entry) {}
    connectionSlot(connectionSlot&& other) noexcept
        : server_(std::exchange(other.server_, nullptr)), entry_(other.entry_) {}
    connectionSlot(const connectionSlot&) = delete;
    connectionSlot& operator=(const connectionSlot&) = delete;
    connectionSlot& operator=(connectionSlot&&) = delete;
    ~connectionSlot() {
        if (server_ == nullptr) return;
        server_->connections->closed(entry_);
        server_->open.fetch_sub(1);
    }
    connectionRegistry::entry* entry() const { return entry_; }

  private:
    serverState* server_;
    connectionRegistry::entry* entry_;
};

// The request's body is no longer needed once its reply is ready: it is
// wiped (it may hold a password or a note, and no copy outlives its use) and
// its bytes go back to the budget before the reply is even sent.
void dropBody(serverState& server, requestState& r);

// Takes bytes of the body budget for a request, from its client's share, or
// says there are none left.
bool takeBudget(serverState& server, requestState& r, std::size_t bytes);
// The same from the disk for bodies going to files.
bool takeSpool(serverState& server, requestState& r, std::size_t bytes);

// A request from its head to its reply: counted while in flight (a drain
// waits for it), logged and its body budget given back once over.
class requestScope {
  public:
    requestScope(serverState& server, connectionRegistry::entry* entry);
    requestScope(const requestScope&) = delete;
    requestScope& operator=(const requestScope&) = delete;
    ~requestScope();
    requestState state;

  private:
    serverState& server_;
    connectionRegistry::entry* entry_;
};

} // namespace quib::quibd::http
