#pragma once
// What every handler of the service works with: the store, the settings and
// the clock.

#include "server/clock.hpp"
#include "server/store/store.hpp"

#include <cstdint>
#include <string>

namespace quib::server {

struct serviceSettings {
    std::string basePath = "/quib"; // "" for the root; never a trailing slash
    std::int64_t listLimit = 1000;
    std::string publicURL; // the base URL users give quib, shown on the page
};

struct service {
    store& db;
    serviceSettings settings;
    clockFunction now = systemMicros;
};

} // namespace quib::server
