#include "quibd/store/backup.hpp"

#include "common/io.hpp"
#include "quibd/store/schema.hpp"
#include "quibd/store/serving_lock.hpp"
#include "quibd/store/sqlite_db.hpp"
#include "quibd/store/store.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quib::quibd::store {

namespace {

struct backupFinish {
    void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

// A file being written, removed unless it was kept.
struct scratchFile {
    std::string path;
    bool kept = false;
    ~scratchFile() {
        if (!kept && !path.empty()) {
            (void)::unlink(path.c_str());
            (void)::unlink((path + "-journal").c_str());
        }
    }
};

result<sqliteHandle> open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    sqliteHandle db(raw);
    if (code != SQLITE_OK) return sqliteError(db.get(), code, "open " + path);
    sqlite3_busy_timeout(db.get(), 5000);
    return db;
}

// The first column of the first row.
result<std::string> single(sqlite3* db, const char* sql, std::string_view doing) {
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    const statementHandle statement(raw);
    if (code != SQLITE_OK) return sqliteError(db, code, doing);
    statementUse use(db, raw);
    auto found = use.step(doing);
    if (!found) return std::unexpected(found.error());
    return *found ? std::string(use.text(0)) : std::string();
}

status syncFile(const std::string& path) {
    const fileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.value < 0 || ::fsync(file.value) != 0) return platformError("sync", path);
    return {};
}

// The database's own files: itself and what SQLite keeps beside it.
constexpr std::array<std::string_view, 4> ownSuffixes{"", "-wal", "-shm", "-journal"};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path with its directory resolved (links and dots), the name kept: ""
// when the directory cannot be resolved.
std::string resolvedPath(const std::string& path) {
    const std::string dir = directoryOf(path);
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved) == nullptr) return {};
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return std::string(resolved) + (std::string_view(resolved) == "/" ? "" : "/") + name;
}

// Whether `to` may receive the copy. Renamed over the
// database or its write-ahead log, the copy would destroy what a running
// service writes; over a link or a device, something else entirely.
status checkTarget(const std::string& from, const std::string& to, bool replace) {
    const std::string target = resolvedPath(to), database = resolvedPath(from);
    struct stat at {};
    const bool exists = ::lstat(to.c_str(), &at) == 0;
    for (const std::string_view suffix : ownSuffixes) {
        const std::string own = from + std::string(suffix);
        struct stat file {};
        const bool same = (exists && ::stat(own.c_str(), &file) == 0 && sameFile(at, file)) ||
                          (!target.empty() && target == database + std::string(suffix));
        if (!same) continue;
        if (suffix.empty())
            return fail("--to names the database itself; give another file for the copy");
        return fail("--to names the database's own " + std::string(suffix.substr(1)) +
                    " file; give another file for the copy");
    }
    if (!exists) return {};
    if (S_ISLNK(at.st_mode))
        return fail(to + " is a symbolic link; give the path of the copy itself");
    if (!S_ISREG(at.st_mode)) return fail(to + " is not a regular file; give a file for the copy");
    if (!replace) return fail(to + " exists; give --force to replace it");
    return {};
}

} // namespace

