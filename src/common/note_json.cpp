/*
 * Assembles the object from fixed pieces; the ID and the body go through appendJSONString, while
 * the times are placed between quotes the pieces supply.
 */
#include "common/note_json.hpp"

#include "common/json.hpp"

namespace quib {

void appendNoteJSON(std::string& out, const noteView& note) {
    out += R"({"id":)";
    appendJSONString(out, note.id);
    out += R"(,"body":)";
    appendJSONString(out, note.body);
    out += R"(,"created_at":")";
    out += formatTimestamp(note.createdMicros);
    out += R"(","updated_at":")";
    out += formatTimestamp(note.updatedMicros);
    out += R"(","expires_at":null})";
}

} // namespace quib
