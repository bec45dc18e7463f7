#pragma once
// What every handler of the service works with: the store, the settings and
// the clock.

#include "quibd/http/client_address.hpp"
#include "quibd/service/clock.hpp"
#include "quibd/service/write_rate.hpp"
#include "quibd/settings/budgets.hpp"
#include "quibd/settings/serve_options.hpp"
#include "quibd/store/store.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quib::quibd::service {

struct serviceSettings {
    // "" for the root; never a trailing slash
    std::string basePath{settings::rowOf(settings::setting::basePath).defaultText};
    std::int64_t listLimit = settings::defaultOf(settings::setting::listLimit);
    std::string publicURL; // the base URL users give quib, shown on the page
    // Whether publicURL was given (--public-url): redirects then name it whole.
    bool publicURLGiven = false;
    // Peers whose X-Forwarded-For or Forwarded names the client.
    std::vector<http::addressRange> trustedProxies{};
    // The heavy lane's budget (budgets.hpp); tests shorten it.
    std::chrono::milliseconds heavyWorkBudget = settings::heavyLaneBudget;
    // How long a deleted note waits in the trash (0: the trash is off).
    std::int64_t trashDays = settings::defaultOf(settings::setting::trashDays);
};

struct handlerContext {
    store::store& db;
    serviceSettings settings;
    clockFunction now = systemMicros;
    // How fast each account may write; none: as fast as it likes.
    writeRate* writes = nullptr;
};

} // namespace quib::quibd::service
