#include "quibd/store/postgres_engine.hpp"

#include "quibd/store/postgres_db.hpp"
#include "quibd/store/work_deadline.hpp"
#include "quibd/waiting/waiting_place.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <unordered_set>
#include <vector>

namespace quib::quibd::store {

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

// How long a statement's answer is waited for at most: the server's own
// statement time-out (30 s) and then some, for a server or network that
// stops answering without closing the connection.
constexpr std::chrono::seconds answerWait{40};

// The engine's connections as the server knows them (by their cancel
// handles), so that a stopping service can cancel what each is running.
struct cancelHandles {
    std::mutex mutex;
    std::unordered_set<PGcancel*> open;
    std::atomic<bool> abandoned{false};

    void cancelAll() {
        abandoned.store(true);
        std::lock_guard lock(mutex);
        for (PGcancel* each : open) {
            std::array<char, 256> problem{};
            // Nothing to do about one that fails: its statement ends by its time-out.
            (void)PQcancel(each, problem.data(), static_cast<int>(problem.size()));
        }
    }
};

struct pgFreeCancel {
    void operator()(PGcancel* c) const { PQfreeCancel(c); }
};

// A connection's cancel handle, known to its engine while it is open.
class cancelHandle {
  public:
    cancelHandle(PGconn* db, std::shared_ptr<cancelHandles> all)
        : all_(std::move(all)), handle_(PQgetCancel(db)) {
        if (!handle_) return;
        std::lock_guard lock(all_->mutex);
        all_->open.insert(handle_.get());
    }
    ~cancelHandle() {
        if (!handle_) return;
        std::lock_guard lock(all_->mutex);
        all_->open.erase(handle_.get());
    }
    cancelHandle(const cancelHandle&) = delete;
    cancelHandle& operator=(const cancelHandle&) = delete;
    bool abandoned() const { return all_->abandoned.load(); }

  private:
    std::shared_ptr<cancelHandles> all_;
    std::unique_ptr<PGcancel, pgFreeCancel> handle_;
};

// One connection, driven without blocking: each wait for the server steps
// aside (on an event loop, the loop serves other requests meanwhile). The
// statements of one run that need nothing from each other's answers (a
// transaction's BEGIN, a deadline's time-out, the statement's preparation)
// travel together in one pipeline, in one round trip.
class postgresConnection final : public connection {
  public:
    postgresConnection(pgConnection db, std::shared_ptr<cancelHandles> all)
        : db_(std::move(db)), cancel_(db_.get(), std::move(all)) {
        PQsetnonblocking(db_.get(), 1);
    }

    // Sent with the transaction's first statement, not on its own.
    status begin() override {
        beginPending_ = "BEGIN";
        return {};
    }
    // Its snapshot is taken by its first statement and kept to its end.
    status beginReading() override {
        beginPending_ = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
        return {};
    }

    bool inTransaction() const override {
        if (!beginPending_.empty()) return true;
        const PGTransactionStatusType state = PQtransactionStatus(db_.get());
        return state == PQTRANS_INTRANS || state == PQTRANS_INERROR;
    }

