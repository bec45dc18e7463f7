#include "quibd/http/lane_runner.hpp"

#include "quibd/http/own_stack.hpp"
#include "quibd/http/worker_pool.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/context/detail/exception.hpp>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quib::quibd::http {
namespace {

// The pool a lane runs on, or nullptr for the connection's own loop.
workerPool* poolFor(serverState& server, lane where) {
    switch (where) {
    case lane::loop:
    case lane::write: // on the committing thread when there is one, else the loop
        return nullptr;
    case lane::password:
        return server.hashers.get();
    case lane::heavy:
        return server.heavy.get();
    case lane::transfer:
        return server.transfers.get();
    }
    return nullptr;
}

// The answer to a request; settings.handlerFailed when it throws.
httpResponse runAnswer(const serverSettings& settings, const admitted& verdict,
                       const httpRequest& request) {
    try {
        return verdict.answer(request);
    } catch (const boost::context::detail::forced_unwind&) {
        throw;      // a stack of its own being unwound as the server stops
    } catch (...) { // a handler's failure is one request's, never the server's
        return settings.handlerFailed;
    }
}

// Runs the answer on a pool's thread while the connection waits; the reply
// comes back on the connection's own loop.
asio::awaitable<httpResponse> handOff(workerPool& pool, const serverSettings& settings,
                                      const admitted& verdict, const httpRequest& request) {
    const auto loop = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(httpResponse)>(
        [&pool, &settings, &verdict, &request, loop](auto waiting) {
            auto shared = std::make_shared<decltype(waiting)>(std::move(waiting));
            pool.run(verdict.share, [shared, &settings, &verdict, &request, loop] {
                asio::post(loop, [shared, reply = runAnswer(settings, verdict, request)]() mutable {
                    (*shared)(std::move(reply));
                });
            });
        },
        asio::use_awaitable);
}

// Answers settled on the committing thread, gathered by loop until their
// batch is over: each loop is woken once a batch, however many of its
// connections wrote in it. Only the committing thread touches them.
struct loopAnswers {
    asio::any_io_executor loop;
    std::vector<std::function<void()>> answers;
};
thread_local std::vector<loopAnswers> gathered;

void gather(const asio::any_io_executor& loop, std::function<void()> answer) {
    for (loopAnswers& waiting : gathered)
        if (waiting.loop == loop) {
            waiting.answers.push_back(std::move(answer));
            return;
        }
    gathered.push_back({loop, {}});
    gathered.back().answers.push_back(std::move(answer));
}

// Posts each loop its answers; they are no longer the server's to wait for
// once posted, as a pool's are not.
void sendGathered(serverState& server) {
    int sent = 0;
    for (loopAnswers& waiting : gathered) {
        sent += static_cast<int>(waiting.answers.size());
        asio::post(waiting.loop, [answers = std::move(waiting.answers)] {
            for (const auto& answer : answers)
                answer();
        });
    }
    gathered.clear();
    server.committing.fetch_sub(sent);
    server.committing.notify_all();
}

// Runs a write's answer on the committing thread, in its next batch; the
// reply comes back on the connection's own loop once the batch is over.
// Nothing when the committer takes no more for now, or the server drains.
// Until the committer begins it, the write can be cancelled (see
// waitingWrites): it then never runs, and it is not the committer's to answer.
asio::awaitable<std::optional<httpResponse>>
inNextCommit(serverState& server, const admitted& verdict, const httpRequest& request,
             const std::shared_ptr<laneTicket>& ticket) {
    const auto loop = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::optional<httpResponse>)>(
        [&server, &verdict, &request, &ticket, loop](auto waiting) {
            auto shared = std::make_shared<decltype(waiting)>(std::move(waiting));
            ticket->deliver = [shared, loop](std::optional<httpResponse> reply) {
                asio::post(loop, [shared, reply = std::move(reply)]() mutable {
                    (*shared)(std::move(reply));
                });
            };
            auto reply = std::make_shared<httpResponse>();
            server.committing.fetch_add(1);
            const bool taken =
                server.writesWaiting.add(ticket) &&
                server.settings.commitWrites(
                    [&server, &verdict, &request, reply, ticket] {
                        // What was cancelled is no longer the connection's
                        // to wait for: nothing of its request is touched.
                        if (!ticket->begin()) return;
                        server.writesWaiting.remove(ticket);
                        *reply = runAnswer(server.settings, verdict, request);
                    },
                    [&server, &verdict, shared, reply, loop, ticket](const status& kept,
                                                                     bool lastOfBatch) {
                        if (ticket->now.load() == laneTicket::stage::begun) {
                            if (!kept)
                                *reply = verdict.unsaved ? verdict.unsaved(kept.error())
                                                         : server.settings.handlerFailed;
                            gather(loop, [shared, reply] { (*shared)(std::move(*reply)); });
                        } else {
                            server.committing.fetch_sub(1);
                            server.committing.notify_all();
                        }
                        if (lastOfBatch) sendGathered(server);
                    },
                    verdict.share);
            if (taken) return;
            server.writesWaiting.remove(ticket);
            server.committing.fetch_sub(1);
            server.committing.notify_all();
            // Nobody else has it: it was never queued.
            if (ticket->cancel()) ticket->deliver(std::nullopt);
        },
        asio::use_awaitable);
}

} // namespace

// Quick work is answered on the connection's loop: handing it to a worker
// would cost more than it does. A write goes to the committing thread,
// answered in its next batch while the connection waits, so that writes from
// many connections share one commit and no thread waits for each; a
// password check goes to the hashing pool, so that hashing never holds the
// threads that serve everyone else; work that can take long (a search, a
// rendered note) to the heavy pool, for the same reason.
bool waitsForCommitter(const serverState& server, const admitted& verdict) {
    return verdict.where == lane::write && server.settings.commitWrites;
}

asio::awaitable<std::optional<httpResponse>>
answerOnLane(serverState& server, const admitted& verdict, const httpRequest& request,
             const std::shared_ptr<laneTicket>& ticket) {
    if (waitsForCommitter(server, verdict))
        co_return co_await inNextCommit(server, verdict, request, ticket);
    // On the loop's own thread unless the lane has a pool; cppcheck reads
    // on past a co_return, so the pool's case is whole in one branch.
    if (workerPool* const pool = poolFor(server, verdict.where); pool != nullptr) {
        if (!pool->admits(verdict.share)) co_return std::nullopt;
        co_return co_await handOff(*pool, server.settings, verdict, request);
    }
    if (!server.settings.answersWait) co_return runAnswer(server.settings, verdict, request);
    httpResponse reply;
    co_await onOwnStack([&] { reply = runAnswer(server.settings, verdict, request); });
    co_return reply;
}

} // namespace quib::quibd::http
