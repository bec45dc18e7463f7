#pragma once
// Owning handles around libpq, values passed and read in binary form (so no
// value is ever spliced into SQL text, and bytes travel exactly), and its
// errors as the program's error value.

#include "common/error.hpp"
#include "quibd/store/engine.hpp"

#include <array>
#include <cstdint>
#include <libpq-fe.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quib::quibd::store {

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

// The values of one statement in binary form, with their types. Text is not
// copied: the bytes must outlive the statement's run.
class pgValues {
  public:
    explicit pgValues(sqlValues values);

    int count() const { return static_cast<int>(values_.size()); }
    const char* const* values() const { return values_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }
    const Oid* types() const { return types_.data(); }

  private:
    std::vector<std::array<char, 8>> integers_;
    std::vector<const char*> values_;
    std::vector<int> lengths_, formats_;
    std::vector<Oid> types_;
};

// One row of a result, its fields read in binary form. An integer field may
// be a truth value or an integer of any width.
class pgRow final : public sqlRow {
  public:
    pgRow(const PGresult* result, int index) : result_(result), index_(index) {}
    std::string_view text(int column) const override;
    std::int64_t integer(int column) const override;
    bool isNull(int column) const override;

  private:
    const PGresult* result_;
    int index_;
};

// The error of a failed call: the server's words (or libpq's), with what was
// being done. A lost or refused connection, a server shutting down, or a
// transaction that must be retried is `unavailable`; a taken unique value is
// a `conflict`.
std::unexpected<error> pgError(PGconn* connection, const PGresult* result, std::string_view doing);

} // namespace quib::quibd::store
