#pragma once
// The one error type of the program: a line of text, optionally wrapping the
// error that caused it. Carried in std::expected; nothing throws past a function.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quib {

// What a caller may do about an error, where that matters: most only report
// it; a service maps the others to its replies.
enum class errorKind {
    failure,
    unavailable, // a resource is busy or unreachable for now; trying again may work
    conflict,    // a unique value is already taken
    noSpace,     // the disk (or the database's quota) is full
    tooSlow,     // the work ran past the time it was given, and was stopped
    overQuota,   // the account's storage limit would be passed: nothing was written
    refused,     // what was given (an archive to import, say) was refused as it is
    damaged,     // the data is corrupt where it is kept: only a repair or a backup helps
};

struct error {
    std::string text;
    std::shared_ptr<const error> cause; // set only by wrap()
    errorKind kind = errorKind::failure;
};

template <class T>
using result = std::expected<T, error>;
using status = std::expected<void, error>;

inline std::unexpected<error> fail(std::string text, errorKind kind = errorKind::failure) {
    return std::unexpected(error{std::move(text), nullptr, kind});
}

// The outcome of `r`, its value dropped.
template <class T>
status withoutValue(result<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

// Builds an error from a format holding one "%w", replaced by the inner error's
// text; the inner error stays reachable as the cause.
inline error wrap(std::string_view format, error inner) {
    std::string text(format);
    if (auto at = text.find("%w"); at != std::string::npos) text.replace(at, 2, inner.text);
    return error{std::move(text), std::make_shared<const error>(std::move(inner))};
}

} // namespace quib
