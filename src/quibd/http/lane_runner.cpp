#include "quibd/http/lane_runner.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <utility>

namespace quib::quibd {

workerPool* poolFor(serverState& server, lane where) {
    switch (where) {
    case lane::loop:
        return nullptr;
    case lane::write: // on the loop when the server keeps no write pool
        return server.workers.get();
    case lane::password:
        return server.hashers.get();
    case lane::heavy:
        return server.heavy.get();
    }
    return nullptr;
}

httpResponse runAnswer(const serverSettings& settings, const admitted& verdict,
                       const httpRequest& request) {
    try {
        return verdict.answer(request);
    } catch (...) { // a handler's failure is one request's, never the server's
        return settings.handlerFailed;
    }
}

asio::awaitable<httpResponse> handOff(workerPool& pool, const serverSettings& settings,
                                      const admitted& verdict, const httpRequest& request) {
    const auto loop = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(httpResponse)>(
        [&pool, &settings, &verdict, &request, loop](auto waiting) {
            auto shared = std::make_shared<decltype(waiting)>(std::move(waiting));
            pool.run([shared, &settings, &verdict, &request, loop] {
                asio::post(loop, [shared, reply = runAnswer(settings, verdict, request)]() mutable {
                    (*shared)(std::move(reply));
                });
            });
        },
        asio::use_awaitable);
}

} // namespace quib::quibd
