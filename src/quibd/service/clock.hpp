#pragma once
// Time as the service sees it: microseconds since 1970-01-01T00:00:00Z. It
// comes in through a function so that tests can set it.

#include <chrono>
#include <cstdint>
#include <functional>

namespace quib::quibd::service {

using clockFunction = std::function<std::int64_t()>;

inline std::int64_t systemMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace quib::quibd::service
