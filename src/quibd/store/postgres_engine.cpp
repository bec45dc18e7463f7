#include "quibd/store/postgres_engine.hpp"

#include "quibd/store/postgres_db.hpp"
#include "quibd/store/work_deadline.hpp"

#include <charconv>
#include <chrono>
#include <poll.h>

namespace quib::quibd {

namespace {

// Instances starting together take turns migrating under this lock.
constexpr std::string_view migrationLock = "7101307411063243108"; // "quib" and "d"

// The catalogue's ?1, ?2, … as PostgreSQL writes them: $1, $2, …
std::string numberedParameters(const char* sql) {
    std::string text(sql);
    for (std::size_t at = 0; at + 1 < text.size(); ++at)
        if (text[at] == '?' && text[at + 1] >= '0' && text[at + 1] <= '9') text[at] = '$';
    return text;
}

bool succeeded(const PGresult* done) {
    const ExecStatusType status = PQresultStatus(done);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

class postgresConnection final : public connection {
  public:
    explicit postgresConnection(pgConnection db) : db_(std::move(db)) {}

    status begin() override { return execute("BEGIN", "begin a transaction"); }

    bool inTransaction() const override {
        const PGTransactionStatusType state = PQtransactionStatus(db_.get());
        return state == PQTRANS_INTRANS || state == PQTRANS_INERROR;
    }

    result<std::int64_t> run(statementID id, sqlValues values, std::string_view doing,
                             const rowVisitor& row) override {
        // Within a request's deadline, the statement may run only as long
        // as is left of it; the connection's own time-out holds again after.
        const auto deadline = workDeadline::current();
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - workDeadline::clock::now());
            if (left.count() <= 0)
                return fail(std::string(doing) + ": past the request's deadline",
                            errorKind::tooSlow);
            if (auto set =
                    execute("SET statement_timeout = " + std::to_string(left.count()), doing);
                !set)
                return std::unexpected(set.error());
        }
        auto ran = runStatement(id, values, doing, row);
        if (deadline) {
            if (auto reset = execute("RESET statement_timeout", doing); !reset && ran)
                return std::unexpected(reset.error());
        }
        return ran;
    }

    result<std::int64_t> runStatement(statementID id, sqlValues values, std::string_view doing,
                                      const rowVisitor& row) {
        const pgValues bound(values);
        // Prepared on first use, named for the statement, with the types of
        // the values it is first given (always the same for a statement).
        const std::string name = "q" + std::to_string(static_cast<int>(id));
        const auto index = static_cast<std::size_t>(id);
        if (!prepared_[index]) {
            const pgResult made(PQprepare(db_.get(), name.c_str(),
                                          numberedParameters(sqlOf(id, dialect::postgres)).c_str(),
                                          bound.count(), bound.types()));
            if (!succeeded(made.get())) return pgError(db_.get(), made.get(), doing);
            prepared_[index] = true;
        }
        const pgResult done(PQexecPrepared(db_.get(), name.c_str(), bound.count(), bound.values(),
                                           bound.lengths(), bound.formats(), 1));
        if (!succeeded(done.get())) return pgError(db_.get(), done.get(), doing);
        const int rows = PQntuples(done.get());
        for (int at = 0; row && at < rows; ++at)
            if (!row(pgRow(done.get(), at))) break;
        const char* changed = PQcmdTuples(done.get());
        std::int64_t count = 0;
        std::from_chars(changed, changed + std::char_traits<char>::length(changed), count);
        return count;
    }

    status execute(const std::string& sql, std::string_view doing) override {
        const pgResult done(PQexec(db_.get(), sql.c_str()));
        if (!succeeded(done.get())) return pgError(db_.get(), done.get(), doing);
        return {};
    }

