#pragma once
// The shared engine: a PostgreSQL database, which several quibd instances can
// use at once. Nothing of the service's state is kept in one instance's
// memory, so any instance can answer any request.

#include "quibd/store/engine.hpp"

#include <memory>
#include <string>

namespace quib::quibd::store {

result<std::unique_ptr<engine>> openPostgresEngine(const std::string& uri);

// The database a URI names, for messages: its name and host, never a password.
std::string describePostgres(const std::string& uri);

} // namespace quib::quibd::store
