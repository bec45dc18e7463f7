#pragma once
// Every statement the store runs, known by its identity. Each has one SQL
// text for every engine, values written ?1, ?2, …; where the dialects differ,
// the other text stands beside it, both with the ID.

#include <cstddef>
#include <cstdint>

namespace quib::quibd::store {

enum class statementID : std::uint8_t {
    tokenAccount,
    tokenAccountAndNotes,
    touchToken,
    insertNote,
    listNotes,
    updateNote,
    deleteNote,
    insertAccount,
    insertToken,
    insertFormToken,
    listTokens,
    accountTokens,
    deleteToken,
    deleteAccountToken,
    insertPasswordAccount,
    updatePassword,
    deleteAccountSessions,
    credentials,
    listAccounts,
    deleteAccount,
    deleteExpiredSessions,
    insertSession,
    sessionAccount,
    deleteSession,
    forgetFailures,
    lockSignInKey,
    insertFailure,
    countFailures,
    clearFailures,
    deleteAttempt,
    forgetLoginFailures,
    ping,
    noteOf,
    updateUnchangedNote,
    olderNotes,
    newerNotes,
    searchNotes,
    // One write of a batch, kept or undone on its own.
    savepoint,
    releaseSavepoint,
    rollbackToSavepoint,
    // Copying a database into another.
    readAccounts,
    readTokens,
    readNotes,
    copyAccount,
    copyToken,
    copyNote,
    // A new note from a page's form, at most once a form.
    insertFormNote,
    noteOfForm,
    // The trash.
    trashNote,
    trashedNotes,
    trashedNoteOf,
    restoreNote,
    purgeNote,
    emptyTrash,
    purgeTrash,
    purgeVersions,
    // A note's versions.
    keepVersion,
    trimVersions,
    noteVersions,
    noteVersion,
    // Export and import.
    noteByID,
    readVersions,
    copyVersion,
    sameNoteHeld,
    beginImport,
    insertStagedNote,
    importHolder,
    heartbeatImport,
    finishImport,
    dropStagedNotes,
    staleImports,
    // SQLite's search index, brought up to date before each commit.
    indexPendingNotes,
    forgetIndexedNotes,
    markPendingTrigrams,
    indexPendingTrigrams,
    // Searches with terms found inside runs of text (search_query.hpp's
    // plan): led by the trigram index, with words or without; led by the
    // word index; or only short terms, read in the account's notes.
    searchRuns,
    searchRunsAndWords,
    searchWordsAndShortRuns,
    searchShortRuns,
    // What an account's notes take now, read before a large write.
    accountBytesOf,
    // One write taken from an account's bucket, shared by every instance.
    takeWrite,
};

// One past the last ID: statements.cpp's catalogue is checked against it at
// compile time, an entry for each ID at the ID's place.
inline constexpr std::size_t statementCount = static_cast<std::size_t>(statementID::takeWrite) + 1;

enum class dialect : std::uint8_t { sqlite, postgres };

// The statement's SQL in the dialect.
const char* sqlOf(statementID id, dialect in);

} // namespace quib::quibd::store
