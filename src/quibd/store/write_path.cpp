/*
 * Gives each write a connection from the pool and a commit of its own, so that writes share
 * nothing but the pool.
 */
#include "quibd/store/write_path.hpp"

namespace quib::quibd::store {

namespace {

class perWrite final : public writePath {
  public:
    explicit perWrite(connectionPool& pool) : pool_(pool) {}

    status write(const transactionBody& body) override {
        auto c = pool_.acquire();
        if (!c) return std::unexpected(c.error());
        if (auto begun = (*c)->begin(); !begun) return begun;
        transaction tx(**c);
        // The caller gets the body's own error; a rollback that fails as well is dropped rather
        // than hiding it.
        if (auto done = body(tx); !done) {
            (void)(*c)->rollback();
            return done;
        }
        return (*c)->commit();
    }

    result<std::int64_t> writeOne(statementID id, sqlValues values, std::string_view doing,
                                  const rowVisitor& row) override {
        auto c = pool_.acquire();
        if (!c) return std::unexpected(c.error());
        return (*c)->run(id, values, doing, row);
    }

    // The work is dropped without being run, as no batch will come.
    bool inNextCommit(batchedWork) override { return false; }

  private:
    // Borrowed, so the pool must outlive this write path.
    connectionPool& pool_;
};

} // namespace

std::unique_ptr<writePath> transactionPerWrite(connectionPool& pool) {
    return std::make_unique<perWrite>(pool);
}

} // namespace quib::quibd::store
