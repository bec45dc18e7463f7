#include "quibd/store/postgres_db.hpp"

#include "quibd/waiting/waiting_place.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace quib::quibd::store {

namespace {

// The URI's connect_timeout (5 s unless it says otherwise; 0 for no limit),
// which libpq leaves to whoever drives a connection being made.
std::chrono::seconds connectTimeout(PGconn* db) {
    std::chrono::seconds timeout{5};
    PQconninfoOption* options = PQconninfo(db);
    for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
        if (std::string_view(o->keyword) != "connect_timeout" || o->val == nullptr) continue;
        const std::string_view text = o->val;
        int seconds = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec == std::errc() && end == text.data() + text.size())
            timeout = std::chrono::seconds(seconds <= 0 ? 24 * 3600 : std::max(seconds, 2));
    }
    PQconninfoFree(options);
    return timeout;
}

} // namespace

result<pgConnection> pgConnect(const std::string& uri) {
    // Earlier keywords are overridden by the URI's own, later ones are not.
    // A server or network that dies silently must not hold a connection, or
    // the request waiting on it, for ever: TCP keepalives notice a dead peer
    // within about a minute, and no statement of ours runs longer than 30 s.
    const std::pair<const char*, const char*> settings[] = {
        {"connect_timeout", "5"},
        {"application_name", "quibd"},
        {"keepalives", "1"},
        {"keepalives_idle", "30"},
        {"keepalives_interval", "10"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "60000"},
        {"options", "-c statement_timeout=30000 -c idle_in_transaction_session_timeout=60000"},
        {"dbname", uri.c_str()},
        {"client_encoding", "UTF8"},
    };
    std::vector<const char*> keywords, values;
    for (const auto& [keyword, value] : settings) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // Connecting steps aside while it waits for the server, as every
    // statement does, so a loop never waits out a connection being made.
    pgConnection connection(PQconnectStartParams(keywords.data(), values.data(), 1));
    if (!connection)
        return fail("cannot connect to PostgreSQL: out of memory", errorKind::unavailable);
    PGconn* db = connection.get();
    const auto until = waiting::waitClock::now() + connectTimeout(db);
    for (PostgresPollingStatusType step = PGRES_POLLING_WRITING;;) {
        if (PQstatus(db) == CONNECTION_BAD) return pgError(db, nullptr, "connect to PostgreSQL");
        if (step == PGRES_POLLING_OK) break;
        if (step == PGRES_POLLING_FAILED) return pgError(db, nullptr, "connect to PostgreSQL");
        // The socket may change as each of several hosts is tried.
        if (!waiting::currentWaitingPlace().socketReady(PQsocket(db), step == PGRES_POLLING_WRITING,
                                                        until))
            return fail("connect to PostgreSQL: no answer in time", errorKind::unavailable);
        step = PQconnectPoll(db);
    }
    return connection;
}

namespace {
// Type OIDs of the built-in types the store binds (pg_type.h).
constexpr Oid int8Type = 20, textType = 25, byteaType = 17, boolType = 16, int2Type = 21,
              int4Type = 23;
} // namespace

pgValues::pgValues(sqlValues values) {
    integers_.reserve(values.size()); // no reallocation: values_ points into it
    for (const sqlValue& value : values) {
        formats_.push_back(1);
        switch (value.kind) {
        case valueKind::integer:
            types_.push_back(int8Type);
            break;
        case valueKind::text:
            types_.push_back(textType);
            break;
        case valueKind::bytes:
            types_.push_back(byteaType);
            break;
        }
        if (value.null) {
            values_.push_back(nullptr);
            lengths_.push_back(0);
        } else if (value.kind == valueKind::integer) {
            const auto big = std::byteswap(static_cast<std::uint64_t>(value.integer));
            std::memcpy(integers_.emplace_back().data(), &big, 8); // network order
            values_.push_back(integers_.back().data());
            lengths_.push_back(8);
        } else {
            values_.push_back(value.text.data() != nullptr ? value.text.data() : "");
            lengths_.push_back(static_cast<int>(value.text.size()));
        }
    }
}

std::string_view pgRow::text(int column) const {
    return {PQgetvalue(result_, index_, column),
            static_cast<std::size_t>(PQgetlength(result_, index_, column))};
}

std::int64_t pgRow::integer(int column) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(result_, index_, column));
    const int length = PQgetlength(result_, index_, column);
    const Oid type = PQftype(result_, column);
    if (type == boolType) return length == 1 && bytes[0] != 0 ? 1 : 0;
    const int width = type == int2Type ? 2 : type == int4Type ? 4 : 8;
    if (length != width) return 0;
    // Big-endian, two's complement: the first byte carries the sign.
    std::int64_t value = (bytes[0] & 0x80) != 0 ? -1 : 0;
    for (int i = 0; i < width; ++i)
        value = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << 8 | bytes[i]);
    return value;
}

bool pgRow::isNull(int column) const {
    return PQgetisnull(result_, index_, column) != 0;
}

std::unexpected<error> pgError(PGconn* connection, const PGresult* result, std::string_view doing) {
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view code = state != nullptr ? state : "";
    errorKind kind = errorKind::failure;
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK || code.starts_with("08") ||
        code.starts_with("57P") || code.starts_with("53") || code == "40001" || code == "40P01")
        kind = errorKind::unavailable;
    if (code == "23505") kind = errorKind::conflict;
    if (code == "53100") kind = errorKind::noSpace; // disk_full
    // query_canceled: the statement time-out of a request's deadline
    if (code == "57014") kind = errorKind::tooSlow;
    const char* primary =
        result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string words = primary != nullptr ? primary : "";
    if (words.empty() && connection != nullptr) words = PQerrorMessage(connection);
    while (!words.empty() && (words.back() == '\n' || words.back() == ' '))
        words.pop_back();
    // Only the first line: the rest repeats it or names the statement.
    if (const auto newline = words.find('\n'); newline != std::string::npos) words.resize(newline);
    if (words.empty()) words = "no answer";
    return fail(std::string(doing) + ": " + words, kind);
}

} // namespace quib::quibd::store
