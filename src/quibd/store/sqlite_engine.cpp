#include "quibd/store/sqlite_engine.hpp"

#include "common/io.hpp"
#include "quibd/store/schema.hpp"
#include "quibd/store/sqlite_db.hpp"
#include "quibd/store/sqlite_rank.hpp"
#include "quibd/store/sqlite_scripts.hpp"
#include "quibd/store/work_deadline.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quib::quibd::store {

namespace {

// Virtual machine steps between two looks at the request's deadline: a few
// microseconds' work.
constexpr int progressSteps = 4000;

// How long to wait for another process's lock before giving up with
// `unavailable`: long enough for any short transaction of ours.
constexpr int busyTimeoutMilliseconds = 5000;

class sqliteConnection final : public connection {
  public:
    sqliteConnection(sqliteHandle db, std::atomic<bool>& damage)
        : db_(std::move(db)), damage_(&damage) {}

    result<std::int64_t> run(statementID id, sqlValues values, std::string_view doing,
                             const rowVisitor& row) override {
        auto& prepared = statements_[static_cast<std::size_t>(id)];
        if (!prepared) {
            sqlite3_stmt* raw = nullptr;
            const int code = sqlite3_prepare_v3(db_.get(), sqlOf(id, dialect::sqlite), -1,
                                                SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
            if (code != SQLITE_OK) return sqliteError(db_.get(), code, doing);
            prepared.reset(raw);
        }
        statementUse use(db_.get(), prepared.get());
        // A value the SQLite text does not take is one only another dialect needs.
        const int taken = sqlite3_bind_parameter_count(prepared.get());
        int index = 1;
        for (const sqlValue& value : values) {
            if (index > taken) break;
            if (value.null)
                use.bindNull(index);
            else if (value.kind == valueKind::integer)
                use.bind(index, value.integer);
            else
                use.bind(index, value.text); // bodies are stored as text
            ++index;
        }
        for (;;) {
            auto more = use.step(doing);
            if (!more) return noted(std::move(more.error()));
            if (!*more || !row || !row(use)) break;
        }
        return sqlite3_changes64(db_.get());
    }

    status execute(const std::string& sql, std::string_view doing) override {
        const int code = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) return noted(sqliteError(db_.get(), code, doing).error());
        return {};
    }

    // IMMEDIATE: the write lock is taken now, not at the first write, so a
    // transaction never fails half-way for want of it.
    status begin() override {
        // A file deleted or renamed under us still takes writes, through the
        // descriptor held open, but they would be lost for good: refused.
        int moved = 0;
        if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
            moved != 0) {
            lost_ = true;
            return fail(std::string("the database file ") + sqlite3_db_filename(db_.get(), "main") +
                            " was moved or deleted while in use; writes are refused until it is "
                            "back in place",
                        errorKind::unavailable);
        }
        return execute("BEGIN IMMEDIATE", "begin a transaction");
    }
    // Deferred: its snapshot is taken by its first read, and the WAL keeps
    // what that saw until it ends.
    status beginReading() override { return execute("BEGIN DEFERRED", "begin reading"); }
    bool inTransaction() const override { return sqlite3_get_autocommit(db_.get()) == 0; }
    // A connection opened while the file was read-only stays read-only, and
    // one whose file has gone stays on the old file: dropped after use, so a
    // fresh one sees the file as it is now.
    bool reusable() override {
        return !inTransaction() && !lost_ && sqlite3_db_readonly(db_.get(), "main") != 1;
    }

    // The first column of the first row of SQL text ("" without a row).
    result<std::string> single(const char* sql, std::string_view doing) {
        sqlite3_stmt* raw = nullptr;
        const int code = sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr);
        const statementHandle statement(raw);
        if (code != SQLITE_OK) return sqliteError(db_.get(), code, doing);
        statementUse use(db_.get(), raw);
        auto found = use.step(doing);
        if (!found) return std::unexpected(found.error());
        return *found ? std::string(use.text(0)) : std::string();
    }

    // Stops the statement running on this connection, from another thread.
    void interrupt() { sqlite3_interrupt(db_.get()); }

  private:
    // Damage a statement found is kept in mind for the health check.
    std::unexpected<error> noted(error e) {
        if (e.kind == errorKind::damaged) damage_->store(true, std::memory_order_relaxed);
        return std::unexpected(std::move(e));
    }

    sqliteHandle db_;
    std::atomic<bool>* damage_;
    std::array<statementHandle, statementCount> statements_;
    bool lost_ = false;
};

