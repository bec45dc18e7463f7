/*
 * Wraps libpq calls: opens a connection, gathers statement parameters, reads result fields and
 * turns failures into error values. Parameters and fields travel in binary form, so integers are
 * converted to and from network byte order here. pgParams keeps parallel arrays of values, lengths
 * and formats, and each call that adds a parameter must extend all three.
 */
#include "server/store/postgres_db.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <optional>

namespace quib::server {

result<pgConnection> pgConnect(const std::string& uri) {
    // Earlier keywords are overridden by the URI's own, later ones are not.
    const std::array<const char*, 5> keywords{"connect_timeout", "application_name", "dbname",
                                              "client_encoding", nullptr};
    const std::array<const char*, 5> values{"5", "quibd", uri.c_str(), "UTF8", nullptr};
    // The final 1 lets libpq expand the URI given as dbname into its separate settings.
    pgConnection connection(PQconnectdbParams(keywords.data(), values.data(), 1));
    if (!connection)
        return fail("cannot connect to PostgreSQL: out of memory", errorKind::unavailable);
    // libpq returns a connection object even when connecting failed; the handle frees it after
    // pgError has copied its message.
    if (PQstatus(connection.get()) != CONNECTION_OK)
        return pgError(connection.get(), nullptr, "connect to PostgreSQL");
    return connection;
}

// A null pointer means SQL NULL to libpq, so an empty view without data is sent as an empty string
// instead.
pgParams& pgParams::text(std::string_view value) {
    values_.push_back(value.data() != nullptr ? value.data() : "");
    lengths_.push_back(static_cast<int>(value.size()));
    formats_.push_back(1);
    return *this;
}

pgParams& pgParams::bigint(std::int64_t value) {
    auto bytes = std::make_unique<char[]>(8);
    const auto big = std::byteswap(static_cast<std::uint64_t>(value)); // network order
    std::memcpy(bytes.get(), &big, 8);
    // The bytes live on the heap, so this pointer stays good when the vectors grow or integers_
    // takes ownership.
    values_.push_back(bytes.get());
    integers_.push_back(std::move(bytes));
    lengths_.push_back(8);
    formats_.push_back(1);
    return *this;
}

pgParams& pgParams::nullable(const std::optional<std::string_view>& value) {
    if (value) return text(*value);
    values_.push_back(nullptr);
    lengths_.push_back(0);
    formats_.push_back(1);
    return *this;
}

pgParams& pgParams::nullableBigint(const std::optional<std::int64_t>& value) {
    if (value) return bigint(*value);
    return nullable(std::nullopt);
}

// The view points into the result and ends with it. A NULL field reads as empty text, so ask
// pgIsNull where the difference matters.
std::string_view pgText(const PGresult* result, int row, int column) {
    return {PQgetvalue(result, row, column),
            static_cast<std::size_t>(PQgetlength(result, row, column))};
}

// A field that is not 8 bytes long, such as a NULL or an int4, reads as 0.
std::int64_t pgBigint(const PGresult* result, int row, int column) {
    std::uint64_t big = 0;
    if (PQgetlength(result, row, column) == 8)
        std::memcpy(&big, PQgetvalue(result, row, column), 8);
    return static_cast<std::int64_t>(std::byteswap(big));
}

bool pgBool(const PGresult* result, int row, int column) {
    return PQgetlength(result, row, column) == 1 && PQgetvalue(result, row, column)[0] != 0;
}

bool pgIsNull(const PGresult* result, int row, int column) {
    return PQgetisnull(result, row, column) != 0;
}

// Sorts the failure by connection state and SQLSTATE; without a result the code is empty and the
// connection decides.
std::unexpected<error> pgError(PGconn* connection, const PGresult* result, std::string_view doing) {
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view code = state != nullptr ? state : "";
    errorKind kind = errorKind::failure;
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK || code.starts_with("08") ||
        code.starts_with("57P") || code.starts_with("53") || code == "40001" || code == "40P01")
        kind = errorKind::unavailable;
    // These two come after the wider tests to override them: 53100 first matches the prefix 53 as
    // `unavailable`, then ends as `noSpace`.
    if (code == "23505") kind = errorKind::conflict;
    if (code == "53100") kind = errorKind::noSpace; // disk_full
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

} // namespace quib::server
