#include "notes/editor.hpp"

namespace quib {

// Placeholders until the editor hand-off lands; nothing calls them done.
std::vector<std::string> pickEditor() { return {}; }
result<std::string> editorNote(std::string_view) { return fail("the editor is not built yet"); }
status cmdCompose(client&) { return fail("compose is not built yet"); }

} // namespace quib
