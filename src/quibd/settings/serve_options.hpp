#pragma once
// Every option of `quibd serve`, one row each: its name, what it takes, its
// default, its bounds and its help. The parser, `serve --help` and the
// settings each wing is given are all made from this table, and the tests
// hold the manual, the completions and the operators' list against it, so
// an option is added, or a default changed, here alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quib::quibd::settings {

// In the order `serve --help` lists them.
enum class setting : std::uint8_t {
    listen,
    db,
    basePath,
    listLimit,
    tlsCert,
    tlsKey,
    maxConnectionsPerAddress,
    maxConnections,
    maxBufferedMiB,
    headTimeout,
    bodyTimeout,
    accountWritesPerMinute,
    maxAccountMiB,
    trashDays,
    historyVersions,
    dbConnections,
    threads,
    publicURL,
    trustedProxy,
};
inline constexpr std::size_t settingCount = static_cast<std::size_t>(setting::trustedProxy) + 1;

enum class settingKind : std::uint8_t {
    number,   // a whole number within [low, high]
    text,     // a text its own parser reads
    repeated, // a text that may be given again, each value kept
};

inline constexpr std::string_view defaultMark = "{default}";

struct settingRow {
    setting key;
    std::string_view name;  // with its dashes
    std::string_view value; // what the help calls its value: "N", "FILE"
    settingKind kind;
    // The default of a number; a text's default is `defaultText` ("": none,
    // or one said in words in `help`).
    std::int64_t defaultNumber = 0;
    std::string_view defaultText = "";
    std::int64_t low = 0;
    std::int64_t high = 0;
    // What the help says, its lines wrapped as printed; defaultMark stands
    // for the default, so that it is typed only once.
    std::string_view help = "";
};

