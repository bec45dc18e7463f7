#include "quibd/archive/archive_writer.hpp"

#include "common/io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/timestamp.hpp"
#include "quibd/archive/front_matter.hpp"
#include "quibd/archive/libarchive_handle.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace quib::quibd::archive {

namespace {

// What is written at once, to the archive's descriptor and to the index.
constexpr std::size_t chunkBytes = std::size_t{1} << 20;
// Notes smaller than this (front matter included) are stored, not deflated.
constexpr std::int64_t deflatedFrom = 4096;
constexpr std::size_t slugLimit = 40;

std::unexpected<error> writeFailure(std::string_view why) {
    return fail("could not write the archive: " + std::string(why));
}

// Where libarchive's output goes. `discard` drops it: set when the writer is
// abandoned, so that libarchive's closing of the archive writes nothing more.
struct outputSink {
    int fd = -1;
    bool discard = false;
};

la_ssize_t writeOut(struct archive* a, void* data, const void* buffer, std::size_t length) {
    auto& sink = *static_cast<outputSink*>(data);
    if (sink.discard) return static_cast<la_ssize_t>(length);
    const char* at = static_cast<const char*>(buffer);
    for (std::size_t left = length; left > 0;) {
        const ssize_t put = ::write(sink.fd, at, left);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            archive_set_error(a, errno, "%s", std::strerror(errno));
            return -1;
        }
        at += put;
        left -= static_cast<std::size_t>(put);
    }
    return static_cast<la_ssize_t>(length);
}

// An unlinked file for index.json, so that the index never sits in memory
// and leaves nothing behind however the export ends.
result<fileDescriptor> unlinkedTemporary() {
    std::error_code ignored;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ignored);
    if (dir.empty()) dir = "/tmp";
    if (const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0)
        return fileDescriptor(fd);
    // Not every file system has O_TMPFILE: a named file, unlinked at once.
    std::string name = (dir / "quibd-export-XXXXXX").string();
    fileDescriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.value < 0) return platformError("create a temporary file in", dir.string());
    if (::unlink(name.c_str()) != 0) return platformError("remove", name);
    return file;
}

// The first line with text, ASCII letters and digits lower-cased, every run of
// anything else one '-', no '-' at either end, at most 40 bytes; "note" if
// nothing is left.
std::string titleSlug(std::string_view body) {
    std::string_view line;
    for (std::size_t start = 0; start <= body.size();) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        line = body.substr(start, end - start);
        if (!blankText(line)) break;
        line = {};
        start = end + 1;
    }
    std::string slug;
    bool gap = false;
    for (const char c : line) {
        if (slug.size() > slugLimit) break; // the rest would be cut anyway
        const bool letter = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool capital = c >= 'A' && c <= 'Z';
        if (!letter && !capital) {
            gap = true;
            continue;
        }
        if (gap && !slug.empty()) slug += '-';
        gap = false;
        slug += capital ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (slug.size() > slugLimit) slug.resize(slugLimit);
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? std::string("note") : slug;
}

// The short ID (8 hex digits of a checked note ID) as a number.
std::uint32_t shortNumber(std::string_view id) {
    std::uint32_t value = 0;
    for (const char c : id.substr(0, 8))
        value = value << 4 | static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return value;
}

// An entry's time in seconds, never before 1970: zip readers take the
// time field for unsigned, and the exact time is in the front matter anyway.
std::int64_t entrySeconds(std::int64_t micros) {
    return std::max<std::int64_t>(0, micros / 1'000'000);
}

} // namespace

struct archiveWriter::state {
    outputSink sink;
    archiveWriteHandle archive;
    std::optional<fileDescriptor> index;
    std::int64_t indexBytes = 0;                // written to `index` so far
    std::string pending;                        // index text not yet written
    std::unordered_set<std::uint32_t> shortIDs; // seen so far, as numbers: 4 bytes each
    std::int64_t notes = 0;
    std::int64_t latestUpdate = 0;
    std::optional<error> failure; // once anything fails, the archive cannot be ended well
    bool finished = false;

    state() = default;
    state(const state&) = delete;
    state& operator=(const state&) = delete;
    ~state() {
        // Freeing closes the archive, which would write its end.
        sink.discard = !finished;
        archive.reset();
    }

    status flushIndex() {
        if (!index) return writeFailure("its index has no file");
        if (auto put = writeAll(index->value, pending, "the temporary index"); !put)
            return std::unexpected(wrap("could not write the archive: %w", put.error()));
        indexBytes += static_cast<std::int64_t>(pending.size());
        pending.clear();
        return {};
    }

    status check(int code) {
        if (code == ARCHIVE_OK) return {};
        return writeFailure(archiveMessage(archive.get()));
    }

    status writeData(std::string_view bytes) {
        if (bytes.empty()) return {};
        const la_ssize_t put = archive_write_data(archive.get(), bytes.data(), bytes.size());
        if (put < 0 || static_cast<std::size_t>(put) != bytes.size())
            return writeFailure(archiveMessage(archive.get()));
        return {};
    }

