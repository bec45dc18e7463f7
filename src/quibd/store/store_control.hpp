#pragma once
// What concerns the database as a whole rather than one account: how its
// writes commit, the limits it keeps, and its health.

#include "common/error.hpp"
#include "quibd/store/batched_work.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quib::quibd::store {

// What the store keeps of deletions and changes.
struct keptChanges {
    bool trash = true;                 // false: a deleted note is gone at once
    std::int64_t versionsPerNote = 50; // 0: no history
};

// An account's bucket of writes: it holds at most `burst` units, fills by
// `perMinute` units a microsecond (full after `fillMicros`), and a write
// takes `cost` units from it.
struct writeBucket {
    std::int64_t perMinute = 0;
    std::int64_t burst = 0;
    std::int64_t cost = 0;
    std::int64_t fillMicros = 0;
};

// Whether a write was taken from the bucket, and the units it holds after.
struct bucketState {
    bool granted = false;
    std::int64_t units = 0;
};

struct storeControl {
    virtual ~storeControl() = default;

    // Whether writes made at the same time share a commit (one sync), so
    // that it pays to have many of them waiting together.
    virtual bool writesShareCommits() const = 0;
    // Queues work to run on the thread that makes the commits, inside its
    // next batch (see batchedWork); false when writes share no commits or
    // too many wait already.
    virtual bool inNextCommit(batchedWork work) = 0;
    // Waits until the bookkeeping queued so far (a token's last use), which
    // requests never wait for, is written: for commands and tests.
    virtual void settleSideWrites() {}
    // Cancels the statements a database server is running for the store,
    // and fails those asked after: the service stops, and nothing it
    // answered as failed, or not at all, may land later.
    virtual void abandonStatements() {}
    // Whether its calls wait on the network (a database server): they then
    // step aside where the caller can (see waiting_place.hpp) instead of
    // holding the thread.
    virtual bool waitsOnNetwork() const { return false; }
    // The most connections to the database held open at once (where it has
    // a server): past it, calls wait for one to be given back.
    virtual void limitConnections(std::size_t most) { (void)most; }

    // The most bytes one account's notes, trash and versions may take (0:
    // no limit): a write that would pass it, other than one that leaves the
    // account no larger (deleting, or a change whose version kept is made
    // up for by those it drops), fails as `overQuota` and writes nothing.
    virtual void limitAccountBytes(std::int64_t bytes) = 0;
    // From now on, for every later deletion and change.
    virtual void keepChanges(const keptChanges& kept) = 0;

    // Whether the database counts each account's writes for every instance
    // on it (a database server several instances may share); else each
    // process counts its own.
    virtual bool countsWrites() const = 0;
    // Fills the account's bucket in the database to `now` and takes a
    // write from it when it holds one; in one round trip.
    virtual result<bucketState> takeWrite(std::int64_t accountID, const writeBucket& bucket,
                                          std::int64_t now) = 0;

    // Whether the database answers a query, and has shown no damage to
    // any statement (errorKind::damaged once one found some).
    virtual status ping() = 0;
    // Looks through the database for damaged pages, for at most `budget`
    // (a large file is checked in part): false when the time ran out first,
    // an error of errorKind::damaged for damage found.
    virtual result<bool> checkIntegrity(std::chrono::steady_clock::duration budget) = 0;
};

} // namespace quib::quibd::store
