#include "quibd/store/write_path.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace quib::quibd {

namespace {

// One write waiting for the commit that will hold it, or for its turn to
// make the next commit.
struct pendingWrite {
    explicit pendingWrite(const transactionBody& b) : body(&b) {}
    const transactionBody* body;
    status outcome;
    bool done = false;
    bool leads = false;
    std::condition_variable wake;
};

// The first writer to find no commit under way makes one, with every write
// queued until then; the others sleep until their commit ends. Writes queued
// meanwhile wait for the next commit, made by the first of them. Each waiter
// is woken alone, when there is something for it to do.
class groupedWrites final : public writePath {
  public:
    explicit groupedWrites(connectionPool& pool) : pool_(pool) {}

    status write(const transactionBody& body) override {
        pendingWrite mine(body);
        std::unique_lock lock(mutex_);
        queue_.push_back(&mine);
        if (!committing_) {
            committing_ = true;
            mine.leads = true;
        }
        mine.wake.wait(lock, [&] { return mine.done || mine.leads; });
        if (mine.done) return mine.outcome;

        std::vector<pendingWrite*> batch;
        batch.swap(queue_);
        lock.unlock();
        commit(batch);
        lock.lock();
        for (pendingWrite* write : batch) {
            write->done = true;
            if (write != &mine) write->wake.notify_one();
        }
        if (queue_.empty()) {
            committing_ = false;
        } else {
            queue_.front()->leads = true;
            queue_.front()->wake.notify_one();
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
    std::vector<pendingWrite*> queue_;
    bool committing_ = false;
};

} // namespace

std::unique_ptr<writePath> groupCommit(connectionPool& pool) {
    return std::make_unique<groupedWrites>(pool);
}

} // namespace quib::quibd
