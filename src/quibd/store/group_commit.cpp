#include "quibd/store/write_path.hpp"

#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quib::quibd::store {

namespace {

// A write from a thread that waits for the commit holding it.
struct waitingWrite {
    const transactionBody* body = nullptr;
    status outcome;
    bool done = false;
    std::condition_variable wake;
};

// One entry of the queue: a waiting write, or work that answers for itself.
struct queuedWrite {
    waitingWrite* waiting = nullptr;
    batchedWork work;
    bool used = false;  // the work wrote or read in the batch
    bool alone = false; // a long write, committed in a batch of its own
};

// The transaction a batch is being written in, seen by the committing
// thread's work while it runs.
struct openBatch {
    const void* owner = nullptr;
    connection* db = nullptr;
    status broken; // once the batch cannot commit, every write of it fails
    bool used = false;
};

thread_local openBatch* batchUnderWay = nullptr;

// What waits for the committer, a queue per share, taken from in turn: one
// entry of each waiting share, then the next of each, so that a share with
// much queued (one account's import, in slices; a flood of one client's
// writes) delays another's next write by at most one entry of its own.
// Costs a map node per share that has something waiting, and a few
// pointer moves per entry.
class sharedQueue {
  public:
    void add(std::string share, queuedWrite entry) {
        auto [place, fresh] = waiting_.try_emplace(std::move(share));
        if (place->second.empty()) turns_.push_back(place);
        place->second.push_back(std::move(entry));
        ++size_;
    }

    // Moves entries into `batch`, a share at a time in turn, until it holds
    // `bound` or nothing waits. A long write only ever starts a batch, and
    // ends it: one met later keeps its share's turn, first in the next.
    void takeInTurn(std::vector<queuedWrite>& batch, std::size_t bound) {
        if (!batch.empty() && batch.front().alone) return;
        std::deque<shares::iterator> passed;
        while (batch.size() < bound && !turns_.empty()) {
            auto place = turns_.front();
            turns_.pop_front();
            if (place->second.front().alone && !batch.empty()) {
                passed.push_back(place);
                continue;
            }
            batch.push_back(std::move(place->second.front()));
            place->second.pop_front();
            --size_;
            if (place->second.empty())
                waiting_.erase(place);
            else
                turns_.push_back(place);
            if (batch.back().alone) break;
        }
        turns_.insert(turns_.begin(), passed.begin(), passed.end());
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    using shares = std::map<std::string, std::deque<queuedWrite>, std::less<>>;
    shares waiting_;
    std::deque<shares::iterator> turns_; // the shares with something waiting, next first
    std::size_t size_ = 0;
};

// The most writes one commit holds when more keep arriving while it is
// being written.
constexpr std::size_t batchBound = 256;

// One thread, the committer, takes every write queued since its last commit
// and makes them one transaction with one sync. Threads that write wait for
// it (the purger, an admin command, a password check's session); work for
// the batch (a request's whole answer) runs on the committer itself, so that
// a request that writes costs no thread waiting, and its answer is settled
// once the commit holding its writes is durable.
class groupedWrites final : public writePath {
  public:
    groupedWrites(connectionPool& pool, batchEnd beforeCommit, std::size_t queueLimit)
        : pool_(pool), beforeCommit_(std::move(beforeCommit)), queueLimit_(queueLimit),
          committer_([this] { commitUntilStopped(); }) {}

    // Every write queued is made before the committer ends.
    ~groupedWrites() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        committer_.join();
    }
    groupedWrites(const groupedWrites&) = delete;
    groupedWrites& operator=(const groupedWrites&) = delete;

    status write(const transactionBody& body) override { return writeFor(body, {}); }

    status writeFor(const transactionBody& body, std::string_view share) override {
        return waitFor(body, share, false);
    }

    status writeAlone(const transactionBody& body, std::string_view share) override {
        return waitFor(body, share, true);
    }