int number(const std::string& text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The lines of a text, for a column of names read as one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        found.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

// The refusal of a file whose pages SQLite found damaged.
std::unexpected<error> damagedFile(const std::string& path, const std::string& found) {
    return fail(path + ": the database is damaged (" + found +
                    "); restore a backup with `quibd restore`",
                errorKind::damaged);
}

// What the file says it is, read without changing a byte of it: quibd's
// schema version, or why it is not a quibd database of a version this
// quibd can serve.
result<int> ownSchemaVersion(sqliteConnection& db, const std::string& path) {
    auto version = db.single("PRAGMA user_version", "read the version");
    if (!version) {
        if (version.error().kind == errorKind::damaged)
            return fail(path + ": not a SQLite database, or one damaged at its start (" +
                            version.error().text + ")",
                        errorKind::damaged);
        return std::unexpected(version.error());
    }
    auto tables = db.single("SELECT group_concat(name, char(10)) FROM (SELECT name FROM "
                            "sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                            "ORDER BY name)",
                            "read the schema");
    if (!tables) {
        if (tables.error().kind == errorKind::damaged)
            return damagedFile(path, tables.error().text);
        return std::unexpected(tables.error());
    }
    const int stored = number(*version);
    if (auto problem = foreignSchema(path, stored, lines(*tables))) return fail(*problem);
    return stored;
}

class sqliteEngine final : public engine {
  public:
    sqliteEngine(std::string path, fileAccess access) : path_(std::move(path)), access_(access) {}

    const std::string& where() const override { return path_; }

