#pragma once
// What every handler of the service works with: the store, the settings and
// the clock.

#include "quibd/clock.hpp"
#include "quibd/store/store.hpp"

#include <cstdint>
#include <string>

namespace quib::quibd {

struct serviceSettings {
    std::string basePath = "/quib"; // "" for the root; never a trailing slash
    std::int64_t listLimit = 1000;
    std::string publicURL; // the base URL users give quib, shown on the page
};

struct handlerContext {
    store& db;
    serviceSettings settings;
    clockFunction now = systemMicros;
};

} // namespace quib::quibd
