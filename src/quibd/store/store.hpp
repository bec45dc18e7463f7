#pragma once
// Where the service keeps accounts, tokens and notes: an interface for each
// part of what it keeps (the headers included below), several engines; the
// engine is chosen once at start from --db. The store knows nothing of HTTP,
// and nothing outside it writes SQL. A caller that needs one part may take
// just that part.
//
// Errors of kind `unavailable` mean the database is busy or out of reach for
// now; `conflict` means a unique value (such as a new ID) is already taken;
// `noSpace` means its disk is full, and nothing of the call was kept.
// Every write is durable when its call returns successfully.

#include "common/error.hpp"
#include "quibd/store/account_store.hpp"
#include "quibd/store/kept_change_store.hpp"
#include "quibd/store/note_store.hpp"
#include "quibd/store/schema.hpp"
#include "quibd/store/session_store.hpp"
#include "quibd/store/store_control.hpp"
#include "quibd/store/transfer_store.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quib::quibd::store {

// Every part together, one database under them all. The parts are virtual
// bases, so that an engine may implement each in a class of its own.
struct store : virtual storeControl,
               virtual noteStore,
               virtual accountStore,
               virtual sessionStore,
               virtual keptChangeStore,
               virtual transferStore {
    // The account of a token's hash (as accountForToken) and its notes (as
    // listNotes), read together: across a network, in one round trip.
    // Nothing, and no note visited, for an unknown or revoked token.
    virtual result<std::optional<account>> notesOfToken(std::string_view hash, std::int64_t now,
                                                        std::int64_t limit, std::int64_t bodyBudget,
                                                        const noteVisitor& visit) {
        auto owner = accountForToken(hash, now);
        if (!owner) return owner;
        const std::optional<account>& found = *owner;
        if (!found.has_value()) return owner;
        if (auto listed = listNotes(found->id, limit, bodyBudget, visit); !listed)
            return std::unexpected(listed.error());
        return owner;
    }
};

// Whether `location` names a PostgreSQL database ("postgresql://…" or
// "postgres://…") rather than a SQLite file.
bool isPostgresURI(std::string_view location);

// Whether opening a SQLite file may create it. Only the service makes a new
// database; the commands that manage one refuse a path where there is none.
enum class whenMissing : std::uint8_t { create, refuse };

// Opens the store at `location`: a PostgreSQL connection URI, or a file path
// (SQLite, a new file created readable by its owner only). Its schema is
// created or migrated.
result<std::unique_ptr<store>> openStore(const std::string& location, whenMissing missing);

} // namespace quib::quibd::store
