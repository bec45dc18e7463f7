#pragma once
// The commands an operator runs beside the service, on its database: one
// function per command, taking what parseCommandLine() made of its words.
// What they print goes to standard output; the reason they failed comes back.

#include "common/error.hpp"
#include "quibd/cli/args.hpp"

namespace quib::quibd::cli {

// token_commands.cpp
status tokenCreate(const tokenCreateOptions& options);
status tokenList(const tokenListOptions& options);
status tokenRevoke(const tokenRevokeOptions& options);

// user_commands.cpp
status userAdd(const userAddOptions& options);
status userPasswd(const userPasswdOptions& options);
status userList(const userListOptions& options);
status userRemove(const userRemoveOptions& options);
status userUnlock(const userUnlockOptions& options);

// database_commands.cpp
status backup(const backupOptions& options);
status restore(const restoreOptions& options);
status migrate(const migrateOptions& options);

// notes_commands.cpp
status exportNotes(const exportOptions& options);
status importNotes(const importOptions& options);

} // namespace quib::quibd::cli
