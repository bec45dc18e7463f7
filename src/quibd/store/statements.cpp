#include "quibd/store/statements.hpp"

#include <array>
#include <string>
#include <string_view>

namespace quib::quibd::store {

namespace {

using id = statementID;

// A statement's SQL beside its identity, so that an entry out of place is
// caught when this file compiles rather than when the statement runs.
struct statementText {
    statementID id;
    const char* sql;
    const char* postgres = nullptr; // where PostgreSQL needs other words
};

constexpr std::array<statementText, statementCount> catalogue{{
    {id::tokenAccount, R"sql(
    SELECT t.id, a.id, a.login, t.last_used_at, t.name
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    WHERE t.hash = ?1)sql"},
    // tokenAccount's columns and then listNotes' on
    // each row, one row a note (its columns null for an account without
    // notes), no row for an unknown token: one statement, one snapshot.
    {id::tokenAccountAndNotes, R"sql(
    SELECT t.id, a.id, a.login, t.last_used_at, t.name,
           n.id, n.body, n.created_at, n.updated_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    LEFT JOIN (
        SELECT account_id, id, body, created_at, updated_at, seq FROM notes
        WHERE account_id = (SELECT account_id FROM tokens WHERE hash = ?1)
          AND deleted_at IS NULL AND {shown}
        ORDER BY updated_at DESC, created_at DESC, seq DESC
        LIMIT ?2) n ON n.account_id = t.account_id
    WHERE t.hash = ?1
    ORDER BY n.updated_at DESC, n.created_at DESC, n.seq DESC)sql",
     R"sql(
    SELECT t.id, a.id, a.login, t.last_used_at, t.name,
           n.id, n.body, n.created_at, n.updated_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    LEFT JOIN LATERAL (
        SELECT id, body, created_at, updated_at, seq FROM (
            SELECT id, body, created_at, updated_at, seq,
                   coalesce(sum(octet_length(body)) OVER (
                       ORDER BY updated_at DESC, created_at DESC, seq DESC
                       ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS before
            FROM notes WHERE account_id = t.account_id AND deleted_at IS NULL AND {shown}
            ORDER BY updated_at DESC, created_at DESC, seq DESC
            LIMIT ?2) listed
        WHERE before <= ?3) n ON true
    WHERE t.hash = ?1
    ORDER BY n.updated_at DESC, n.created_at DESC, n.seq DESC)sql"},
    {id::touchToken, R"sql(
    UPDATE tokens SET last_used_at = ?1
    WHERE id = ?2 AND (last_used_at IS NULL OR last_used_at < ?1))sql"},
    // With its creation (?4) and update (?5) times; nothing is
    // inserted when the account's notes would take more than ?6 bytes with
    // it (account_bytes, kept by triggers).
    {id::insertNote, R"sql(
    INSERT INTO notes (id, account_id, body, created_at, updated_at)
    SELECT ?1, ?2, ?3, ?4, ?5
    WHERE (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?2)
          + length(CAST(?3 AS BLOB)) <= ?6)sql",
     R"sql(
    INSERT INTO notes (id, account_id, body, created_at, updated_at)
    SELECT ?1, ?2, ?3, ?4, ?5
    WHERE (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?2)
          + octet_length(?3) <= ?6)sql"},
    // SQLite hands rows over one at a time and the reader stops
    // when its budget (?3) is spent; PostgreSQL sends the whole result at
    // once, so it leaves out the notes whose predecessors' bodies already
    // exceed the budget.
    {id::listNotes, R"sql(
    SELECT id, body, created_at, updated_at FROM notes
    WHERE account_id = ?1 AND deleted_at IS NULL AND {shown}
    ORDER BY updated_at DESC, created_at DESC, seq DESC
    LIMIT ?2)sql",
     R"sql(
    SELECT id, body, created_at, updated_at FROM (
        SELECT id, body, created_at, updated_at, seq,
               coalesce(sum(octet_length(body)) OVER (
                   ORDER BY updated_at DESC, created_at DESC, seq DESC
                   ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS before
        FROM notes WHERE account_id = ?1 AND deleted_at IS NULL AND {shown}
        ORDER BY updated_at DESC, created_at DESC, seq DESC
        LIMIT ?2) listed
    WHERE before <= ?3
    ORDER BY updated_at DESC, created_at DESC, seq DESC)sql"},
    // The update time moves forward even when the clock does
    // not. Nothing changes when the account would take more than ?5 bytes
    // after it (its notes, trash and versions), unless the whole write
    // leaves the account no larger: ?6 is what the write's earlier
    // statements added (a version kept, less the versions it dropped).
    {id::updateNote, R"sql(
    UPDATE notes
    SET body = ?1, updated_at = CASE WHEN ?2 > updated_at THEN ?2 ELSE updated_at + 1 END
    WHERE id = ?3 AND account_id = ?4 AND deleted_at IS NULL AND {shown}
      AND (?6 + length(CAST(?1 AS BLOB)) <= length(CAST(body AS BLOB))
           OR (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?4)
              - length(CAST(body AS BLOB)) + length(CAST(?1 AS BLOB)) <= ?5)
    RETURNING id, body, created_at, updated_at)sql",
     R"sql(
    UPDATE notes
    SET body = ?1, updated_at = CASE WHEN ?2 > updated_at THEN ?2 ELSE updated_at + 1 END
    WHERE id = ?3 AND account_id = ?4 AND deleted_at IS NULL AND {shown}
      AND (?6 + octet_length(?1) <= octet_length(body)
           OR (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?4)
              - octet_length(body) + octet_length(?1) <= ?5)
    RETURNING id, body, created_at, updated_at)sql"},
    // For good, with the trash turned off.
    {id::deleteNote, "DELETE FROM notes WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL "
                     "AND {shown}"},
    {id::insertAccount, R"sql(
    INSERT INTO accounts (login, created_at) VALUES (?1, ?2)
    ON CONFLICT (login) DO NOTHING)sql"},
    {id::insertToken, R"sql(
    INSERT INTO tokens (id, account_id, hash, name, created_at)
    SELECT ?1, id, ?2, ?3, ?4 FROM accounts WHERE login = ?5)sql"},
    {id::insertFormToken, R"sql(
    INSERT INTO tokens (id, account_id, hash, name, created_at, form_nonce)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6)
    ON CONFLICT (account_id, form_nonce) DO NOTHING)sql"},
    {id::listTokens, R"sql(
    SELECT t.id, a.login, t.name, t.created_at, t.last_used_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    ORDER BY a.login, t.created_at, t.id)sql"},
    {id::accountTokens, R"sql(
    SELECT t.id, a.login, t.name, t.created_at, t.last_used_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    WHERE t.account_id = ?1
    ORDER BY t.created_at, t.id)sql"},
    {id::deleteToken, "DELETE FROM tokens WHERE id = ?1"},
    {id::deleteAccountToken, "DELETE FROM tokens WHERE id = ?1 AND account_id = ?2"},
    {id::insertPasswordAccount, R"sql(
    INSERT INTO accounts (login, created_at, password_hash) VALUES (?1, ?2, ?3)
    ON CONFLICT (login) DO NOTHING)sql"},
    {id::updatePassword, "UPDATE accounts SET password_hash = ?1 WHERE login = ?2"},
    {id::deleteAccountSessions, R"sql(
    DELETE FROM sessions WHERE account_id = (SELECT id FROM accounts WHERE login = ?1))sql"},
    {id::credentials, "SELECT id, password_hash FROM accounts WHERE login = ?1"},
    {id::listAccounts, R"sql(
    SELECT a.login, a.created_at, a.password_hash IS NOT NULL,
           (SELECT count(*) FROM tokens t WHERE t.account_id = a.id),
           (SELECT count(*) FROM notes n WHERE n.account_id = a.id AND n.deleted_at IS NULL AND {shown n})
    FROM accounts a ORDER BY a.login)sql"},
    // Its tokens, sessions and notes go with it (ON DELETE CASCADE).
    {id::deleteAccount, "DELETE FROM accounts WHERE login = ?1"},
    {id::deleteExpiredSessions, "DELETE FROM sessions WHERE expires_at <= ?1"},
    {id::insertSession, R"sql(
    INSERT INTO sessions (hash, account_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4))sql"},
    {id::sessionAccount, R"sql(
    SELECT a.id, a.login FROM sessions s JOIN accounts a ON a.id = s.account_id
    WHERE s.hash = ?1 AND s.expires_at > ?2)sql"},
    {id::deleteSession, "DELETE FROM sessions WHERE hash = ?1"},
    {id::forgetFailures, "DELETE FROM sign_in_failures WHERE at < ?1"},
    // Held to the end of the transaction, so that attempts
    // under one key are counted one at a time. SQLite needs nothing: its
    // write transactions already run one at a time.
    {id::lockSignInKey, "SELECT 0", "SELECT pg_advisory_xact_lock(hashtextextended(?1, 0))"},
    {id::insertFailure, R"sql(
    INSERT INTO sign_in_failures (key, at, login, attempt) VALUES (?1, ?2, ?3, ?4))sql"},
    {id::countFailures, R"sql(
    SELECT count(*), coalesce(min(at), 0) FROM sign_in_failures WHERE key = ?1 AND at > ?2)sql"},
    {id::clearFailures, "DELETE FROM sign_in_failures WHERE key = ?1"},
    {id::deleteAttempt, "DELETE FROM sign_in_failures WHERE attempt = ?1"},
    {id::forgetLoginFailures, "DELETE FROM sign_in_failures WHERE login = ?1 RETURNING attempt"},
    {id::ping, "SELECT 1"},
    {id::noteOf, R"sql(
    SELECT id, body, created_at, updated_at FROM notes
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL AND {shown})sql"},
    // As updateNote (its limit ?6, the bytes added
    // before it ?7), while the note is as it was seen (?5).
    {id::updateUnchangedNote, R"sql(
    UPDATE notes
    SET body = ?1, updated_at = CASE WHEN ?2 > updated_at THEN ?2 ELSE updated_at + 1 END
    WHERE id = ?3 AND account_id = ?4 AND updated_at = ?5 AND deleted_at IS NULL AND {shown}
      AND (?7 + length(CAST(?1 AS BLOB)) <= length(CAST(body AS BLOB))
           OR (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?4)
              - length(CAST(body AS BLOB)) + length(CAST(?1 AS BLOB)) <= ?6)
    RETURNING id, body, created_at, updated_at)sql",
     R"sql(
    UPDATE notes
    SET body = ?1, updated_at = CASE WHEN ?2 > updated_at THEN ?2 ELSE updated_at + 1 END
    WHERE id = ?3 AND account_id = ?4 AND updated_at = ?5 AND deleted_at IS NULL AND {shown}
      AND (?7 + octet_length(?1) <= octet_length(body)
           OR (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?4)
              - octet_length(body) + octet_length(?1) <= ?6)
    RETURNING id, body, created_at, updated_at)sql"},
    // A page of the listing after or before a place
    // in it (the place's update time, creation time and seq).
    {id::olderNotes, R"sql(
    SELECT id, body, created_at, updated_at, seq FROM notes
    WHERE account_id = ?1 AND deleted_at IS NULL AND {shown} AND (updated_at, created_at, seq) < (?2, ?3, ?4)
    ORDER BY updated_at DESC, created_at DESC, seq DESC
    LIMIT ?5)sql"},
    {id::newerNotes, R"sql(
    SELECT id, body, created_at, updated_at, seq FROM notes
    WHERE account_id = ?1 AND deleted_at IS NULL AND {shown} AND (updated_at, created_at, seq) > (?2, ?3, ?4)
    ORDER BY updated_at, created_at, seq
    LIMIT ?5)sql"},
    // The best matches first, each with a snippet whose matched
    // words are marked by the bytes 2 and 3. SQLite reads the FTS5 query
    // (?2), PostgreSQL the to_tsquery text (?3); each builds the snippets of
    // the kept notes only. Each rank reads the note alone, never statistics
    // of the whole index: another account's notes cannot move the order
    // (quibd_rank is ours, see sqlite_rank.hpp; ts_rank is PostgreSQL's).
    // SQLite ranks through FTS5's rank column, so that FTS5 hands the rows
    // over best first and snippets are made for the kept ones alone (ordered
    // by the function itself, every match's snippet was made: 7x slower).
    {id::searchNotes, R"sql(
    SELECT n.id, snippet(notes_search, 0, char(2), char(3), '…', 16), n.updated_at
    FROM notes_search JOIN notes n ON n.seq = notes_search.rowid
    WHERE notes_search MATCH ?2 AND notes_search.rank MATCH 'quibd_rank()' AND n.account_id = ?1
      AND n.deleted_at IS NULL AND {shown n}
    ORDER BY notes_search.rank
    LIMIT ?4)sql",
     R"sql(
    SELECT id,
           ts_headline('simple', left(quibd_note_text(body), 200000), query,
                       'StartSel=' || chr(2) || ', StopSel=' || chr(3) ||
                       ', MaxWords=24, MinWords=8, MaxFragments=2, FragmentDelimiter=" … "'),
           updated_at
    FROM (SELECT n.id, n.body, n.updated_at, query, ts_rank(n.search, query) AS score
          FROM notes n, to_tsquery('simple', ?3) query
          WHERE n.account_id = ?1 AND n.deleted_at IS NULL AND {shown n} AND n.search @@ query
          ORDER BY score DESC, n.updated_at DESC
          LIMIT ?4) best
    ORDER BY score DESC, updated_at DESC)sql"},
    {id::savepoint, "SAVEPOINT one_write"},
    {id::releaseSavepoint, "RELEASE one_write"},
    {id::rollbackToSavepoint, "ROLLBACK TO one_write"},
    {id::readAccounts, "SELECT id, login, created_at, password_hash FROM accounts ORDER BY id"},
    {id::readTokens,
     "SELECT id, account_id, hash, name, created_at, last_used_at, form_nonce FROM tokens"},
    {id::readNotes, R"sql(
    SELECT seq, id, account_id, body, created_at, updated_at, deleted_at FROM notes
    WHERE import_id IS NULL OR import_id NOT IN (SELECT id FROM imports)
    ORDER BY seq)sql"},
    // The copied rows keep their numbers.
    {id::copyAccount,
     "INSERT INTO accounts (id, login, created_at, password_hash) VALUES (?1, ?2, ?3, ?4)"},
    {id::copyToken, R"sql(
    INSERT INTO tokens (id, account_id, hash, name, created_at, last_used_at, form_nonce)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))sql"},
    {id::copyNote, R"sql(
    INSERT INTO notes (seq, id, account_id, body, created_at, updated_at, deleted_at)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))sql"},
    // A note made now (?4) within the limit (?5), naming the
    // form (?6); nothing when a note was made for that form already.
    {id::insertFormNote, R"sql(
    INSERT INTO notes (id, account_id, body, created_at, updated_at, form_nonce)
    SELECT ?1, ?2, ?3, ?4, ?4, ?6
    WHERE (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?2)
          + length(CAST(?3 AS BLOB)) <= ?5
    ON CONFLICT (account_id, form_nonce) DO NOTHING)sql",
     R"sql(
    INSERT INTO notes (id, account_id, body, created_at, updated_at, form_nonce)
    SELECT ?1, ?2, ?3, ?4, ?4, ?6
    WHERE (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?2)
          + octet_length(?3) <= ?5
    ON CONFLICT (account_id, form_nonce) DO NOTHING)sql"},
    {id::noteOfForm,
     "SELECT id, body, created_at, updated_at FROM notes WHERE account_id = ?1 AND form_nonce = "
     "?2"},

    // The trash: deleted notes keep their row (and so their ID) until purged.
    {id::trashNote, R"sql(
    UPDATE notes SET deleted_at = ?3
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL AND {shown})sql"},
    // Newest deletion first, each body cut to its first ?3
    // bytes (a listing shows a preview).
    {id::trashedNotes, R"sql(
    SELECT id, substr(CAST(body AS BLOB), 1, ?3), created_at, updated_at, deleted_at,
           length(CAST(body AS BLOB))
    FROM notes WHERE account_id = ?1 AND deleted_at IS NOT NULL
    ORDER BY deleted_at DESC, seq DESC
    LIMIT ?2)sql",
     R"sql(
    SELECT id, substring(body FROM 1 FOR CAST(?3 AS INTEGER)), created_at, updated_at, deleted_at,
           octet_length(body)
    FROM notes WHERE account_id = ?1 AND deleted_at IS NOT NULL
    ORDER BY deleted_at DESC, seq DESC
    LIMIT ?2)sql"},
    {id::trashedNoteOf, R"sql(
    SELECT id, body, created_at, updated_at, deleted_at FROM notes
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NOT NULL)sql"},
    {id::restoreNote, R"sql(
    UPDATE notes SET deleted_at = NULL
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NOT NULL)sql"},
    // One deleted note, for good.
    {id::purgeNote,
     "DELETE FROM notes WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NOT NULL"},
    // Up to ?2 of the account's deleted notes, for good.
    {id::emptyTrash, R"sql(
    DELETE FROM notes WHERE seq IN (
        SELECT seq FROM notes WHERE account_id = ?1 AND deleted_at IS NOT NULL LIMIT ?2))sql"},
    // Up to ?2 notes deleted, or versions
    // replaced, before ?1.
    {id::purgeTrash, R"sql(
    DELETE FROM notes WHERE seq IN (
        SELECT seq FROM notes WHERE deleted_at IS NOT NULL AND deleted_at < ?1 LIMIT ?2))sql"},
    {id::purgeVersions, R"sql(
    DELETE FROM note_versions WHERE seq IN (
        SELECT seq FROM note_versions WHERE replaced_at < ?1 LIMIT ?2))sql"},

    // Versions: the text a change replaced.
    // The note's text, kept as a version before a change to
    // other text (?3) replaces it, and its size; nothing for the same text
    // or no such note. PostgreSQL locks the row, so that two changes at
    // once each keep what they replaced.
    {id::keepVersion, R"sql(
    INSERT INTO note_versions (note_id, account_id, body, replaced_at, author)
    SELECT id, account_id, body, ?4, ?5 FROM notes
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL AND {shown} AND body <> ?3
    RETURNING length(CAST(body AS BLOB)))sql",
     R"sql(
    INSERT INTO note_versions (note_id, account_id, body, replaced_at, author)
    SELECT id, account_id, body, ?4, ?5 FROM notes
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL AND {shown} AND body <> ?3
    FOR UPDATE
    RETURNING octet_length(body))sql"},
    // All but the note's ?2 newest, each one's size.
    {id::trimVersions, R"sql(
    DELETE FROM note_versions WHERE note_id = ?1 AND seq <= (
        SELECT seq FROM note_versions WHERE note_id = ?1 ORDER BY seq DESC LIMIT 1 OFFSET ?2)
    RETURNING length(CAST(body AS BLOB)))sql",
     R"sql(
    DELETE FROM note_versions WHERE note_id = ?1 AND seq <= (
        SELECT seq FROM note_versions WHERE note_id = ?1 ORDER BY seq DESC LIMIT 1 OFFSET ?2)
    RETURNING octet_length(body))sql"},
    // Newest first, without their text.
    {id::noteVersions, R"sql(
    SELECT seq, replaced_at, author, length(CAST(body AS BLOB)) FROM note_versions
    WHERE note_id = ?1 AND account_id = ?2
    ORDER BY seq DESC)sql",
     R"sql(
    SELECT seq, replaced_at, author, octet_length(body) FROM note_versions
    WHERE note_id = ?1 AND account_id = ?2
    ORDER BY seq DESC)sql"},
    {id::noteVersion, R"sql(
    SELECT seq, body, replaced_at, author FROM note_versions
    WHERE seq = ?1 AND note_id = ?2 AND account_id = ?3)sql"},

    // Export and import.
    // Whose it is, its text and whether it is deleted, any account's.
    {id::noteByID, "SELECT account_id, body, deleted_at IS NOT NULL FROM notes WHERE id = ?1"},
    // Copying a database.
    {id::readVersions,
     "SELECT seq, note_id, account_id, body, replaced_at, author FROM note_versions ORDER BY seq"},
    {id::copyVersion, R"sql(
    INSERT INTO note_versions (seq, note_id, account_id, body, replaced_at, author)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6))sql"},
    // Whether the account has a note of this text and these
    // times (one imported before under a new ID).
    {id::sameNoteHeld, R"sql(
    SELECT 1 FROM notes
    WHERE account_id = ?1 AND deleted_at IS NULL AND updated_at = ?2 AND created_at = ?3
      AND body = ?4
      AND (import_id IS NULL OR import_id = ?5 OR import_id NOT IN (SELECT id FROM imports))
    LIMIT 1)sql"},

    // An import's notes are staged: written with its ID (?7) while the
    // import is listed in imports, which every read of notes treats as
    // absent, and shown all at once by taking the import off the list. Its
    // bytes count toward the account's limit (?6) from the start.
    {id::beginImport,
     "INSERT INTO imports (account_id, heartbeat_at) VALUES (?1, ?2) RETURNING id"},
    {id::insertStagedNote, R"sql(
    INSERT INTO notes (id, account_id, body, created_at, updated_at, import_id)
    SELECT ?1, ?2, ?3, ?4, ?5, ?7
    WHERE (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?2)
          + length(CAST(?3 AS BLOB)) <= ?6)sql",
     R"sql(
    INSERT INTO notes (id, account_id, body, created_at, updated_at, import_id)
    SELECT ?1, ?2, ?3, ?4, ?5, ?7
    WHERE (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?2)
          + octet_length(?3) <= ?6)sql"},
    // Whose note has an ID, its text, and whether another import (not ?2)
    // is staging it.
    {id::importHolder, R"sql(
    SELECT account_id, body,
           import_id IS NOT NULL AND import_id <> ?2 AND import_id IN (SELECT id FROM imports)
    FROM notes WHERE id = ?1)sql"},
    {id::heartbeatImport, "UPDATE imports SET heartbeat_at = ?2 WHERE id = ?1"},
    // The one small step that shows every note of the import.
    {id::finishImport, "DELETE FROM imports WHERE id = ?1"},
    // Up to ?2 of an unfinished import's notes, for good.
    {id::dropStagedNotes, R"sql(
    DELETE FROM notes WHERE seq IN (SELECT seq FROM notes WHERE import_id = ?1 LIMIT ?2))sql"},
    // Unfinished imports last heard of before ?1.
    {id::staleImports, "SELECT id FROM imports WHERE heartbeat_at < ?1"},

    // SQLite only. The notes written
    // since the last commit go into the search index together, in one
    // statement.
    {id::indexPendingNotes, R"sql(
    INSERT INTO notes_search (rowid, body)
    SELECT n.seq, n.body FROM notes_unindexed u JOIN notes n ON n.seq = u.seq)sql"},
    {id::forgetIndexedNotes, "DELETE FROM notes_unindexed"},
    // Those of the same notes
    // that hold a character of the scripts written without spaces, listed
    // and put into the trigram index, before the list is cleared. CROSS
    // JOIN keeps the short list the outer loop.
    {id::markPendingTrigrams, R"sql(
    INSERT INTO notes_trigrammed (seq)
    SELECT n.seq FROM notes_unindexed u CROSS JOIN notes n ON n.seq = u.seq
    WHERE quibd_in_spaceless_script(n.body))sql"},
    {id::indexPendingTrigrams, R"sql(
    INSERT INTO notes_trigrams (rowid, body)
    SELECT n.seq, n.body
    FROM notes_unindexed u CROSS JOIN notes_trigrammed t ON t.seq = u.seq
        CROSS JOIN notes n ON n.seq = u.seq)sql"},

    // searchRuns, searchRunsAndWords, searchWordsAndShortRuns,
    // The note's text (PostgreSQL: as its index reads it),
    // for a snippet made by the store (search_snippet.hpp). Values: ?1 the
    // account, ?2 the FTS5 query of the words, ?3 that of the runs of 3
    // characters or more, ?4 the limit, ?5 the shorter runs as a JSON array
    // (SQLite); ?6 the to_tsquery text of the words, ?7 a LIKE pattern of
    // the longest run (which PostgreSQL's trigram index takes; "%%" when there
    // is none), ?8 every run as a JSON array (PostgreSQL). Each ranks as
    // searchNotes does, from the note alone: SQLite's quibd_rank counts the
    // trigram index's tokens (about one a character, hence its typical
    // length of 300); PostgreSQL's quibd_substring_rank is the same measure
    // of the runs, added to ts_rank of the words. With only short runs
    // there is no index to rank by: the most recently changed first.
    {id::searchRuns, R"sql(
    SELECT n.id, n.body, n.updated_at
    FROM notes_trigrams JOIN notes n ON n.seq = notes_trigrams.rowid
    WHERE notes_trigrams MATCH ?3 AND notes_trigrams.rank MATCH 'quibd_rank(300)'
      AND n.account_id = ?1 AND n.deleted_at IS NULL AND {shown n}
      AND NOT EXISTS (SELECT 1 FROM json_each(?5) t WHERE instr(lower(n.body), lower(t.value)) = 0)
    ORDER BY notes_trigrams.rank
    LIMIT ?4)sql",
     R"sql(
    SELECT id, txt, updated_at
    FROM (SELECT n.id, n.updated_at, left(quibd_note_text(n.body), 200000) AS txt
          FROM notes n
          WHERE n.account_id = ?1 AND n.deleted_at IS NULL AND {shown n}
            AND left(quibd_note_text(n.body), 200000) ILIKE ?7
          OFFSET 0) found
    WHERE NOT EXISTS (SELECT 1 FROM jsonb_array_elements_text(?8::JSONB) t
                      WHERE strpos(lower(txt), lower(t)) = 0)
    ORDER BY quibd_substring_rank(txt, ?8::JSONB) DESC, updated_at DESC
    LIMIT ?4)sql"},
    {id::searchRunsAndWords, R"sql(
    SELECT n.id, n.body, n.updated_at
    FROM notes_trigrams JOIN notes n ON n.seq = notes_trigrams.rowid
    WHERE notes_trigrams MATCH ?3 AND notes_trigrams.rank MATCH 'quibd_rank(300)'
      AND n.account_id = ?1 AND n.deleted_at IS NULL AND {shown n}
      AND n.seq IN (SELECT rowid FROM notes_search WHERE notes_search MATCH ?2)
      AND NOT EXISTS (SELECT 1 FROM json_each(?5) t WHERE instr(lower(n.body), lower(t.value)) = 0)
    ORDER BY notes_trigrams.rank
    LIMIT ?4)sql",
     R"sql(
    SELECT id, txt, updated_at
    FROM (SELECT n.id, n.updated_at, ts_rank(n.search, query) AS words,
                 left(quibd_note_text(n.body), 200000) AS txt
          FROM notes n, to_tsquery('simple', ?6) query
          WHERE n.account_id = ?1 AND n.deleted_at IS NULL AND {shown n} AND n.search @@ query
            AND left(quibd_note_text(n.body), 200000) ILIKE ?7
          OFFSET 0) found
    WHERE NOT EXISTS (SELECT 1 FROM jsonb_array_elements_text(?8::JSONB) t
                      WHERE strpos(lower(txt), lower(t)) = 0)
    ORDER BY words + quibd_substring_rank(txt, ?8::JSONB) DESC, updated_at DESC
    LIMIT ?4)sql"},
    {id::searchWordsAndShortRuns, R"sql(
    SELECT n.id, n.body, n.updated_at
    FROM notes_search JOIN notes n ON n.seq = notes_search.rowid
    WHERE notes_search MATCH ?2 AND notes_search.rank MATCH 'quibd_rank()'
      AND n.account_id = ?1 AND n.deleted_at IS NULL AND {shown n}
      AND NOT EXISTS (SELECT 1 FROM json_each(?5) t WHERE instr(lower(n.body), lower(t.value)) = 0)
    ORDER BY notes_search.rank
    LIMIT ?4)sql",
     R"sql(
    SELECT id, txt, updated_at
    FROM (SELECT n.id, n.updated_at, ts_rank(n.search, query) AS words,
                 left(quibd_note_text(n.body), 200000) AS txt
          FROM notes n, to_tsquery('simple', ?6) query
          WHERE n.account_id = ?1 AND n.deleted_at IS NULL AND {shown n} AND n.search @@ query
          OFFSET 0) found
    WHERE NOT EXISTS (SELECT 1 FROM jsonb_array_elements_text(?8::JSONB) t
                      WHERE strpos(lower(txt), lower(t)) = 0)
    ORDER BY words + quibd_substring_rank(txt, ?8::JSONB) DESC, updated_at DESC
    LIMIT ?4)sql"},
    {id::searchShortRuns, R"sql(
    SELECT n.id, n.body, n.updated_at FROM notes n
    WHERE n.account_id = ?1 AND n.deleted_at IS NULL AND {shown n}
      AND NOT EXISTS (SELECT 1 FROM json_each(?5) t WHERE instr(lower(n.body), lower(t.value)) = 0)
    ORDER BY n.updated_at DESC, n.created_at DESC, n.seq DESC
    LIMIT ?4)sql",
     R"sql(
    SELECT n.id, left(quibd_note_text(n.body), 200000), n.updated_at FROM notes n
    WHERE n.account_id = ?1 AND n.deleted_at IS NULL AND {shown n}
      AND NOT EXISTS (SELECT 1 FROM jsonb_array_elements_text(?8::JSONB) t
                      WHERE strpos(lower(left(quibd_note_text(n.body), 200000)), lower(t)) = 0)
    ORDER BY n.updated_at DESC, n.created_at DESC, n.seq DESC
    LIMIT ?4)sql"},

    // PostgreSQL sums BIGINTs as NUMERIC: read back as one.
    {id::accountBytesOf, R"sql(
    SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?1)sql",
     R"sql(
    SELECT CAST(coalesce(sum(bytes), 0) AS BIGINT) FROM account_bytes WHERE account_id = ?1)sql"},
    // An account's bucket of writes (service/write_rate.cpp's, counted
    // the same way) filled to now (?2) and one write (?4 units) taken from it
    // when it holds one: ?3 the burst, ?5 the units it fills by each
    // microsecond, ?6 the microseconds past which it is full. Whether the
    // write was granted, and the units left. One statement, in autocommit:
    // one round trip. PostgreSQL only: on SQLite one process holds the
    // database and counts in memory, and this never runs.
    {id::takeWrite, "SELECT 1, 0",
     R"sql(
    INSERT INTO account_write_rates AS r (account_id, units, filled_at, granted)
    VALUES (?1, ?3 - ?4, ?2, true)
    ON CONFLICT (account_id) DO UPDATE SET
        units = least(?3, r.units + least(greatest(?2 - r.filled_at, 0), ?6) * ?5)
                - CASE WHEN least(?3, r.units + least(greatest(?2 - r.filled_at, 0), ?6) * ?5) >= ?4
                       THEN ?4 ELSE 0 END,
        granted = least(?3, r.units + least(greatest(?2 - r.filled_at, 0), ?6) * ?5) >= ?4,
        filled_at = greatest(r.filled_at, ?2)
    RETURNING granted, units)sql"},
}};

