#include "quibd/store/statements.hpp"

#include <array>

namespace quib::quibd {

namespace {

struct statementText {
    const char* sql;
    const char* postgres = nullptr; // where PostgreSQL needs other words
};

constexpr std::array<statementText, statementCount> catalogue{{
    // tokenAccount
    {R"sql(
    SELECT t.id, a.id, a.login, t.last_used_at, t.name
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    WHERE t.hash = ?1)sql"},
    // tokenAccountAndNotes: tokenAccount's columns and then listNotes' on
    // each row, one row a note (its columns null for an account without
    // notes), no row for an unknown token: one statement, one snapshot.
    {R"sql(
    SELECT t.id, a.id, a.login, t.last_used_at, t.name,
           n.id, n.body, n.created_at, n.updated_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    LEFT JOIN (
        SELECT account_id, id, body, created_at, updated_at, seq FROM notes
        WHERE account_id = (SELECT account_id FROM tokens WHERE hash = ?1)
          AND deleted_at IS NULL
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
            FROM notes WHERE account_id = t.account_id AND deleted_at IS NULL
            ORDER BY updated_at DESC, created_at DESC, seq DESC
            LIMIT ?2) listed
        WHERE before <= ?3) n ON true
    WHERE t.hash = ?1
    ORDER BY n.updated_at DESC, n.created_at DESC, n.seq DESC)sql"},
    // touchToken
    {R"sql(
    UPDATE tokens SET last_used_at = ?1
    WHERE id = ?2 AND (last_used_at IS NULL OR last_used_at < ?1))sql"},
    // insertNote: with its creation (?4) and update (?5) times; nothing is
    // inserted when the account's notes would take more than ?6 bytes with
    // it (account_bytes, kept by triggers).
    {R"sql(
    INSERT INTO notes (id, account_id, body, created_at, updated_at)
    SELECT ?1, ?2, ?3, ?4, ?5
    WHERE (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?2)
          + length(CAST(?3 AS BLOB)) <= ?6)sql",
     R"sql(
    INSERT INTO notes (id, account_id, body, created_at, updated_at)
    SELECT ?1, ?2, ?3, ?4, ?5
    WHERE (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?2)
          + octet_length(?3) <= ?6)sql"},
    // listNotes: SQLite hands rows over one at a time and the reader stops
    // when its budget (?3) is spent; PostgreSQL sends the whole result at
    // once, so it leaves out the notes whose predecessors' bodies already
    // exceed the budget.
    {R"sql(
    SELECT id, body, created_at, updated_at FROM notes
    WHERE account_id = ?1 AND deleted_at IS NULL
    ORDER BY updated_at DESC, created_at DESC, seq DESC
    LIMIT ?2)sql",
     R"sql(
    SELECT id, body, created_at, updated_at FROM (
        SELECT id, body, created_at, updated_at, seq,
               coalesce(sum(octet_length(body)) OVER (
                   ORDER BY updated_at DESC, created_at DESC, seq DESC
                   ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS before
        FROM notes WHERE account_id = ?1 AND deleted_at IS NULL
        ORDER BY updated_at DESC, created_at DESC, seq DESC
        LIMIT ?2) listed
    WHERE before <= ?3
    ORDER BY updated_at DESC, created_at DESC, seq DESC)sql"},
    // updateNote: the update time moves forward even when the clock does
    // not. Nothing changes when the account's notes would take more than ?5
    // bytes after it, unless the note shrinks.
    {R"sql(
    UPDATE notes
    SET body = ?1, updated_at = CASE WHEN ?2 > updated_at THEN ?2 ELSE updated_at + 1 END
    WHERE id = ?3 AND account_id = ?4 AND deleted_at IS NULL
      AND (length(CAST(?1 AS BLOB)) <= length(CAST(body AS BLOB))
           OR (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?4)
              - length(CAST(body AS BLOB)) + length(CAST(?1 AS BLOB)) <= ?5)
    RETURNING id, body, created_at, updated_at)sql",
     R"sql(
    UPDATE notes
    SET body = ?1, updated_at = CASE WHEN ?2 > updated_at THEN ?2 ELSE updated_at + 1 END
    WHERE id = ?3 AND account_id = ?4 AND deleted_at IS NULL
      AND (octet_length(?1) <= octet_length(body)
           OR (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?4)
              - octet_length(body) + octet_length(?1) <= ?5)
    RETURNING id, body, created_at, updated_at)sql"},
    // deleteNote: for good, with the trash turned off.
    {"DELETE FROM notes WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL"},
    // insertAccount
    {R"sql(
    INSERT INTO accounts (login, created_at) VALUES (?1, ?2)
    ON CONFLICT (login) DO NOTHING)sql"},
    // insertToken
    {R"sql(
    INSERT INTO tokens (id, account_id, hash, name, created_at)
    SELECT ?1, id, ?2, ?3, ?4 FROM accounts WHERE login = ?5)sql"},
    // insertFormToken
    {R"sql(
    INSERT INTO tokens (id, account_id, hash, name, created_at, form_nonce)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6)
    ON CONFLICT (account_id, form_nonce) DO NOTHING)sql"},
    // listTokens
    {R"sql(
    SELECT t.id, a.login, t.name, t.created_at, t.last_used_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    ORDER BY a.login, t.created_at, t.id)sql"},
    // accountTokens
    {R"sql(
    SELECT t.id, a.login, t.name, t.created_at, t.last_used_at
    FROM tokens t JOIN accounts a ON a.id = t.account_id
    WHERE t.account_id = ?1
    ORDER BY t.created_at, t.id)sql"},
    // deleteToken
    {"DELETE FROM tokens WHERE id = ?1"},
    // deleteAccountToken
    {"DELETE FROM tokens WHERE id = ?1 AND account_id = ?2"},
    // insertPasswordAccount
    {R"sql(
    INSERT INTO accounts (login, created_at, password_hash) VALUES (?1, ?2, ?3)
    ON CONFLICT (login) DO NOTHING)sql"},
    // updatePassword
    {"UPDATE accounts SET password_hash = ?1 WHERE login = ?2"},
    // deleteAccountSessions
    {R"sql(
    DELETE FROM sessions WHERE account_id = (SELECT id FROM accounts WHERE login = ?1))sql"},
    // credentials
    {"SELECT id, password_hash FROM accounts WHERE login = ?1"},
    // listAccounts
    {R"sql(
    SELECT a.login, a.created_at, a.password_hash IS NOT NULL,
           (SELECT count(*) FROM tokens t WHERE t.account_id = a.id),
           (SELECT count(*) FROM notes n WHERE n.account_id = a.id AND n.deleted_at IS NULL)
    FROM accounts a ORDER BY a.login)sql"},
    // deleteAccount: its tokens, sessions and notes go with it (ON DELETE CASCADE).
    {"DELETE FROM accounts WHERE login = ?1"},
    // deleteExpiredSessions
    {"DELETE FROM sessions WHERE expires_at <= ?1"},
    // insertSession
    {R"sql(
    INSERT INTO sessions (hash, account_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4))sql"},
    // sessionAccount
    {R"sql(
    SELECT a.id, a.login FROM sessions s JOIN accounts a ON a.id = s.account_id
    WHERE s.hash = ?1 AND s.expires_at > ?2)sql"},
    // deleteSession
    {"DELETE FROM sessions WHERE hash = ?1"},
    // forgetFailures
    {"DELETE FROM sign_in_failures WHERE at < ?1"},
    // lockSignInKey: held to the end of the transaction, so that attempts
    // under one key are counted one at a time. SQLite needs nothing: its
    // write transactions already run one at a time.
    {"SELECT 0", "SELECT pg_advisory_xact_lock(hashtextextended(?1, 0))"},
    // insertFailure
    {R"sql(
    INSERT INTO sign_in_failures (key, at, login, attempt) VALUES (?1, ?2, ?3, ?4))sql"},
    // countFailures
    {R"sql(
    SELECT count(*), coalesce(min(at), 0) FROM sign_in_failures WHERE key = ?1 AND at > ?2)sql"},
    // clearFailures
    {"DELETE FROM sign_in_failures WHERE key = ?1"},
    // deleteAttempt
    {"DELETE FROM sign_in_failures WHERE attempt = ?1"},
    // forgetLoginFailures
    {"DELETE FROM sign_in_failures WHERE login = ?1 RETURNING attempt"},
    // ping
    {"SELECT 1"},
    // noteOf
    {R"sql(
    SELECT id, body, created_at, updated_at FROM notes
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL)sql"},
    // updateUnchangedNote: as updateNote (its limit ?6), while the note is
    // as it was seen (?5).
    {R"sql(
    UPDATE notes
    SET body = ?1, updated_at = CASE WHEN ?2 > updated_at THEN ?2 ELSE updated_at + 1 END
    WHERE id = ?3 AND account_id = ?4 AND updated_at = ?5 AND deleted_at IS NULL
      AND (length(CAST(?1 AS BLOB)) <= length(CAST(body AS BLOB))
           OR (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?4)
              - length(CAST(body AS BLOB)) + length(CAST(?1 AS BLOB)) <= ?6)
    RETURNING id, body, created_at, updated_at)sql",
     R"sql(
    UPDATE notes
    SET body = ?1, updated_at = CASE WHEN ?2 > updated_at THEN ?2 ELSE updated_at + 1 END
    WHERE id = ?3 AND account_id = ?4 AND updated_at = ?5 AND deleted_at IS NULL
      AND (octet_length(?1) <= octet_length(body)
           OR (SELECT coalesce(sum(bytes), 0) FROM account_bytes WHERE account_id = ?4)
              - octet_length(body) + octet_length(?1) <= ?6)
    RETURNING id, body, created_at, updated_at)sql"},
    // olderNotes, newerNotes: a page of the listing after or before a place
    // in it (the place's update time, creation time and seq).
    {R"sql(
    SELECT id, body, created_at, updated_at, seq FROM notes
    WHERE account_id = ?1 AND deleted_at IS NULL AND (updated_at, created_at, seq) < (?2, ?3, ?4)
    ORDER BY updated_at DESC, created_at DESC, seq DESC
    LIMIT ?5)sql"},
    {R"sql(
    SELECT id, body, created_at, updated_at, seq FROM notes
    WHERE account_id = ?1 AND deleted_at IS NULL AND (updated_at, created_at, seq) > (?2, ?3, ?4)
    ORDER BY updated_at, created_at, seq
    LIMIT ?5)sql"},
    // searchNotes: the best matches first, each with a snippet whose matched
    // words are marked by the bytes 2 and 3. SQLite reads the FTS5 query
    // (?2), PostgreSQL the to_tsquery text (?3); each builds the snippets of
    // the kept notes only. Each rank reads the note alone, never statistics
    // of the whole index: another account's notes cannot move the order
    // (quibd_rank is ours, see sqlite_rank.hpp; ts_rank is PostgreSQL's).
    // SQLite ranks through FTS5's rank column, so that FTS5 hands the rows
    // over best first and snippets are made for the kept ones alone (ordered
    // by the function itself, every match's snippet was made: 7x slower).
    {R"sql(
    SELECT n.id, snippet(notes_search, 0, char(2), char(3), '…', 16), n.updated_at
    FROM notes_search JOIN notes n ON n.seq = notes_search.rowid
    WHERE notes_search MATCH ?2 AND notes_search.rank MATCH 'quibd_rank()' AND n.account_id = ?1
      AND n.deleted_at IS NULL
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
          WHERE n.account_id = ?1 AND n.deleted_at IS NULL AND n.search @@ query
          ORDER BY score DESC, n.updated_at DESC
          LIMIT ?4) best
    ORDER BY score DESC, updated_at DESC)sql"},
    // savepoint, releaseSavepoint, rollbackToSavepoint
    {"SAVEPOINT one_write"},
    {"RELEASE one_write"},
    {"ROLLBACK TO one_write"},
    // readAccounts, readTokens, readNotes
    {"SELECT id, login, created_at, password_hash FROM accounts ORDER BY id"},
    {"SELECT id, account_id, hash, name, created_at, last_used_at, form_nonce FROM tokens"},
    {R"sql(
    SELECT seq, id, account_id, body, created_at, updated_at, deleted_at FROM notes
    ORDER BY seq)sql"},
    // copyAccount, copyToken, copyNote: the copied rows keep their numbers.
    {"INSERT INTO accounts (id, login, created_at, password_hash) VALUES (?1, ?2, ?3, ?4)"},
    {R"sql(
    INSERT INTO tokens (id, account_id, hash, name, created_at, last_used_at, form_nonce)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))sql"},
    {R"sql(
    INSERT INTO notes (seq, id, account_id, body, created_at, updated_at, deleted_at)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))sql"},
    // insertFormNote: a note made now (?4) within the limit (?5), naming the
    // form (?6); nothing when a note was made for that form already.
    {R"sql(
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
    // noteOfForm
    {"SELECT id, body, created_at, updated_at FROM notes WHERE account_id = ?1 AND form_nonce = "
     "?2"},

    // The trash: deleted notes keep their row (and so their ID) until purged.
    // trashNote
    {R"sql(
    UPDATE notes SET deleted_at = ?3
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL)sql"},
    // trashedNotes: newest deletion first, each body cut to its first ?3
    // bytes (a listing shows a preview).
    {R"sql(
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
    // trashedNoteOf
    {R"sql(
    SELECT id, body, created_at, updated_at, deleted_at FROM notes
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NOT NULL)sql"},
    // restoreNote
    {R"sql(
    UPDATE notes SET deleted_at = NULL
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NOT NULL)sql"},
    // purgeNote: one deleted note, for good.
    {"DELETE FROM notes WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NOT NULL"},
    // emptyTrash: up to ?2 of the account's deleted notes, for good.
    {R"sql(
    DELETE FROM notes WHERE seq IN (
        SELECT seq FROM notes WHERE account_id = ?1 AND deleted_at IS NOT NULL LIMIT ?2))sql"},
    // purgeTrash, purgeVersions: up to ?2 notes deleted, or versions
    // replaced, before ?1.
    {R"sql(
    DELETE FROM notes WHERE seq IN (
        SELECT seq FROM notes WHERE deleted_at IS NOT NULL AND deleted_at < ?1 LIMIT ?2))sql"},
    {R"sql(
    DELETE FROM note_versions WHERE seq IN (
        SELECT seq FROM note_versions WHERE replaced_at < ?1 LIMIT ?2))sql"},

    // Versions: the text a change replaced.
    // keepVersion: the note's text, kept as a version before a change to
    // other text (?3) replaces it; nothing for the same text or no such
    // note. PostgreSQL locks the row, so that two changes at once each keep
    // what they replaced.
    {R"sql(
    INSERT INTO note_versions (note_id, account_id, body, replaced_at, author)
    SELECT id, account_id, body, ?4, ?5 FROM notes
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL AND body <> ?3)sql",
     R"sql(
    INSERT INTO note_versions (note_id, account_id, body, replaced_at, author)
    SELECT id, account_id, body, ?4, ?5 FROM notes
    WHERE id = ?1 AND account_id = ?2 AND deleted_at IS NULL AND body <> ?3
    FOR UPDATE)sql"},
    // trimVersions: all but the note's ?2 newest.
    {R"sql(
    DELETE FROM note_versions WHERE note_id = ?1 AND seq <= (
        SELECT seq FROM note_versions WHERE note_id = ?1 ORDER BY seq DESC LIMIT 1 OFFSET ?2))sql"},
    // noteVersions: newest first, without their text.
    {R"sql(
    SELECT seq, replaced_at, author, length(CAST(body AS BLOB)) FROM note_versions
    WHERE note_id = ?1 AND account_id = ?2
    ORDER BY seq DESC)sql",
     R"sql(
    SELECT seq, replaced_at, author, octet_length(body) FROM note_versions
    WHERE note_id = ?1 AND account_id = ?2
    ORDER BY seq DESC)sql"},
    // noteVersion
    {R"sql(
    SELECT seq, body, replaced_at, author FROM note_versions
    WHERE seq = ?1 AND note_id = ?2 AND account_id = ?3)sql"},

    // Export and import.
    // noteByID: whose it is, its text and whether it is deleted, any account's.
    {"SELECT account_id, body, deleted_at IS NOT NULL FROM notes WHERE id = ?1"},
    // readVersions, copyVersion: copying a database.
    {"SELECT seq, note_id, account_id, body, replaced_at, author FROM note_versions ORDER BY seq"},
    {R"sql(
    INSERT INTO note_versions (seq, note_id, account_id, body, replaced_at, author)
    VALUES (?1, ?2, ?3, ?4, ?5, ?6))sql"},
    // sameNoteHeld: whether the account has a note of this text and these
    // times (one imported before under a new ID).
    {R"sql(
    SELECT 1 FROM notes
    WHERE account_id = ?1 AND deleted_at IS NULL AND updated_at = ?2 AND created_at = ?3
      AND body = ?4
    LIMIT 1)sql"},

    // indexPendingNotes, forgetIndexedNotes: SQLite only. The notes written
    // since the last commit go into the search index together, in one
    // statement.
    {R"sql(
    INSERT INTO notes_search (rowid, body)
    SELECT n.seq, n.body FROM notes_unindexed u JOIN notes n ON n.seq = u.seq)sql"},
    {"DELETE FROM notes_unindexed"},
    // markPendingTrigrams, indexPendingTrigrams: those of the same notes
    // that hold a character of the scripts written without spaces, listed
    // and put into the trigram index, before the list is cleared. CROSS
    // JOIN keeps the short list the outer loop.
    {R"sql(
    INSERT INTO notes_trigrammed (seq)
    SELECT n.seq FROM notes_unindexed u CROSS JOIN notes n ON n.seq = u.seq
    WHERE quibd_in_spaceless_script(n.body))sql"},
    {R"sql(
    INSERT INTO notes_trigrams (rowid, body)
    SELECT n.seq, n.body
    FROM notes_unindexed u CROSS JOIN notes_trigrammed t ON t.seq = u.seq
        CROSS JOIN notes n ON n.seq = u.seq)sql"},

    // searchRuns, searchRunsAndWords, searchWordsAndShortRuns,
    // searchShortRuns: the note's text (PostgreSQL: as its index reads it),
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
    {R"sql(
    SELECT n.id, n.body, n.updated_at
    FROM notes_trigrams JOIN notes n ON n.seq = notes_trigrams.rowid
    WHERE notes_trigrams MATCH ?3 AND notes_trigrams.rank MATCH 'quibd_rank(300)'
      AND n.account_id = ?1 AND n.deleted_at IS NULL
      AND NOT EXISTS (SELECT 1 FROM json_each(?5) t WHERE instr(lower(n.body), lower(t.value)) = 0)
    ORDER BY notes_trigrams.rank
    LIMIT ?4)sql",
     R"sql(
    SELECT id, txt, updated_at
    FROM (SELECT n.id, n.updated_at, left(quibd_note_text(n.body), 200000) AS txt
          FROM notes n
          WHERE n.account_id = ?1 AND n.deleted_at IS NULL
            AND left(quibd_note_text(n.body), 200000) ILIKE ?7
          OFFSET 0) found
    WHERE NOT EXISTS (SELECT 1 FROM jsonb_array_elements_text(?8::JSONB) t
                      WHERE strpos(lower(txt), lower(t)) = 0)
    ORDER BY quibd_substring_rank(txt, ?8::JSONB) DESC, updated_at DESC
    LIMIT ?4)sql"},
    {R"sql(
    SELECT n.id, n.body, n.updated_at
    FROM notes_trigrams JOIN notes n ON n.seq = notes_trigrams.rowid
    WHERE notes_trigrams MATCH ?3 AND notes_trigrams.rank MATCH 'quibd_rank(300)'
      AND n.account_id = ?1 AND n.deleted_at IS NULL
      AND n.seq IN (SELECT rowid FROM notes_search WHERE notes_search MATCH ?2)
      AND NOT EXISTS (SELECT 1 FROM json_each(?5) t WHERE instr(lower(n.body), lower(t.value)) = 0)
    ORDER BY notes_trigrams.rank
    LIMIT ?4)sql",
     R"sql(
    SELECT id, txt, updated_at
    FROM (SELECT n.id, n.updated_at, ts_rank(n.search, query) AS words,
                 left(quibd_note_text(n.body), 200000) AS txt
          FROM notes n, to_tsquery('simple', ?6) query
          WHERE n.account_id = ?1 AND n.deleted_at IS NULL AND n.search @@ query
            AND left(quibd_note_text(n.body), 200000) ILIKE ?7
          OFFSET 0) found
    WHERE NOT EXISTS (SELECT 1 FROM jsonb_array_elements_text(?8::JSONB) t
                      WHERE strpos(lower(txt), lower(t)) = 0)
    ORDER BY words + quibd_substring_rank(txt, ?8::JSONB) DESC, updated_at DESC
    LIMIT ?4)sql"},
    {R"sql(
    SELECT n.id, n.body, n.updated_at
    FROM notes_search JOIN notes n ON n.seq = notes_search.rowid
    WHERE notes_search MATCH ?2 AND notes_search.rank MATCH 'quibd_rank()'
      AND n.account_id = ?1 AND n.deleted_at IS NULL
      AND NOT EXISTS (SELECT 1 FROM json_each(?5) t WHERE instr(lower(n.body), lower(t.value)) = 0)
    ORDER BY notes_search.rank
    LIMIT ?4)sql",
     R"sql(
    SELECT id, txt, updated_at
    FROM (SELECT n.id, n.updated_at, ts_rank(n.search, query) AS words,
                 left(quibd_note_text(n.body), 200000) AS txt
          FROM notes n, to_tsquery('simple', ?6) query
          WHERE n.account_id = ?1 AND n.deleted_at IS NULL AND n.search @@ query
          OFFSET 0) found
    WHERE NOT EXISTS (SELECT 1 FROM jsonb_array_elements_text(?8::JSONB) t
                      WHERE strpos(lower(txt), lower(t)) = 0)
    ORDER BY words + quibd_substring_rank(txt, ?8::JSONB) DESC, updated_at DESC
    LIMIT ?4)sql"},
    {R"sql(
    SELECT n.id, n.body, n.updated_at FROM notes n
    WHERE n.account_id = ?1 AND n.deleted_at IS NULL
      AND NOT EXISTS (SELECT 1 FROM json_each(?5) t WHERE instr(lower(n.body), lower(t.value)) = 0)
    ORDER BY n.updated_at DESC, n.created_at DESC, n.seq DESC
    LIMIT ?4)sql",
     R"sql(
    SELECT n.id, left(quibd_note_text(n.body), 200000), n.updated_at FROM notes n
    WHERE n.account_id = ?1 AND n.deleted_at IS NULL
      AND NOT EXISTS (SELECT 1 FROM jsonb_array_elements_text(?8::JSONB) t
                      WHERE strpos(lower(left(quibd_note_text(n.body), 200000)), lower(t)) = 0)
    ORDER BY n.updated_at DESC, n.created_at DESC, n.seq DESC
    LIMIT ?4)sql"},
}};

} // namespace

const char* sqlOf(statementID id, dialect in) {
    const statementText& text = catalogue[static_cast<std::size_t>(id)];
    return in == dialect::postgres && text.postgres != nullptr ? text.postgres : text.sql;
}

} // namespace quib::quibd
