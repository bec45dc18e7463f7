#include "quibd/store/write_path.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace quib::quibd {

namespace {

// One write waiting for the commit that will hold it.
struct pendingWrite {
    const transactionBody* body;
    status outcome;
    bool done = false;
};

// The first writer to find no commit under way makes the next one, with every
// write queued until then; the others wait for it and are answered when it
// ends. Writes queued meanwhile wait for the following commit.
class groupedWrites final : public writePath {
  public:
    explicit groupedWrites(connectionPool& pool) : pool_(pool) {}

    status write(const transactionBody& body) override {
        pendingWrite mine{&body, {}};
        std::unique_lock lock(mutex_);
        queue_.push_back(&mine);
        while (!mine.done) {
            if (committing_) {
                finished_.wait(lock);
                continue;
            }
            committing_ = true;
            std::vector<pendingWrite*> batch;
            batch.swap(queue_);
            lock.unlock();
            commit(batch);
            lock.lock();
            committing_ = false;
            for (pendingWrite* write : batch)
                write->done = true;
            finished_.notify_all();
        }
        return mine.outcome;
    }

    result<std::int64_t> writeOne(statementID id, sqlValues values, std::string_view doing,
                                  const rowVisitor& row) override {
        std::int64_t changed = 0;
        auto written = write([&](transaction& tx) -> status {
            auto ran = tx.run(id, values, doing, row);
            if (!ran) return std::unexpected(ran.error());
            changed = *ran;
            return {};
        });
        if (!written) return std::unexpected(written.error());
        return changed;
    }

  private:
    // Every write of the batch not failed on its own fails with `e`.
    static void failAll(const std::vector<pendingWrite*>& batch, const error& e) {
        for (pendingWrite* write : batch)
            if (write->outcome) write->outcome = std::unexpected(e);
    }

    void commit(const std::vector<pendingWrite*>& batch) {
        auto c = pool_.acquire();
        if (!c) return failAll(batch, c.error());
        connection& db = **c;
        if (auto begun = db.begin(); !begun) return failAll(batch, begun.error());
        transaction tx(db);
        for (pendingWrite* write : batch) {
            auto marked = db.run(statementID::savepoint, {}, "begin a write");
            if (!marked) return abandon(db, batch, marked.error());
            write->outcome = (*write->body)(tx);
            if (!write->outcome && !db.inTransaction()) {
                // The engine undid the whole transaction (a full disk, say):
                // nothing of the batch is kept.
                return failAll(batch, write->outcome.error());
            }
            if (!write->outcome) {
                auto undone = db.run(statementID::rollbackToSavepoint, {}, "undo a write");
                if (!undone) return abandon(db, batch, undone.error());
            }
            auto released = db.run(statementID::releaseSavepoint, {}, "end a write");
            if (!released) return abandon(db, batch, released.error());
        }
        if (auto committed = db.commit(); !committed) return abandon(db, batch, committed.error());
    }

    static void abandon(connection& db, const std::vector<pendingWrite*>& batch, const error& e) {
        if (db.inTransaction()) (void)db.rollback();
        failAll(batch, e);
    }

    connectionPool& pool_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<pendingWrite*> queue_;
    bool committing_ = false;
};

} // namespace

std::unique_ptr<writePath> groupCommit(connectionPool& pool) {
    return std::make_unique<groupedWrites>(pool);
}

} // namespace quib::quibd