result<std::int64_t> backupDatabase(const std::string& from, const std::string& to, bool replace) {
    if (isPostgresURI(from))
        return fail("quibd backup copies a SQLite database; back up PostgreSQL with pg_dump, "
                    "for example: pg_dump --format=custom --file=quibd.dump '" +
                    from + "'");
    struct stat found {};
    if (::stat(from.c_str(), &found) != 0) {
        if (errno == ENOENT) return fail("no database at " + from);
        return platformError("open", from);
    }
    if (auto allowed = checkTarget(from, to, replace); !allowed)
        return std::unexpected(allowed.error());
    auto source = open(from, SQLITE_OPEN_READWRITE);
    if (!source) return std::unexpected(source.error());
    auto version = single(source->get(), "PRAGMA user_version", "read " + from);
    if (!version) return std::unexpected(version.error());
    if (*version == "0") return fail(from + " is not a quibd database");

    // Written beside the destination under another name, made private first,
    // and renamed over it only once it is whole and checked.
    scratchFile scratch{to + ".partial-XXXXXX"};
    const fileDescriptor made(::mkstemp(scratch.path.data()));
    if (made.value < 0) {
        scratch.path.clear();
        return platformError("create", to);
    }
    if (::fchmod(made.value, 0600) != 0) return platformError("set the mode of", scratch.path);

    auto copy = open(scratch.path, SQLITE_OPEN_READWRITE);
    if (!copy) return std::unexpected(copy.error());
    {
        const std::unique_ptr<sqlite3_backup, backupFinish> backup(
            sqlite3_backup_init(copy->get(), "main", source->get(), "main"));
        if (!backup) return sqliteError(copy->get(), sqlite3_errcode(copy->get()), "back up");
        // All pages in one step: one read transaction, one snapshot. In WAL
        // mode it keeps no writer waiting; a checkpoint in progress may make
        // it wait, and then it tries again.
        for (int tries = 0;; ++tries) {
            const int code = sqlite3_backup_step(backup.get(), -1);
            if (code == SQLITE_DONE) break;
            const int primary = code & 0xFF;
            if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && tries < 100) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return sqliteError(copy->get(), code, "back up " + from);
        }
    }
    source->reset();
    // A copy that stands alone, in one file without a write-ahead log.
    auto mode = single(copy->get(), "PRAGMA journal_mode = DELETE", "finish the copy");
    if (!mode) return std::unexpected(mode.error());
    auto checked = single(copy->get(), "PRAGMA integrity_check", "check the copy");
    if (!checked) return std::unexpected(checked.error());
    if (*checked != "ok") return fail("the copy of " + from + " failed its check: " + *checked);
    copy->reset();

    if (auto synced = syncFile(scratch.path); !synced) return std::unexpected(synced.error());
    struct stat written {};
    if (::stat(scratch.path.c_str(), &written) != 0) return platformError("read", scratch.path);
    // Without leave to replace, a file that appeared at `to` meanwhile is
    // not replaced either.
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, scratch.path.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
        if (errno == EEXIST) return fail(to + " exists; give --force to replace it");
        return platformError("rename", to);
    }
    scratch.kept = true;
    if (auto synced = syncFile(directoryOf(to)); !synced) return std::unexpected(synced.error());
    return static_cast<std::int64_t>(written.st_size);
}

result<std::int64_t> restoreDatabase(const std::string& from, const std::string& to) {
    if (isPostgresURI(from) || isPostgresURI(to))
        return fail("quibd restore puts back a SQLite backup; restore PostgreSQL with "
                    "pg_restore");
    // Held until the copy is in place: no serve starts on the file meanwhile.
    auto restoring = holdWhileRestoring(to);
    if (!restoring) return std::unexpected(restoring.error());

    struct stat replaced {};
    const bool exists = ::stat(to.c_str(), &replaced) == 0;
    struct stat directory {};
    if (!exists && ::stat(directoryOf(to).c_str(), &directory) != 0)
        return platformError("open", directoryOf(to));
    const uid_t owner = exists ? replaced.st_uid : directory.st_uid;
    const gid_t group = exists ? replaced.st_gid : directory.st_gid;
    const mode_t mode = exists ? (replaced.st_mode & 07777) : 0600;

    // The backup is copied the way a backup is made: one snapshot, checked.
    scratchFile copy{to + ".restoring-" + std::to_string(::getpid())};
    auto copied = backupDatabase(from, copy.path, false);
    if (!copied) {
        copy.path.clear(); // nothing of it was left
        return std::unexpected(copied.error());
    }
    {
        auto opened = open(copy.path, SQLITE_OPEN_READONLY);
        if (!opened) return std::unexpected(opened.error());
        auto version = single(opened->get(), "PRAGMA user_version", "read " + from);
        if (!version) return std::unexpected(version.error());
        auto tables = single(opened->get(),
                             "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                             "('accounts', 'tokens', 'notes')",
                             "read " + from);
        if (!tables) return std::unexpected(tables.error());
        if (*tables != "3") return fail(from + " is not a quibd database");
        if (std::stoi(*version) > schemaVersion) return newerSchema(from, std::stoi(*version));
    }
    if (::chown(copy.path.c_str(), owner, group) != 0 && ::geteuid() == 0)
        return platformError("set the owner of", copy.path);
    if (::chmod(copy.path.c_str(), mode) != 0) return platformError("set the mode of", copy.path);
    // The replaced database's log belongs to it: left beside the copy, it
    // would be read as the copy's own.
    for (const std::string_view suffix : {"-wal", "-shm"}) {
        const std::string own = to + std::string(suffix);
        if (::unlink(own.c_str()) != 0 && errno != ENOENT) return platformError("remove", own);
    }
    if (::rename(copy.path.c_str(), to.c_str()) != 0) return platformError("rename", to);
    copy.kept = true;
    if (auto synced = syncFile(directoryOf(to)); !synced) return std::unexpected(synced.error());
    return *copied;
}

} // namespace quib::quibd::store
