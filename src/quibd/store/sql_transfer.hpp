#pragma once
// Export and import, over the shared SQL core; an export reads by the notes' own listing.

#include "quibd/store/sql_core.hpp"
#include "quibd/store/sql_notes.hpp"
#include "quibd/store/transfer_store.hpp"

namespace quib::quibd::store {

class sqlTransfer : public virtual transferStore {
  public:
    explicit sqlTransfer(sqlCore& core) : core_(core) {}

    // A batch at a time in the listing's order, each read from where the
    // last ended, every batch from one snapshot of the account.
    status exportNotes(std::int64_t accountID, const noteVisitor& visit) override;
    result<importOutcome> importNotes(std::int64_t accountID, const importSource& next,
                                      const std::function<std::string()>& freshID) override;

    status dropStaleImports() override;

  private:
    status dropImport(std::int64_t importID);

    sqlCore& core_;
};

} // namespace quib::quibd::store
