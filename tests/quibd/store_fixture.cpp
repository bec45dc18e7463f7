/*
 * Opens the stores that tests run on and fills them with accounts and notes. storeEngines()
 * readies libsodium before it hands out the two openers, so the random IDs add() draws later have
 * their source. An opener that fails throws with the store's own error text, and accountOf() and
 * add() write through the opened db.
 */
#include "store_fixture.hpp"

#include "postgres_cluster.hpp"
#include "quibd/auth/credentials.hpp"

#include <sodium.h>
#include <stdexcept>
#include <unistd.h>

namespace quibtest {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<quib::quibd::store::store> openSQLite(const fs::path& dir) {
    auto opened = quib::quibd::store::openStore((dir / "quibd.db").string(),
                                                quib::quibd::store::whenMissing::create);
    if (!opened) throw std::runtime_error("open SQLite store: " + opened.error().text);
    return std::move(*opened);
}

// The directory goes unused: each call asks for a new database instead.
std::unique_ptr<quib::quibd::store::store> openPostgres(const fs::path&) {
    auto opened = quib::quibd::store::openStore(freshPostgresDatabase(),
                                                quib::quibd::store::whenMissing::create);
    if (!opened) throw std::runtime_error("open PostgreSQL store: " + opened.error().text);
    return std::move(*opened);
}

} // namespace

bool setUpSodium() {
    // sodium_init() gives 0 the first time and 1 when already set up, so only a negative value is
    // failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::vector<storeEngine> storeEngines() {
    if (!setUpSodium()) throw std::runtime_error("sodium_init failed");
    return {{"SQLite", openSQLite}, {"PostgreSQL", openPostgres}};
}

scratchDir::scratchDir() {
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/quibd-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

scratchDir::~scratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::int64_t storeTest::accountOf(const std::string& login) {
    EXPECT_TRUE(db->createAccount(login, "x", t0).value());
    return db->credentialsFor(login).value()->accountID;
}

std::string storeTest::add(const std::string& body, std::int64_t account) {
    const std::string id = quib::quibd::auth::newNoteID();
    // The clock moves before the note is stamped: the first note gets t0 + 1000, the second t0 +
    // 2000.
    EXPECT_TRUE(db->createNote(account ? account : owner, id, body, clock += 1000).has_value());
    return id;
}

} // namespace quibtest