    // A server that went away leaves the socket readable (at its end, or
    // with a last message); an idle connection expects nothing else.
    bool reusable() override {
        PGconn* db = db_.get();
        if (PQstatus(db) != CONNECTION_OK) return false;
        pollfd socket{PQsocket(db), POLLIN, 0};
        if (::poll(&socket, 1, 0) > 0) {
            PQconsumeInput(db);
            if (PQstatus(db) != CONNECTION_OK) return false;
            while (PGresult* pending = PQgetResult(db))
                PQclear(pending);
        }
        return PQstatus(db) == CONNECTION_OK && PQtransactionStatus(db) == PQTRANS_IDLE;
    }

    // The first column of the first row of SQL text, as text ("" without a row).
    result<std::string> single(const std::string& sql, std::string_view doing) {
        const pgResult done(PQexec(db_.get(), sql.c_str()));
        if (PQresultStatus(done.get()) != PGRES_TUPLES_OK)
            return pgError(db_.get(), done.get(), doing);
        if (PQntuples(done.get()) == 0) return std::string();
        return std::string(PQgetvalue(done.get(), 0, 0));
    }

  private:
    pgConnection db_;
    std::array<bool, statementCount> prepared_{};
};

class postgresEngine final : public engine {
  public:
    explicit postgresEngine(std::string uri)
        : uri_(std::move(uri)), where_(describePostgres(uri_)) {}

    const std::string& where() const override { return where_; }

    result<std::unique_ptr<connection>> connect() override {
        auto db = pgConnect(uri_);
        if (!db) return std::unexpected(db.error());
        return std::make_unique<postgresConnection>(std::move(*db));
    }

    // Its own commit path already lets concurrent commits share a flush.
    bool groupsCommits() const override { return false; }

    columnTypes types() const override {
        return {"BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY", "BIGINT", "BYTEA", ")",
                dialect::postgres};
    }

    // Instances starting together wait for each other here.
    status beginMigration(connection& c) override {
        if (auto begun = c.begin(); !begun) return begun;
        return c.execute("SELECT pg_advisory_xact_lock(" + std::string(migrationLock) + ")",
                         "wait for other instances");
    }

    // Kept in a table of its own, made with the schema.
    result<int> schemaVersion(connection& c) override {
        auto& db = static_cast<postgresConnection&>(c);
        auto known = db.single("SELECT to_regclass('quibd_schema') IS NOT NULL", "read the schema");
        if (!known) return std::unexpected(known.error());
        if (*known != "t") {
            auto tables =
                db.single("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()",
                          "read the schema");
            if (!tables) return std::unexpected(tables.error());
            if (*tables != "0")
                return fail(where_ + ": not a quibd database (it holds other tables)");
            if (auto made = c.execute("CREATE TABLE quibd_schema (version INTEGER NOT NULL); "
                                      "INSERT INTO quibd_schema VALUES (0)",
                                      "create the schema");
                !made)
                return std::unexpected(made.error());
        }
        auto version = db.single("SELECT version FROM quibd_schema", "read the schema version");
        if (!version) return std::unexpected(version.error());
        int number = 0;
        std::from_chars(version->data(), version->data() + version->size(), number);
        return number;
    }

    status recordSchemaVersion(connection& c, int version) override {
        return c.execute("UPDATE quibd_schema SET version = " + std::to_string(version),
                         "record the schema version");
    }

  private:
    std::string uri_;
    std::string where_;
};

} // namespace

std::string describePostgres(const std::string& uri) {
    char* problem = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &problem);
    PQfreemem(problem);
    if (options == nullptr) return "the PostgreSQL database";
    std::string dbname, host;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        if (std::string_view(o->keyword) == "dbname") dbname = o->val;
        if (std::string_view(o->keyword) == "host") host = o->val;
    }
    PQconninfoFree(options);
    std::string text = "PostgreSQL database";
    if (!dbname.empty()) text += " " + dbname;
    if (!host.empty()) text += " on " + host;
    return text;
}

result<std::unique_ptr<engine>> openPostgresEngine(const std::string& uri) {
    return std::make_unique<postgresEngine>(uri);
}

} // namespace quib::quibd
