#include "notes/list.hpp"

namespace quib {

// Placeholders until the listing lands; nothing calls them done.
status cmdList(client&, std::span<const std::string>) { return fail("ls is not built yet"); }
std::string stamp(const timestamp&, std::time_t) { return {}; }
std::string preview(std::string_view) { return {}; }

} // namespace quib