    result<std::unique_ptr<connection>> connect() override {
        sqlite3* raw = nullptr;
        // Each connection is used by one thread at a time; the pool sees to that.
        const int flags =
            (access_ == fileAccess::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
            SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
        const int code = sqlite3_open_v2(path_.c_str(), &raw, flags, nullptr);
        sqliteHandle db(raw);
        if (code != SQLITE_OK) return sqliteError(db.get(), code, "open " + path_);
        sqlite3_busy_timeout(db.get(), busyTimeoutMilliseconds);
        // A statement running past its request's deadline is stopped. The
        // check is a thread-local read, made every few thousand steps.
        sqlite3_progress_handler(
            db.get(), progressSteps, [](void*) { return workDeadline::passed() ? 1 : 0; }, nullptr);
        if (auto ranked = addOwnNoteRank(db.get()); !ranked) return std::unexpected(ranked.error());
        if (auto tested = addSpacelessScriptTest(db.get()); !tested)
            return std::unexpected(tested.error());
        auto opened = std::make_unique<sqliteConnection>(std::move(db), damage_);
        if (access_ != fileAccess::readOnly && !checked_.load()) {
            // Whose the file is, before anything in it changes: another
            // program's database must not be turned to WAL, nor migrated.
            if (auto version = ownSchemaVersion(*opened, path_); !version)
                return std::unexpected(version.error());
            checked_.store(true);
        }
        // FULL: a commit returns only once the write-ahead log is on disk.
        if (auto set = opened->execute("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON",
                                       "set up the connection");
            !set)
            return std::unexpected(set.error());
        if (access_ != fileAccess::readOnly) {
            // The write-ahead log lets readers go on while a note is written,
            // and keeps a commit to one synced append. The mode is stored in
            // the file.
            auto mode = opened->single("PRAGMA journal_mode = WAL", "set the journal mode");
            if (!mode) return std::unexpected(mode.error());
            if (*mode != "wal")
                return fail(path_ + ": cannot use write-ahead logging on this file system");
        }
        return opened;
    }

    bool groupsCommits() const override { return true; }

    columnTypes types() const override {
        return {"INTEGER PRIMARY KEY", "INTEGER", "TEXT", ") STRICT", dialect::sqlite};
    }

    // IMMEDIATE: a second process starting at once waits instead of migrating too.
    status beginMigration(connection& c) override { return c.begin(); }

    // Kept in the file's header, and borne out by the tables it holds.
    result<int> schemaVersion(connection& c) override {
        return ownSchemaVersion(static_cast<sqliteConnection&>(c), path_);
    }

    // PRAGMA quick_check, on a connection of its own (so that the pages it
    // read are cached nowhere a request looks). It reads every page, and a
    // large file would hold the start back for minutes: once the budget is
    // spent a watcher interrupts it. The progress handler cannot: SQLite
    // walks each b-tree within one step of its virtual machine.
    result<bool> checkIntegrity(std::chrono::steady_clock::duration budget) override {
        auto c = connect();
        if (!c) return std::unexpected(c.error());
        auto& db = static_cast<sqliteConnection&>(**c);
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false, interrupted = false;
        std::jthread watcher([&] {
            std::unique_lock lock(mutex);
            if (ended.wait_for(lock, budget, [&] { return done; })) return;
            interrupted = true;
            db.interrupt();
        });
        auto verdict = db.single("PRAGMA quick_check(1)", "check the database");
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_one();
        watcher.join();
        if (verdict && *verdict == "ok") return true;
        // A walk cut short may report pages it did not reach as unused.
        if (interrupted) return false;
        if (!verdict) {
            if (verdict.error().kind != errorKind::damaged) return std::unexpected(verdict.error());
            return damagedFile(path_, verdict.error().text);
        }
        damage_.store(true);
        return damagedFile(path_, "quick_check: " + *verdict);
    }

    bool damageSeen() const override { return damage_.load(std::memory_order_relaxed); }

    status recordSchemaVersion(connection& c, int version) override {
        const std::string set = "PRAGMA user_version = " + std::to_string(version);
        return c.execute(set, "record the schema version");
    }

  private:
    std::string path_;
    fileAccess access_;
    std::atomic<bool> checked_{false}; // the file was found to be quibd's (or empty)
    std::atomic<bool> damage_{false};
};

// SQLite keeps the write-ahead log and its index in files beside the
// database, made when it is first opened: a directory that cannot take them
// is named with the file, where SQLite would only say "readonly database".
status roomForTheLog(const std::string& path) {
    std::string directory = directoryOf(path);
    if (directory.empty()) directory = ".";
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) == 0) return {};
    if (errno != EACCES && errno != EROFS) return {}; // SQLite's own words then
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string beside = path + suffix;
        if (::access(beside.c_str(), F_OK) == 0) continue;
        std::string text = "cannot create " + beside;
        text += ": the directory " + directory;
        text += " is not writable by this user (the database needs its write-ahead log beside it)";
        return fail(std::move(text));
    }
    return {};
}

} // namespace

result<std::unique_ptr<engine>> openSQLiteEngine(const std::string& path, fileAccess access) {
    if (access == fileAccess::create) {
        if (auto made = makeDirectories(directoryOf(path)); !made)
            return std::unexpected(made.error());
        // Create a new file private before SQLite opens it; its journal files
        // take the same permissions.
        const fileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (file.value < 0) return platformError("open", path);
    } else {
        struct stat found {};
        if (::stat(path.c_str(), &found) != 0) {
            if (errno != ENOENT) return platformError("open", path);
            if (access == fileAccess::readOnly) return fail("no database at " + path);
            return fail("no database at " + path + "; `quibd serve --db " + path + "` creates one");
        }
    }
    if (access != fileAccess::readOnly)
        if (auto writable = roomForTheLog(path); !writable)
            return std::unexpected(writable.error());
    return std::make_unique<sqliteEngine>(path, access);
}

} // namespace quib::quibd::store
