#include "notes/refs.hpp"

namespace quib {

// Placeholders until removal and editing land; nothing calls them done.
result<std::string> resolveID(std::span<const note>, std::string_view) {
    return fail("references are not built yet");
}
status cmdRm(client&, std::span<const std::string>) { return fail("rm is not built yet"); }
status cmdEdit(client&, std::span<const std::string>) { return fail("edit is not built yet"); }

} // namespace quib