inline constexpr std::array<settingRow, settingCount> serveSettings{{
    {.key = setting::listen,
     .name = "--listen",
     .value = "HOST:PORT",
     .kind = settingKind::text,
     .defaultText = "127.0.0.1:8787",
     .help = "where to listen (default {default}; IPv6 as\n"
             "[::1]:8787; port 0 picks a free port)"},
    {.key = setting::db,
     .name = "--db",
     .value = "PATH",
     .kind = settingKind::text,
     .help = "the database: a SQLite file (default $QUIBD_DB,\n"
             "else $XDG_DATA_HOME/quibd/quibd.db, else\n"
             "~/.local/share/quibd/quibd.db; never the one\n"
             "/etc/default/quibd names, which systemd hands the\n"
             "service itself), or a PostgreSQL URI\n"
             "(postgresql://… or postgres://…, with every libpq\n"
             "parameter; the password may come from PGPASSWORD or\n"
             "~/.pgpass), which several instances can share"},
    {.key = setting::basePath,
     .name = "--base-path",
     .value = "PATH",
     .kind = settingKind::text,
     .defaultText = "/quib",
     .help = "the path the service lives under (default {default})"},
    {.key = setting::listLimit,
     .name = "--list-limit",
     .value = "N",
     .kind = settingKind::number,
     .defaultNumber = 1000,
     .low = 1,
     .high = 1'000'000,
     .help = "the most notes one list reply holds (default {default})"},
    {.key = setting::tlsCert,
     .name = "--tls-cert",
     .value = "FILE",
     .kind = settingKind::text,
     .help = "serve HTTPS with this PEM certificate (chain)"},
    {.key = setting::tlsKey,
     .name = "--tls-key",
     .value = "FILE",
     .kind = settingKind::text,
     .help = "and this PEM private key; with $CREDENTIALS_DIRECTORY\n"
             "set (systemd's LoadCredential=), a FILE without a\n"
             "slash is read from that directory"},
    {.key = setting::maxConnectionsPerAddress,
     .name = "--max-connections-per-address",
     .value = "N",
     .kind = settingKind::number,
     .defaultNumber = 64,
     .low = 0,
     .high = 1'000'000,
     .help = "connections at once from one client address, or one\n"
             "IPv6 /64 (default {default}; 0: no limit)"},
    {.key = setting::maxConnections,
     .name = "--max-connections",
     .value = "N",
     .kind = settingKind::number,
     .defaultNumber = 0, // as many as descriptors allow
     .low = 1,
     .high = 1'000'000,
     .help = "connections at once in all (default: as many as the\n"
             "open-file limit allows)"},
    {.key = setting::maxBufferedMiB,
     .name = "--max-buffered-mib",
     .value = "N",
     .kind = settingKind::number,
     .defaultNumber = 64,
     .low = 1,
     .high = 1 << 20,
     .help = "request bodies held in memory at once, in MiB, across\n"
             "all requests, and as much for replies not yet taken;\n"
             "one client holds at most an eighth of either; past\n"
             "it new bodies and replies get 503 (default {default})"},
    {.key = setting::headTimeout,
     .name = "--head-timeout",
     .value = "SECONDS",
     .kind = settingKind::number,
     .defaultNumber = 10,
     .low = 1,
     .high = 3600,
     .help = "a request's head must arrive within this many seconds\n"
             "of the connection opening or its previous request\n"
             "ending (default {default})"},
    {.key = setting::bodyTimeout,
     .name = "--body-timeout",
     .value = "SECONDS",
     .kind = settingKind::number,
     .defaultNumber = 60,
     .low = 1,
     .high = 3600,
     .help = "a request's body must arrive within this many seconds\n"
             "of its head (default {default})"},
    {.key = setting::accountWritesPerMinute,
     .name = "--account-writes-per-minute",
     .value = "N",
     .kind = settingKind::number,
     .defaultNumber = 600,
     .low = 0,
     .high = 1'000'000,
     .help = "writes one account may make a minute, with bursts of\n"
             "a quarter of that; past it 429 (default {default}; 0: no\n"
             "limit)"},
    {.key = setting::maxAccountMiB,
     .name = "--max-account-mib",
     .value = "N",
     .kind = settingKind::number,
     .defaultNumber = 1024,
     .low = 0,
     .high = 1 << 30,
     .help = "the most one account's notes may take, in MiB, its\n"
             "trash and history included; a write past it gets 507\n"
             "and is not saved (default {default}; 0: no limit)"},
    {.key = setting::trashDays,
     .name = "--trash-days",
     .value = "N",
     .kind = settingKind::number,
     .defaultNumber = 30,
     .low = 0,
     .high = 36'500,
     .help = "how long a deleted note waits in its account's trash,\n"
             "and a replaced text in its note's history, before\n"
             "they are removed for good (default {default}; 0: deleting\n"
             "is for good at once, and only --history-versions\n"
             "bounds the history)"},
    {.key = setting::historyVersions,
     .name = "--history-versions",
     .value = "N",
     .kind = settingKind::number,
     .defaultNumber = 50,
     .low = 0,
     .high = 10'000,
     .help = "the most earlier versions kept of each note (default\n"
             "{default}; 0: none)"},
    {.key = setting::dbConnections,
     .name = "--db-connections",
     .value = "N",
     .kind = settingKind::number,
     .defaultNumber = 32,
     .low = 1,
     .high = 10'000,
     .help = "the most connections to PostgreSQL held open at once;\n"
             "requests past them wait for one, up to 10 s, then\n"
             "get 503 (default {default}; unused with SQLite)"},
    {.key = setting::threads,
     .name = "--threads",
     .value = "N",
     .kind = settingKind::number,
     .defaultNumber = 0, // twice the processors
     .low = 1,
     .high = 1024,
     .help = "threads serving connections, each an event loop\n"
             "(default twice the processors, at least 4)"},
    {.key = setting::publicURL,
     .name = "--public-url",
     .value = "URL",
     .kind = settingKind::text,
     .help = "the base URL users reach it at through a reverse\n"
             "proxy, such as https://notes.example.org/quib: shown\n"
             "on the token page, used in redirects, and its scheme\n"
             "decides whether cookies are Secure"},
    {.key = setting::trustedProxy,
     .name = "--trusted-proxy",
     .value = "CIDR",
     .kind = settingKind::repeated,
     .help = "a proxy in front (repeatable; 127.0.0.1 or\n"
             "10.0.0.0/8): from these peers alone the client's\n"
             "address is read from X-Forwarded-For or Forwarded"},
}};

// Each key has its row, at its own index: a row left out, or out of
// place, does not compile.
consteval bool everyKeyInItsRow() {
    for (std::size_t i = 0; i < serveSettings.size(); ++i)
        if (static_cast<std::size_t>(serveSettings[i].key) != i) return false;
    return true;
}
static_assert(everyKeyInItsRow(), "serveSettings must hold one row per setting, in key order");

constexpr const settingRow& rowOf(setting key) {
    return serveSettings[static_cast<std::size_t>(key)];
}

// A number's default, for the wings' own defaults to start from.
constexpr std::int64_t defaultOf(setting key) {
    return rowOf(key).defaultNumber;
}

// The default as the help states it: "" for a row whose help says it in
// words or has none.
inline std::string shownDefault(const settingRow& row) {
    if (row.help.find(defaultMark) == std::string_view::npos) return "";
    return row.kind == settingKind::number ? std::to_string(row.defaultNumber)
                                           : std::string(row.defaultText);
}

} // namespace quib::quibd::settings
