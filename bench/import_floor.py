#!/usr/bin/env python3
"""The floor under an import: LOGIN's notes inserted again by plain SQL in
one transaction, for a new account, with the search index kept as quibd's
writes keep it. Works on DB itself (give it a copy): prints notes/s.

    import_floor.py DB LOGIN
"""

import secrets
import sqlite3
import sys
import time

c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("PRAGMA foreign_keys = ON")
rows = c.execute("SELECT n.body, n.created_at, n.updated_at FROM notes n JOIN accounts a "
                 "ON a.id = n.account_id WHERE a.login = ?", (sys.argv[2],)).fetchall()
c.execute("INSERT INTO accounts (login, created_at) VALUES ('floor', 0)")
floor = c.execute("SELECT id FROM accounts WHERE login = 'floor'").fetchone()[0]
start = time.monotonic()
c.execute("BEGIN IMMEDIATE")
for body, created, updated in rows:
    c.execute("INSERT INTO notes (id, account_id, body, created_at, updated_at) "
              "VALUES (?, ?, ?, ?, ?)", (secrets.token_hex(16), floor, body, created, updated))
# Where the search index takes a transaction's notes just before its commit,
# as quibd's writes do.
if c.execute("SELECT 1 FROM sqlite_schema WHERE name = 'notes_unindexed'").fetchone():
    c.execute("INSERT INTO notes_search (rowid, body) SELECT n.seq, n.body "
              "FROM notes_unindexed u JOIN notes n ON n.seq = u.seq")
    c.execute("DELETE FROM notes_unindexed")
c.execute("COMMIT")
print("%.0f" % (len(rows) / (time.monotonic() - start)))
