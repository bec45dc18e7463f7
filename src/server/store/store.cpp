#include "server/store/store.hpp"

#include "server/store/sqlite.hpp"

namespace quib::server {

result<std::unique_ptr<store>> openStore(const std::string& location) {
    if (location.empty()) return fail("no database given");
    return openSQLiteStore(location);
}

} // namespace quib::server
