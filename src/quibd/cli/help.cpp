#include "quibd/cli/help.hpp"

#include "quibd/settings/budgets.hpp"
#include "quibd/settings/serve_options.hpp"

#include <string>

namespace quib::quibd::cli {

constexpr std::string_view mainHelp = R"(quibd — the notes service for quib

Usage:
  quibd serve [--listen HOST:PORT] [--db PATH] [--base-path PATH] [--list-limit N]
              [--tls-cert FILE --tls-key FILE] [--public-url URL]
              [--trusted-proxy CIDR]...
  quibd token create LOGIN [--name NAME] [--db PATH]
  quibd token list [--db PATH]
  quibd token revoke TOKEN-ID|ID-START|TOKEN [--db PATH]
  quibd user add LOGIN [--db PATH]
  quibd user passwd LOGIN [--db PATH]
  quibd user list [--db PATH]
  quibd user remove LOGIN [--yes] [--db PATH]
  quibd user unlock LOGIN [--db PATH]
  quibd backup --to FILE [--db PATH] [--force]
  quibd restore --from FILE [--db PATH]
  quibd export --user LOGIN --to FILE [--db PATH]
  quibd import --user LOGIN --from FILE [--db PATH]
  quibd migrate --from PATH --to URI
  quibd --version | version

--db takes a SQLite file or a PostgreSQL URI (postgresql://… or postgres://…);
without it, $QUIBD_DB names the database (set but empty, it is an error).
In a browser, <base URL>/notes holds the notes pages and <base URL>/tokens
the token page; `quibd serve --help` lists them.
Run `quibd <command> --help` for the details of a command.
)";

namespace {

constexpr std::string_view serveIntro = R"(Usage: quibd serve [options]

Serves quib's notes API, the notes pages and the token page until SIGINT or
SIGTERM, then finishes the requests in flight and exits.

)";

constexpr std::string_view servePages = R"(
The pages, under the base URL, for a browser (signed in on the token page):
  /notes               the notes: listed, searched, read, written, edited
  /notes/new           a new note
  /notes/<id>/history  a note's earlier texts, each one shown and restorable
  /notes/trash         deleted notes, restorable for --trash-days
  /notes/export        every note as a zip of Markdown files
  /notes/import        notes added from such an archive, or a zip or tar
  /tokens              signing in and out; tokens for quib made and revoked
  /healthz             200 while the database answers, else 503 (also once
                       a request found the file damaged); for monitors

It listens first and then opens (or creates) the database: a port in use
leaves none behind. A SQLite file must be quibd's, or empty, before anything
in it changes; a newer schema is refused, an older one migrated. Then PRAGMA
quick_check looks for damaged pages for at most {integrity} seconds (a damaged file
is refused; of a larger file only a part is checked, and a line says so).

When it is ready it prints "quibd: serving <base URL>": the URL it listens
at. One line per request goes to standard error, and one for each failed or
throttled sign-in ("sign-in failed: login LOGIN, address ADDRESS").
)";

// Where an option's help starts: its name and value fit before it, or
// stand on a line of their own.
constexpr std::size_t helpColumn = 23;

std::string replaced(std::string_view text, std::string_view mark, std::string_view with) {
    std::string out(text);
    if (const auto at = out.find(mark); at != std::string::npos) out.replace(at, mark.size(), with);
    return out;
}

// One option's lines, its help's lines indented to the column.
std::string optionLines(const settings::settingRow& row) {
    std::string label = "  " + std::string(row.name) + " " + std::string(row.value);
    std::string out = label.size() < helpColumn
                          ? label + std::string(helpColumn - label.size(), ' ')
                          : label + "\n" + std::string(helpColumn, ' ');
    const std::string help = replaced(row.help, settings::defaultMark, settings::shownDefault(row));
    for (const char c : help) {
        out += c;
        if (c == '\n') out.append(helpColumn, ' ');
    }
    return out + "\n";
}

} // namespace

const std::string& serveHelp() {
    static const std::string text = [] {
        std::string out(serveIntro);
        for (const settings::settingRow& row : settings::serveSettings)
            out += optionLines(row);
        return out + replaced(servePages, "{integrity}",
                              std::to_string(settings::integrityBudget.count()));
    }();
    return text;
}

