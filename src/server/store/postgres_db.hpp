#pragma once
// Owning handles around libpq, values passed and read in binary form (so no
// value is ever spliced into SQL text, and bytes travel exactly), and its
// errors as the program's error value.

#include "core/error.hpp"

#include <cstdint>
#include <libpq-fe.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::server {

struct pgFinish {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
using pgConnection = std::unique_ptr<PGconn, pgFinish>;

struct pgClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using pgResult = std::unique_ptr<PGresult, pgClear>;

// Connects with the URI, every libpq parameter allowed (the password also
// from PGPASSWORD or ~/.pgpass, as libpq does). Unless the URI says
// otherwise, connecting gives up after 5 seconds; text is always UTF-8.
result<pgConnection> pgConnect(const std::string& uri);

// The parameters of one statement, in binary form. Text is not copied: the
// bytes must outlive the statement's run.
class pgParams {
  public:
    pgParams& text(std::string_view value); // text, name, bytea
    pgParams& bigint(std::int64_t value);   // int8
    pgParams& nullable(const std::optional<std::string_view>& value);
    pgParams& nullableBigint(const std::optional<std::int64_t>& value);

    int count() const { return static_cast<int>(values_.size()); }
    const char* const* values() const { return values_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }

  private:
    std::vector<std::unique_ptr<char[]>> integers_;
    std::vector<const char*> values_;
    std::vector<int> lengths_, formats_;
};

// A result's fields, read in binary form.
std::string_view pgText(const PGresult* result, int row, int column);
std::int64_t pgBigint(const PGresult* result, int row, int column);
bool pgBool(const PGresult* result, int row, int column);
bool pgIsNull(const PGresult* result, int row, int column);

// The error of a failed call: the server's words (or libpq's), with what was
// being done. A lost or refused connection, a server shutting down, or a
// transaction that must be retried is `unavailable`; a taken unique value is
// a `conflict`.
std::unexpected<error> pgError(PGconn* connection, const PGresult* result, std::string_view doing);

} // namespace quib::server
