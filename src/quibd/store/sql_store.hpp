#pragma once
// The store over any engine: its operations and their policies, written once.

#include "quibd/store/engine.hpp"
#include "quibd/store/store.hpp"

#include <memory>

namespace quib::quibd::store {

// A store on the engine, its schema brought up to date first.
result<std::unique_ptr<store>> openSQLStore(std::unique_ptr<engine> db);

} // namespace quib::quibd::store