constexpr std::string_view tokenHelp = R"(Usage:
  quibd token create LOGIN [--name NAME] [--db PATH]
      make a token for LOGIN, creating the account if it is new; the token
      is printed once and never stored (NAME: what it is for, default
      "command line")
  quibd token list [--db PATH]
      every token: ID, login, created, last used, name, under a head line
  quibd token revoke TOKEN-ID|ID-START|TOKEN [--db PATH]
      revoke a token at once, named by its ID, by 4 or more of its ID's
      first characters that no other ID starts with, or by the token
      itself (only its hash is looked up; it is never printed); - reads
      the token from standard input, out of ps and the shell's history

A LOGIN is 1 to 64 of the characters A-Z a-z 0-9 . _ @ + - (not starting
with -). These commands work while `quibd serve` runs on the same database.
)";

constexpr std::string_view userHelp = R"(Usage:
  quibd user add LOGIN [--db PATH]
      create an account with a password, for signing in on the token page
  quibd user passwd LOGIN [--db PATH]
      set or change an account's password; its browser sessions end
  quibd user list [--db PATH]
      every account: login, created, password or not, tokens, notes, under
      a head line
  quibd user remove LOGIN [--yes] [--db PATH]
      remove an account with its tokens, sessions and notes, after asking
      (--yes: without asking)
  quibd user unlock LOGIN [--db PATH]
      forget the login's failed sign-ins, so that no address is held back
      from signing in as it

The password is read without echo on a terminal, after "Password:" (and,
once it is long enough, again, to catch typing mistakes), else as one line
from standard input, with no prompt. It needs at least 10 characters. Accounts made by `quibd token create` have no password until
one is set. These commands work while `quibd serve` runs on the same database.
)";

constexpr std::string_view backupHelp = R"(Usage: quibd backup --to FILE [--db PATH] [--force]

Copies a SQLite database to FILE while `quibd serve` goes on serving and
writing: one consistent snapshot, checked before it is put in place,
readable by its owner only. FILE must not exist, unless --force is given
and it is a regular file; a symbolic link, a device, a directory and the
database's own files (its -wal, -shm and -journal too) are never replaced.
To restore, stop the service and run `quibd restore --from FILE`. For a
PostgreSQL database use pg_dump instead.
)";

constexpr std::string_view exportHelp = R"(Usage: quibd export --user LOGIN --to FILE [--db PATH]

Writes every note of LOGIN (not those in the trash) to FILE as a zip archive,
the same one the notes page's Export gives: a Markdown file per note, named
<created date>-<short ID>-<title>.md, holding a small front matter block (id,
created, updated) and then the note exactly as written; and index.json with
every note's fields. FILE is readable by its owner only and written whole
(a temporary file renamed into place); an existing FILE is not replaced. The
service may go on serving meanwhile.
)";

constexpr std::string_view importHelp = R"(Usage: quibd import --user LOGIN --from FILE [--db PATH]

Adds the notes of the archive FILE to LOGIN's: an export (from the page or
`quibd export`) brings its notes back with their IDs and times, and a zip or
tar (plain or gzip) of other Markdown files (*.md) adds each as a new note
dated by its file. All of it is imported in one transaction, or nothing: a
note already there with the same text is skipped, so importing an archive
twice changes nothing; a note whose ID another note has gets a new ID. An
archive with names outside its folder, a file that is not UTF-8 text, more
than 1,000,000 files, a file larger than 1 MiB or more than 16 GiB in all is
refused before anything is written.
)";

constexpr std::string_view restoreHelp = R"(Usage: quibd restore --from FILE [--db PATH]

Puts the backup FILE (made by `quibd backup`) in the SQLite database's place:
the backup is checked (whole, quibd's, of a schema this quibd knows), copied
beside the database with the owner and mode of the file it replaces, and
renamed over it; the replaced database's -wal and -shm files are removed.
Refused while a quibd serves the database (serve holds a lock on the file):
stop the service first. For PostgreSQL use pg_restore instead.
)";

constexpr std::string_view migrateHelp = R"(Usage: quibd migrate --from PATH --to URI

Copies the SQLite database PATH into the empty PostgreSQL database URI, in one
transaction: accounts with their passwords, tokens, and notes with their
times. Browser sessions are not copied: people sign in on the page again.
The SQLite file is brought up to date first and is otherwise left as it was.
)";

constexpr std::string_view versionText = "quibd " QUIB_VERSION "\n";

} // namespace quib::quibd::cli