    // An entry not `dated` (nothing to date it by) has no time.
    status header(const std::string& name, std::int64_t size, bool dated, std::int64_t mtime) {
        const archiveEntryHandle entry(archive_entry_new());
        if (!entry) return writeFailure("out of memory");
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), size);
        if (dated) archive_entry_set_mtime(entry.get(), static_cast<time_t>(mtime), 0);
        return check(archive_write_header(archive.get(), entry.get()));
    }

    status add(const archivedNote& note) {
        // Names differ when short IDs do; a repeated one takes the whole ID.
        const bool repeated = !shortIDs.emplace(shortNumber(note.id)).second;
        const std::string created = formatTimestamp(note.createdMicros);
        // The date of the created: line, so that the two always agree.
        const std::string name = created.substr(0, 10) + "-" +
                                 std::string(repeated ? note.id : note.id.substr(0, 8)) + "-" +
                                 titleSlug(note.body) + ".md";
        const std::string head = frontMatterText(note.id, note.createdMicros, note.updatedMicros);
        const auto size = static_cast<std::int64_t>(head.size() + note.body.size());
        // Deflate starts afresh for each file, setting up tables of its own
        // (measured: about 30 µs a file, more than a small note's saving is
        // worth), so small notes are stored as they are.
        if (auto ok = check(size < deflatedFrom
                                ? archive_write_zip_set_compression_store(archive.get())
                                : archive_write_zip_set_compression_deflate(archive.get()));
            !ok)
            return ok;
        if (auto ok = header(name, size, true, entrySeconds(note.updatedMicros)); !ok) return ok;
        if (auto ok = writeData(head); !ok) return ok;
        if (auto ok = writeData(note.body); !ok) return ok;
        if (auto ok = check(archive_write_finish_entry(archive.get())); !ok) return ok;

        pending += notes == 0 ? "\n" : ",\n";
        pending += "{\"id\":";
        appendJSONString(pending, note.id);
        pending += ",\"file\":";
        appendJSONString(pending, name);
        pending += ",\"created\":";
        appendJSONString(pending, created);
        pending += ",\"updated\":";
        appendJSONString(pending, formatTimestamp(note.updatedMicros));
        pending += ",\"bytes\":";
        pending += std::to_string(note.body.size());
        pending += '}';
        latestUpdate = notes == 0 ? note.updatedMicros : std::max(latestUpdate, note.updatedMicros);
        ++notes;
        if (pending.size() >= chunkBytes) return flushIndex();
        return {};
    }

    status finish() {
        pending += notes == 0 ? "]\n" : "\n]\n";
        if (auto ok = flushIndex(); !ok) return ok;
        // As of the latest change, so that the same notes make the same archive.
        if (auto ok = header("index.json", indexBytes, notes > 0, entrySeconds(latestUpdate)); !ok)
            return ok;
        if (!index) return writeFailure("its index has no file");
        std::vector<char> chunk(chunkBytes);
        for (std::int64_t at = 0; at < indexBytes;) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(indexBytes - at, static_cast<std::int64_t>(chunkBytes)));
            const ssize_t got = ::pread(index->value, chunk.data(), want, at);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                return std::unexpected(wrap("could not write the archive: %w",
                                            platformError("read", "the temporary index").error()));
            }
            if (got == 0) return writeFailure("the temporary index came up short");
            if (auto ok = writeData({chunk.data(), static_cast<std::size_t>(got)}); !ok) return ok;
            at += got;
        }
        if (auto ok = check(archive_write_finish_entry(archive.get())); !ok) return ok;
        return check(archive_write_close(archive.get()));
    }
};

archiveWriter::archiveWriter(std::unique_ptr<state> s) : state_(std::move(s)) {}
archiveWriter::archiveWriter(archiveWriter&&) noexcept = default;
archiveWriter& archiveWriter::operator=(archiveWriter&&) noexcept = default;
archiveWriter::~archiveWriter() = default;

result<archiveWriter> archiveWriter::toFile(int fd) {
    auto s = std::make_unique<state>();
    s->sink.fd = fd;
    auto index = unlinkedTemporary();
    if (!index) return std::unexpected(wrap("could not write the archive: %w", index.error()));
    s->index.emplace(std::move(*index));
    s->pending = "[";

    s->archive.reset(archive_write_new());
    if (!s->archive) return writeFailure("out of memory");
    struct archive* a = s->archive.get();
    if (auto ok = s->check(archive_write_set_format_zip(a)); !ok)
        return std::unexpected(ok.error());
    if (auto ok = s->check(archive_write_set_format_option(a, "zip", "compression", "deflate"));
        !ok)
        return std::unexpected(ok.error());
    // Whole blocks to the descriptor, and no padding after the end: bytes
    // past a zip's end record make some unzip tools complain.
    if (auto ok = s->check(archive_write_set_bytes_per_block(a, static_cast<int>(chunkBytes))); !ok)
        return std::unexpected(ok.error());
    if (auto ok = s->check(archive_write_set_bytes_in_last_block(a, 1)); !ok)
        return std::unexpected(ok.error());
    if (auto ok = s->check(archive_write_open2(a, &s->sink, nullptr, writeOut, nullptr, nullptr));
        !ok)
        return std::unexpected(ok.error());
    return archiveWriter(std::move(s));
}

status archiveWriter::add(const archivedNote& note) {
    if (!state_) return writeFailure("the writer was moved from");
    if (const std::optional<error>& failed = state_->failure) return std::unexpected(*failed);
    if (state_->finished) return writeFailure("it is already finished");
    // Refused before anything is written, so the archive goes on whole.
    if (!isNoteID(note.id)) return writeFailure(quote(note.id) + " is not a note ID");
    auto ok = state_->add(note);
    if (!ok) state_->failure = ok.error();
    return ok;
}

status archiveWriter::finish() {
    if (!state_) return writeFailure("the writer was moved from");
    if (const std::optional<error>& failed = state_->failure) return std::unexpected(*failed);
    if (state_->finished) return writeFailure("it is already finished");
    auto ok = state_->finish();
    if (ok) {
        state_->finished = true;
    } else {
        state_->failure = ok.error();
    }
    return ok;
}

} // namespace quib::quibd::archive
