#pragma once
// The seam between the store and a database engine. The store's operations,
// their SQL and its policies are written once above it; below it, each engine
// says only how it connects, runs a statement, reads a row, begins a write
// transaction, names its column types and keeps its schema version.

#include "common/error.hpp"
#include "quibd/store/statements.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace quib::quibd::store {

// A value bound to a statement. Bytes are text that may hold any byte (a note
// body); an engine without the distinction stores them as text.
enum class valueKind : std::uint8_t { integer, text, bytes };

struct sqlValue {
    valueKind kind = valueKind::text;
    bool null = false;
    std::int64_t integer = 0;
    std::string_view text; // not copied: it must outlive the statement's run
};

inline sqlValue integerValue(std::int64_t value) {
    return {valueKind::integer, false, value, {}};
}
inline sqlValue textValue(std::string_view value) {
    return {valueKind::text, false, 0, value};
}
inline sqlValue bytesValue(std::string_view value) {
    return {valueKind::bytes, false, 0, value};
}

// The values of one run, in the order of the statement's ?1, ?2, …
using sqlValues = std::initializer_list<sqlValue>;

// A row of a result, valid only while it is being visited.
class sqlRow {
  public:
    virtual std::string_view text(int column) const = 0; // text and bytes
    virtual std::int64_t integer(int column) const = 0;  // a truth value reads as 0 or 1
    virtual bool isNull(int column) const = 0;

  protected:
    ~sqlRow() = default;
};

// Sees each row in order; returning false ends the reading.
using rowVisitor = std::function<bool(const sqlRow&)>;

// One open connection to the database, used by one thread at a time.
class connection {
  public:
    virtual ~connection() = default;

    // Runs a catalogued statement, each row it returns handed to `row`. The
    // number of rows a writing statement changed.
    virtual result<std::int64_t> run(statementID id, sqlValues values, std::string_view doing,
                                     const rowVisitor& row) = 0;
    result<std::int64_t> run(statementID id, sqlValues values, std::string_view doing) {
        return run(id, values, doing, {});
    }
    // Runs SQL text that takes no values and returns no rows.
    virtual status execute(const std::string& sql, std::string_view doing) = 0;

    // Begins a transaction that will write: other writers wait for its end.
    virtual status begin() = 0;
    // Begins a transaction that only reads: each of its statements sees the
    // database as it stood at the first, whatever commits meanwhile, and no
    // writer waits for it. Ended by commit() or rollback().
    virtual status beginReading() = 0;
    status commit() { return execute("COMMIT", "commit"); }
    status rollback() { return execute("ROLLBACK", "roll back"); }
    // Whether a transaction is open: an engine may end one on its own after
    // some errors (a full disk, say), taking every change of it away.
    virtual bool inTransaction() const = 0;

    // Whether it may be used again: open, and outside any transaction.
    virtual bool reusable() = 0;
    // Whether it may go back to the pool after a use: what reusable() says,
    // or, where asking the server's socket costs a system call, only what
    // this end knows (the pool asks reusable() before lending it again).
    virtual bool keptForReuse() { return reusable(); }
};

// What differs between engines in the schema's text.
struct columnTypes {
    std::string_view rowID;             // an integer key numbered by the database
    std::string_view integer;           // 64 bits
    std::string_view bytes;             // a note body
    std::string_view table;             // what ends a table's definition
    dialect language = dialect::sqlite; // for steps written apart for each engine
};

class engine {
  public:
    virtual ~engine() = default;

    // The database, for messages: its path, or its name and host.
    virtual const std::string& where() const = 0;
    virtual result<std::unique_ptr<connection>> connect() = 0;

    // Whether writes arriving together should share one commit (one sync).
    virtual bool groupsCommits() const = 0;
    // Whether its statements wait on a server across the network.
    virtual bool overNetwork() const { return false; }

    virtual columnTypes types() const = 0;
    // Begins the transaction that migrates the schema, once for every
    // process starting on the database at the same time.
    virtual status beginMigration(connection& c) = 0;
    // The schema version the database holds: 0 for an empty database; an
    // error for one that holds tables of something else.
    virtual result<int> schemaVersion(connection& c) = 0;
    virtual status recordSchemaVersion(connection& c, int version) = 0;

    // Looks through the whole file for damage, for at most `budget`: false
    // when the time ran out first. An engine whose server keeps its own
    // pages has nothing to look at.
    virtual result<bool> checkIntegrity(std::chrono::steady_clock::duration budget) {
        (void)budget;
        return true;
    }
    // Whether a statement has found the file damaged since it was opened.
    virtual bool damageSeen() const { return false; }
    // Cancels every statement a server is running for this engine's
    // connections, and fails every one run after: for a process that stops
    // and will answer nobody for them. Nothing where statements run in
    // the process.
    virtual void abandonStatements() {}
};

} // namespace quib::quibd::store
