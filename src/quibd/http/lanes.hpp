#pragma once
// What the server asks of the application once a request's head is in:
// refuse it there, before a byte of its body is read, or say on which lane
// its handler runs once the body is in. The server keeps the lanes; the
// application decides which one a request takes.

#include "common/error.hpp"
#include "quibd/http/message.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace quib::quibd::http {

enum class lane : std::uint8_t {
    loop,     // on the connection's own event loop: quick work only
    write,    // on the thread that commits writes, inside its next batch:
              // answered once that batch is durable (on the loop when the
              // database makes its own commits)
    password, // on the small hashing pool: slow by design, apart from the rest
    heavy,    // on the pool for work that can take long (searching, rendering):
              // bounded in number, so that the loops only parse, route and reply
    transfer, // on a small pool of its own, for an account's notes moved whole
              // (an export, an import): minutes of work that must not hold
              // the threads every page view and search waits for
};

struct admitted {
    lane where = lane::loop;
    // The most of a body this request may bring: 0 for the server's limit;
    // a smaller one for a request that takes only a small form, refused
    // with `tooLarge` (from its announced length, before a byte is read).
    std::size_t bodyLimit = 0;
    httpResponse tooLarge{};
    // The body goes to a file as it arrives (httpRequest::bodyFile), a
    // piece at a time, counted against the disk for spooled bodies instead
    // of the memory budget.
    bool bodyToFile = false;
    // Who the request comes from, as the application believes it (behind a
    // trusted proxy, the client the proxy names): its body counts against
    // that client's share of the body budget. "" for the connection's peer.
    std::string client;
    // Whose turn a request takes on a shared lane (the committing thread,
    // the heavy pool): its account ("account:ID") when it has a caller, else
    // its client ("address:CLIENT"). Lanes serve these in turn.
    std::string share;
    // Called once, with the whole request (its body read).
    std::function<httpResponse(const httpRequest&)> answer;
    // On the write lane, the reply instead of the answer's when what it
    // wrote was not kept after all (the batch's commit failed).
    std::function<httpResponse(const error&)> unsaved;
};

// Told, on the committing thread, whether a write's changes were kept, and
// whether it was the last of its batch.
using settleWrites = std::function<void(const status& kept, bool lastOfBatch)>;

// A reply to send instead of reading the body (the connection then closes
// if a body is on its way), or the request admitted.
using headVerdict = std::variant<httpResponse, admitted>;
using headRouter = std::function<headVerdict(const httpRequest&)>;

} // namespace quib::quibd::http
