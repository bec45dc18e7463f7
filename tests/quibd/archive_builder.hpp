#pragma once
// Archives as other tools make them, hostile ones included, written with
// libarchive directly: for the tests that read them.

#include <archive_entry.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quibtest {

inline constexpr std::int64_t toolTime = 1'700'000'000; // seconds, for archives other tools made

enum class format { zip, storedZip, tar, tarGz };

struct toolEntry {
    std::string name;
    std::string data;
    unsigned type = AE_IFREG;
    std::string hardlink;                 // for a tar's hard link to an earlier entry
    std::optional<std::int64_t> declared; // a size for the header other than the data's
    bool unsized = false;                 // no size in the header at all
    std::int64_t mtime = toolTime;
    toolEntry(std::string n, std::string d = "", unsigned t = AE_IFREG)
        : name(std::move(n)), data(std::move(d)), type(t) {}
};

toolEntry hardLink(std::string name, std::string to);

// The archive's first `keep` bytes.
std::string buildArchive(format f, const std::vector<toolEntry>& entries,
                         std::size_t keep = std::string::npos);

// A zip of stored files whose names are the bytes given, written as some
// desktop tools write them: without the flag that marks a name as UTF-8, so
// that readers take it as code page 437.
std::string legacyNamedZip(const std::vector<std::pair<std::string, std::string>>& files);

// The text compressed by gzip alone: no archive inside.
std::string gzipOf(const std::string& text);

} // namespace quibtest