constexpr bool eachInItsPlace() {
    for (std::size_t i = 0; i < catalogue.size(); ++i)
        if (static_cast<std::size_t>(catalogue[i].id) != i || catalogue[i].sql == nullptr)
            return false;
    return true;
}
static_assert(eachInItsPlace(), "each statement's entry stands at its ID's place, with its SQL");

// The one place that says which notes are there: a note of an import still
// under way (listed in imports) is not, to any read or change of notes, until
// the import's last step takes it off that list. A statement says "{shown}",
// or "{shown n}" for notes read as n.
std::string withShownNotes(std::string_view sql) {
    constexpr std::string_view shown = "{shown}", shownAs = "{shown n}";
    std::string out;
    out.reserve(sql.size() + 64);
    for (std::size_t at = 0; at < sql.size();) {
        if (sql.substr(at).starts_with(shown)) {
            out += "(import_id IS NULL OR import_id NOT IN (SELECT id FROM imports))";
            at += shown.size();
        } else if (sql.substr(at).starts_with(shownAs)) {
            out += "(n.import_id IS NULL OR n.import_id NOT IN (SELECT id FROM imports))";
            at += shownAs.size();
        } else {
            out += sql[at++];
        }
    }
    return out;
}

} // namespace

const char* sqlOf(statementID id, dialect in) {
    // Written out once, when first asked for: the catalogue stays what the
    // compiler checks, and no statement is rewritten twice.
    static const auto written = [] {
        std::array<std::array<std::string, 2>, statementCount> texts;
        for (const statementText& text : catalogue) {
            auto& both = texts[static_cast<std::size_t>(text.id)];
            both[0] = withShownNotes(text.sql);
            both[1] = withShownNotes(text.postgres != nullptr ? text.postgres : text.sql);
        }
        return texts;
    }();
    return written[static_cast<std::size_t>(id)][in == dialect::postgres ? 1 : 0].c_str();
}

} // namespace quib::quibd::store