    result<std::int64_t> writeOne(statementID id, sqlValues values, std::string_view doing,
                                  const rowVisitor& row) override {
        if (batchUnderWay != nullptr && batchUnderWay->owner == this)
            return statementInBatch(*batchUnderWay, id, values, doing, row);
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

    bool inNextCommit(batchedWork work) override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || queue_.size() >= queueLimit_) return false;
            std::string share = work.share;
            queue_.add(std::move(share), {nullptr, std::move(work), false});
        }
        wake_.notify_one();
        return true;
    }

    // What work reads may be undone with its batch: its answer stands on
    // the commit, as a write's does.
    std::optional<status> readInBatch(statementID id, sqlValues values, std::string_view doing,
                                      const rowVisitor& row) override {
        if (batchUnderWay == nullptr || batchUnderWay->owner != this) return std::nullopt;
        return withoutValue(statementInBatch(*batchUnderWay, id, values, doing, row));
    }

  private:
    status waitFor(const transactionBody& body, std::string_view share, bool alone) {
        if (batchUnderWay != nullptr && batchUnderWay->owner == this)
            return inSavepoint(*batchUnderWay, body);
        waitingWrite mine;
        mine.body = &body;
        std::unique_lock lock(mutex_);
        // `mine` outlives its place in the queue: this waits until the
        // committer is done with it.
        // cppcheck-suppress danglingLifetime
        queue_.add(std::string(share), {&mine, {}, false, alone});
        wake_.notify_one();
        mine.wake.wait(lock, [&] { return mine.done; });
        return mine.outcome;
    }

    void commitUntilStopped() {
        // The process's signals are for its main thread to take.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            std::vector<queuedWrite> batch;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                queue_.takeInTurn(batch, batchBound);
            }
            commit(batch);
        }
    }

    // One write in its own savepoint: undone alone when it fails, unless the
    // engine undid the whole transaction (a full disk, say).
    static status inSavepoint(openBatch& open, const transactionBody& body) {
        open.used = true;
        if (!open.broken) return open.broken;
        connection& db = *open.db;
        if (auto marked = db.run(statementID::savepoint, {}, "begin a write"); !marked)
            return breaks(open, marked.error());
        transaction tx(db);
        status outcome = body(tx);
        if (!outcome && !db.inTransaction()) return breaks(open, outcome.error());
        if (!outcome) {
            if (auto undone = db.run(statementID::rollbackToSavepoint, {}, "undo a write"); !undone)
                return breaks(open, undone.error());
        }
        if (auto released = db.run(statementID::releaseSavepoint, {}, "end a write"); !released)
            return breaks(open, released.error());
        return outcome;
    }

    // A long write has its batch to itself, so it needs no savepoint: its
    // failure undoes the batch, which holds nothing else. A savepoint would
    // make SQLite copy every page the write changes into a journal of its
    // own, spilled to a temporary file past 64 KiB: for an import's slice,
    // 42% of the import's time (2,000,000 writes, a file a slice).
    static status wholeBatch(openBatch& open, const transactionBody& body) {
        open.used = true;
        if (!open.broken) return open.broken;
        transaction tx(*open.db);
        status outcome = body(tx);
        if (!outcome) open.broken = outcome;
        return outcome;
    }

    // One statement needs no savepoint of its own: a statement that fails
    // leaves nothing of itself behind, and a savepoint would cost the search
    // index a flush of what it holds (measured: a third of the committing
    // thread's time).
    static result<std::int64_t> statementInBatch(openBatch& open, statementID id, sqlValues values,
                                                 std::string_view doing, const rowVisitor& row) {
        open.used = true;
        if (!open.broken) return std::unexpected(open.broken.error());
        auto ran = open.db->run(id, values, doing, row);
        if (!ran && !open.db->inTransaction())
            return std::unexpected(breaks(open, ran.error()).error());
        return ran;
    }

    static status breaks(openBatch& open, const error& e) {
        open.broken = std::unexpected(e);
        return open.broken;
    }

    void commit(std::vector<queuedWrite>& batch) {
        openBatch open{this, nullptr, {}, false};
        std::optional<lease> held;
        if (auto c = pool_.acquire(); !c) {
            open.broken = std::unexpected(c.error());
        } else {
            held.emplace(std::move(*c));
            open.db = &**held;
            if (auto begun = open.db->begin(); !begun) open.broken = begun;
        }
        // Writes that arrive while the batch is being written join it, up
        // to a bound: a commit costs about as much as the writes it holds,
        // so the fewer the better, but the first of them waits for the last.
        for (std::size_t next = 0;; ++next) {
            if (next == batch.size() && !takeMore(batch)) break;
            queuedWrite& entry = batch[next];
            if (entry.waiting != nullptr) {
                entry.waiting->outcome = entry.alone ? wholeBatch(open, *entry.waiting->body)
                                                     : inSavepoint(open, *entry.waiting->body);
                continue;
            }
            open.used = false;
            batchUnderWay = &open;
            try {
                entry.work.run();
            } catch (...) { // the work's own failure: what it wrote stays its batch's
            }
            batchUnderWay = nullptr;
            entry.used = open.used;
        }
        status committed = open.broken;
        if (committed && beforeCommit_) {
            committed = beforeCommit_(*open.db);
            if (!committed && open.db->inTransaction()) (void)open.db->rollback();
        }
        if (committed) committed = open.db->commit();
        if (!committed && open.db != nullptr && open.db->inTransaction()) (void)open.db->rollback();
        held.reset();
        settle(batch, committed);
    }

    // Moves what was queued meanwhile into the batch, while it holds fewer
    // than batchBound; whether there was any.
    bool takeMore(std::vector<queuedWrite>& batch) {
        std::lock_guard lock(mutex_);
        if (queue_.empty() || batch.size() >= batchBound) return false;
        const std::size_t had = batch.size();
        queue_.takeInTurn(batch, batchBound); // may take nothing: a long write waits its own
        return batch.size() > had;
    }

    // Each waiting write hears its own outcome, or the commit's failure; each
    // work whether its writes were kept.
    void settle(std::vector<queuedWrite>& batch, const status& committed) {
        {
            std::lock_guard lock(mutex_);
            for (queuedWrite& entry : batch) {
                waitingWrite* waiting = entry.waiting;
                if (waiting == nullptr) continue;
                if (waiting->outcome && !committed) waiting->outcome = committed;
                waiting->done = true;
                waiting->wake.notify_one();
            }
        }
        // The service's own work (share "": bookkeeping) is settled first,
        // so that the batch's last call, the one told so, is a request's
        // whenever the batch holds one: its answerer sends the batch's
        // gathered answers then, and none is left waiting for another batch.
        std::vector<queuedWrite*> works;
        for (queuedWrite& entry : batch)
            if (entry.waiting == nullptr && entry.work.share.empty()) works.push_back(&entry);
        for (queuedWrite& entry : batch)
            if (entry.waiting == nullptr && !entry.work.share.empty()) works.push_back(&entry);
        for (std::size_t i = 0; i < works.size(); ++i) {
            queuedWrite& entry = *works[i];
            const status kept = entry.used ? committed : status{};
            try {
                entry.work.settled(kept, i + 1 == works.size());
            } catch (...) { // one answer's failure is its own
            }
        }
    }

    connectionPool& pool_;
    const batchEnd beforeCommit_;
    const std::size_t queueLimit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    sharedQueue queue_;
    bool stopping_ = false;
    std::thread committer_; // last: started once the rest is ready
};

} // namespace

std::unique_ptr<writePath> groupCommit(connectionPool& pool, batchEnd beforeCommit,
                                       std::size_t queueLimit) {
    return std::make_unique<groupedWrites>(pool, std::move(beforeCommit), queueLimit);
}

} // namespace quib::quibd::store
