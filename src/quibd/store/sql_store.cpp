#include "quibd/store/sql_store.hpp"

#include "quibd/store/sql_accounts.hpp"
#include "quibd/store/sql_control.hpp"
#include "quibd/store/sql_core.hpp"
#include "quibd/store/sql_kept_changes.hpp"
#include "quibd/store/sql_notes.hpp"
#include "quibd/store/sql_sessions.hpp"
#include "quibd/store/sql_transfer.hpp"

namespace quib::quibd::store {

namespace {

// The parts, each over the one core (a base first, so that it is built
// before them), make the whole store.
class sqlStore final : sqlCore,
                       public store,
                       sqlControl,
                       sqlNotes,
                       sqlAccounts,
                       sqlSessions,
                       sqlKeptChanges,
                       sqlTransfer {
  public:
    explicit sqlStore(std::unique_ptr<engine> db)
        : sqlCore(std::move(db)), sqlControl(core()), sqlNotes(core()), sqlAccounts(core()),
          sqlSessions(core()), sqlKeptChanges(core()), sqlTransfer(core()) {}

    status open() { return sqlCore::open(); }

    result<std::optional<account>> notesOfToken(std::string_view hash, std::int64_t now,
                                                std::int64_t limit, std::int64_t bodyBudget,
                                                const noteVisitor& visit) override {
        // Two local reads cost less than the one that joins them.
        if (!core().db->overNetwork())
            return store::notesOfToken(hash, now, limit, bodyBudget, visit);
        return tokenAccountBy(
            core(), statementID::tokenAccountAndNotes,
            {textValue(hash), integerValue(limit), integerValue(bodyBudget)}, "list notes", now,
            [&](const sqlRow& row) {
                // A row without a note: the account has none.
                if (row.isNull(5)) return false;
                return visit(noteView{row.text(5), row.text(6), row.integer(7), row.integer(8)});
            });
    }

  private:
    sqlCore& core() { return *this; }
};

} // namespace

result<std::unique_ptr<store>> openSQLStore(std::unique_ptr<engine> db) {
    auto opened = std::make_unique<sqlStore>(std::move(db));
    // On failure the store is destroyed here along with its engine, so a caller never gets one
    // whose schema is not up to date.
    if (auto ready = opened->open(); !ready) return std::unexpected(ready.error());
    return opened;
}

} // namespace quib::quibd::store
