#include "quibd/store/side_writes.hpp"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <vector>

namespace quib::quibd::store {

namespace {

using rows = std::map<sideWriteKey, std::int64_t>;

// Bookkeeping only: a row that cannot be written now is a stale time, and
// nothing else waits for it.
void writeRows(writePath& writes, const rows& taken) {
    for (const auto& [row, micros] : taken)
        (void)writes.writeOne(row.statement, {integerValue(micros), textValue(row.key)},
                              "record bookkeeping", {});
}

} // namespace

struct sideWrites::shared {
    shared(writePath& w, std::size_t b) : writes(w), bound(b) {}
    writePath& writes;
    const std::size_t bound;
    std::mutex mutex;
    std::condition_variable changed;
    rows pending;
    bool scheduled = false; // a batch's work, or the writer, will take what is pending
    int writing = 0;        // rows taken and not yet durable
    bool stopping = false;
    std::size_t dropped = 0;

    rows take() {
        rows taken;
        taken.swap(pending);
        scheduled = false;
        ++writing;
        return taken;
    }
    void written() {
        {
            std::lock_guard lock(mutex);
            --writing;
        }
        changed.notify_all();
    }
};

namespace {

// The committing thread's share of the work: every row pending when it
// runs, durable with the batch holding it.
batchedWork inBatch(const std::shared_ptr<sideWrites::shared>& state) {
    return {.run =
                [state] {
                    rows taken;
                    {
                        std::lock_guard lock(state->mutex);
                        taken = state->take();
                    }
                    writeRows(state->writes, taken);
                },
            .settled = [state](const status&, bool) { state->written(); },
            .share = ""};
}

} // namespace

sideWrites::sideWrites(writePath& writes, bool onCommitter, std::size_t bound)
    : state_(std::make_shared<shared>(writes, bound)), onCommitter_(onCommitter) {
    if (!onCommitter_) writer_ = std::thread([this] { writeInBackground(); });
}

sideWrites::~sideWrites() {
    if (onCommitter_) {
        // What is left goes with the committing thread's last batches.
        std::lock_guard lock(state_->mutex);
        if (!state_->pending.empty() && !state_->scheduled)
            (void)state_->writes.inNextCommit(inBatch(state_));
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    writer_.join();
}

bool sideWrites::queue(statementID statement, std::string_view key, std::int64_t micros) {
    shared& s = *state_;
    bool schedule = false;
    {
        std::lock_guard lock(s.mutex);
        sideWriteKey row{statement, std::string(key)};
        if (const auto found = s.pending.find(row); found != s.pending.end()) {
            found->second = std::max(found->second, micros);
        } else {
            if (s.pending.size() >= s.bound) {
                ++s.dropped;
                return false;
            }
            s.pending.emplace(std::move(row), micros);
        }
        schedule = !s.scheduled;
        s.scheduled = true;
    }
    if (!schedule) return true;
    if (!onCommitter_) {
        s.changed.notify_all();
        return true;
    }
    // A committer that takes nothing more for now takes these with a later row.
    if (!s.writes.inNextCommit(inBatch(state_))) {
        std::lock_guard lock(s.mutex);
        s.scheduled = false;
    }
    return true;
}

void sideWrites::settle() {
    shared& s = *state_;
    rows taken;
    {
        std::lock_guard lock(s.mutex);
        taken = s.take();
    }
    writeRows(s.writes, taken);
    std::unique_lock lock(s.mutex);
    --s.writing;
    s.changed.wait(lock, [&] { return s.writing == 0; });
}

std::size_t sideWrites::dropped() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

void sideWrites::writeInBackground() {
    // The process's signals are for its main thread to take.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    shared& s = *state_;
    for (;;) {
        rows taken;
        {
            std::unique_lock lock(s.mutex);
            s.changed.wait(lock, [&] { return s.stopping || !s.pending.empty(); });
            if (s.pending.empty()) return;
            taken = s.take();
        }
        writeRows(s.writes, taken);
        s.written();
    }
}

} // namespace quib::quibd::store
