#pragma once
// Every store engine the service can run on, for tests that run the same
// cases against each: a fresh, empty store per test.

#include "server/store/store.hpp"

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quibtest {

struct storeEngine {
    std::string name;
    // Opens a new empty store; `dir` is a scratch directory of the test's.
    std::unique_ptr<quib::server::store> (*open)(const std::filesystem::path& dir);
};

std::vector<storeEngine> storeEngines();

// How test names show an engine.
inline void PrintTo(const storeEngine& engine, std::ostream* out) {
    *out << engine.name;
}

// Sets libsodium up, as quibd's main does, for random IDs and tokens; true
// when it is ready. storeEngines() does it too.
bool setUpSodium();

// A scratch directory, removed afterwards.
struct scratchDir {
    scratchDir();
    ~scratchDir();
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;
    std::filesystem::path path;
};

} // namespace quibtest