    result<std::int64_t> run(statementID id, sqlValues values, std::string_view doing,
                             const rowVisitor& row) override {
        // Within a request's deadline, the statement may run only as long
        // as is left of it; the connection's own time-out holds again after.
        const auto deadline = workDeadline::current();
        std::string limit;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - workDeadline::clock::now());
            if (left.count() <= 0)
                return fail(std::string(doing) + ": past the request's deadline",
                            errorKind::tooSlow);
            limit = "SET statement_timeout = " + std::to_string(left.count());
        }
        if (broken_) return abandon(doing);
        if (cancel_.abandoned())
            return fail(std::string(doing) + ": the service is stopping", errorKind::unavailable);
        const pgValues bound(values);
        std::vector<sentKind> pipeline;
        if (!sendRun(id, bound, limit, pipeline)) return abandon(doing);
        return readRun(id, pipeline, doing, row);
    }
    status execute(const std::string& sql, std::string_view doing) override {
        return withoutValue(query(sql, doing, {}));
    }

    bool keptForReuse() override {
        return !broken_ && beginPending_.empty() && PQstatus(db_.get()) == CONNECTION_OK &&
               PQtransactionStatus(db_.get()) == PQTRANS_IDLE;
    }

    // A server that went away leaves the socket readable (at its end, or
    // with a last message); an idle connection expects nothing else.
    bool reusable() override {
        if (!keptForReuse()) return false;
        PGconn* db = db_.get();
        pollfd socket{PQsocket(db), POLLIN, 0};
        if (::poll(&socket, 1, 0) > 0) {
            // A result nobody asked for is the server's last word (it is
            // shutting down, or this connection was ended), its close
            // perhaps not in yet.
            if (PQconsumeInput(db) != 1 || PQstatus(db) != CONNECTION_OK) return false;
            if (PQisBusy(db) == 0 && pgResult(PQgetResult(db)) != nullptr) return false;
        }
        return keptForReuse();
    }

    // The first column of the first row of SQL text, as text ("" without a row).
    result<std::string> single(const std::string& sql, std::string_view doing) {
        std::string first;
        auto done = query(sql, doing, [&first](const PGresult* rows) {
            if (PQntuples(rows) > 0) first = PQgetvalue(rows, 0, 0);
        });
        if (!done) return std::unexpected(done.error());
        return first;
    }

  private:
    // What a run sent, in order; the statement's own answer is the one kept.
    enum class sentKind : std::uint8_t { setting, preparation, statement };

    // Sends a run's pipeline: what the transaction and the deadline need,
    // the statement's preparation on first use, the statement, the end.
    bool sendRun(statementID id, const pgValues& bound, const std::string& limit,
                 std::vector<sentKind>& pipeline) {
        if (PQenterPipelineMode(db_.get()) != 1) return false;
        bool sent = true;
        const auto send = [&](sentKind kind, int done) {
            sent = sent && done == 1;
            if (sent) pipeline.push_back(kind);
        };
        if (!beginPending_.empty()) send(sentKind::setting, sendText(beginPending_));
        if (sent && !limit.empty()) send(sentKind::setting, sendText(limit));
        // Prepared on first use, named for the statement, with the types of
        // the values it is first given (always the same for a statement).
        const std::string name = "q" + std::to_string(static_cast<int>(id));
        if (sent && !prepared_[static_cast<std::size_t>(id)]) {
            const std::string text = numberedParameters(sqlOf(id, dialect::postgres));
            send(sentKind::preparation, PQsendPrepare(db_.get(), name.c_str(), text.c_str(),
                                                      bound.count(), bound.types()));
        }
        if (sent)
            send(sentKind::statement,
                 PQsendQueryPrepared(db_.get(), name.c_str(), bound.count(), bound.values(),
                                     bound.lengths(), bound.formats(), 1));
        if (sent && !limit.empty()) send(sentKind::setting, sendText("RESET statement_timeout"));
        if (!sent || PQpipelineSync(db_.get()) != 1) return false;
        beginPending_.clear();
        return flushed();
    }

    // Reads every answer up to the pipeline's end, whatever failed: the
    // connection is then ready for the next run.
    result<std::int64_t> readRun(statementID id, const std::vector<sentKind>& pipeline,
                                 std::string_view doing, const rowVisitor& row) {
        std::optional<error> failed;
        std::int64_t count = 0;
        for (const sentKind kind : pipeline) {
            std::optional<pgResult> answer = nextResult();
            if (!answer.has_value() || answer.value() == nullptr) return abandon(doing);
            PGresult* done = answer.value().get();
            if (PQresultStatus(done) == PGRES_PIPELINE_ABORTED) {
                // Skipped after an earlier failure, which is the one reported.
            } else if (!succeeded(done)) {
                if (!failed) failed = pgError(db_.get(), done, doing).error();
            } else if (kind == sentKind::preparation) {
                prepared_[static_cast<std::size_t>(id)] = true;
            } else if (kind == sentKind::statement) {
                count = rowsOf(done, row);
            }
            // Each command's answer ends with an empty one.
            std::optional<pgResult> end = nextResult();
            if (!end.has_value() || end.value() != nullptr) return abandon(doing);
        }
        std::optional<pgResult> sync = nextResult();
        if (!sync.has_value() || sync.value() == nullptr ||
            PQresultStatus(sync.value().get()) != PGRES_PIPELINE_SYNC)
            return abandon(doing);
        if (PQexitPipelineMode(db_.get()) != 1) return abandon(doing);
        if (failed) return std::unexpected(*failed);
        return count;
    }

    // Hands each row to `row`; the number of rows a writing statement changed.
    static std::int64_t rowsOf(PGresult* done, const rowVisitor& row) {
        const int rows = PQntuples(done);
        for (int at = 0; row && at < rows; ++at)
            if (!row(pgRow(done, at))) break;
        const char* changed = PQcmdTuples(done);
        std::int64_t count = 0;
        std::from_chars(changed, changed + std::char_traits<char>::length(changed), count);
        return count;
    }

    int sendText(const std::string& sql) {
        return PQsendQueryParams(db_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    }

    // SQL text, which may hold several statements (a migration's); each
    // result with rows is handed to `rows`.
    status query(const std::string& sql, std::string_view doing,
                 const std::function<void(const PGresult*)>& rows) {
        if (broken_) return abandon(doing);
        const std::string text = beginPending_.empty() ? sql : beginPending_ + "; " + sql;
        if (PQsendQuery(db_.get(), text.c_str()) != 1) return abandon(doing);
        beginPending_.clear();
        if (!flushed()) return abandon(doing);
        std::optional<error> failed;
        for (;;) {
            auto answer = nextResult();
            if (!answer) return abandon(doing);
            if (!*answer) break;
            if (!succeeded(answer->get())) {
                if (!failed) failed = pgError(db_.get(), answer->get(), doing).error();
            } else if (rows && PQresultStatus(answer->get()) == PGRES_TUPLES_OK) {
                rows(answer->get());
            }
        }
        if (failed) return std::unexpected(*failed);
        return {};
    }

    // Sends what libpq holds, stepping aside while the socket is full.
    bool flushed() {
        const auto until = waiting::waitClock::now() + answerWait;
        for (;;) {
            const int left = PQflush(db_.get());
            if (left == 0) return true;
            if (left < 0 || !waitFor(true, until)) return false;
            // The server may be answering while it reads: take that in.
            if (PQconsumeInput(db_.get()) != 1) return false;
        }
    }

    // The next result (nullptr at the end of a command's), once it is in;
    // nothing when the connection failed or no answer came in time.
    std::optional<pgResult> nextResult() {
        const auto until = waiting::waitClock::now() + answerWait;
        PGconn* db = db_.get();
        while (PQisBusy(db) != 0) {
            if (PQstatus(db) != CONNECTION_OK || !waitFor(false, until)) return std::nullopt;
            if (PQconsumeInput(db) != 1) return std::nullopt;
        }
        pgResult next(PQgetResult(db));
        if (PQstatus(db) != CONNECTION_OK) return std::nullopt;
        return next;
    }

    // The request's deadline is its own, not that of whatever else runs on
    // this thread while it waits.
    bool waitFor(bool writing, waiting::waitClock::time_point until) {
        const auto deadline = workDeadline::setAside();
        const bool ready =
            waiting::currentWaitingPlace().socketReady(PQsocket(db_.get()), writing, until);
        workDeadline::takeBack(deadline);
        return ready;
    }

    // A connection lost or left in an unknown state midway is never used
    // again; what was in flight on it failed, and trying again may work.
    std::unexpected<error> abandon(std::string_view doing) {
        broken_ = true;
        if (PQstatus(db_.get()) != CONNECTION_OK) return pgError(db_.get(), nullptr, doing);
        return fail(std::string(doing) + ": the database did not answer", errorKind::unavailable);
    }

    pgConnection db_;
    cancelHandle cancel_; // after the connection it cancels for, so ended before it
    std::array<bool, statementCount> prepared_{};
    std::string beginPending_; // the BEGIN the next statement takes with it
    bool broken_ = false;
};

class postgresEngine final : public engine {
  public:
    explicit postgresEngine(std::string uri)
        : uri_(std::move(uri)), where_(describePostgres(uri_)) {}

    const std::string& where() const override { return where_; }

    result<std::unique_ptr<connection>> connect() override {
        auto db = pgConnect(uri_);
        if (!db) return std::unexpected(db.error());
        return std::make_unique<postgresConnection>(std::move(*db), cancels_);
    }

    void abandonStatements() override { cancels_->cancelAll(); }

    // Its own commit path already lets concurrent commits share a flush.
    bool groupsCommits() const override { return false; }
    bool overNetwork() const override { return true; }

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
    std::shared_ptr<cancelHandles> cancels_ = std::make_shared<cancelHandles>();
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

} // namespace quib::quibd::store
