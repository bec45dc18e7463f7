#pragma once
// Where text the user wrote goes when it could not be saved: the editor
// exited fine, then the service refused it or could not be reached. Kept as
// a file of its own in $XDG_STATE_HOME/quib/drafts (by default
// ~/.local/state/quib/drafts), so that nothing written is lost.

#include "common/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quib {

// The drafts directory for this environment's XDG_STATE_HOME and HOME.
std::string draftsDirectory();

// Writes the text to a new file there (directory 0700, file 0600, named for
// the time, flushed to disk): its path.
result<std::string> keepDraft(std::string_view text, std::int64_t nowMicros);

// The failed save's error, saying where its text is now (or why it could not
// be kept either).
error keptOnFailure(error failed, std::string_view text);

} // namespace quib
