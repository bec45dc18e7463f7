#include "quibd/archive/archive_reader.hpp"

#include "common/io.hpp"
#include "common/text.hpp"
#include "quibd/archive/front_matter.hpp"
#include "quibd/archive/libarchive_handle.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace quib::quibd::archive {

namespace {

constexpr std::size_t blockBytes = std::size_t{64} * 1024;
constexpr std::size_t shownLimit = 100;
constexpr std::int64_t mib = std::int64_t{1} << 20;

// Years 0000-9999, the times RFC 3339 can write.
constexpr std::int64_t firstSecond = -62'167'219'200;
constexpr std::int64_t lastSecond = 253'402'300'799;

std::unexpected<error> damaged(struct archive* a) {
    return fail("the archive is damaged or cut short: " + archiveMessage(a));
}

// A cap in words that stay true: rounded down to whole MiB or KiB.
std::string sizeWords(std::int64_t bytes) {
    if (bytes >= mib) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= 1024) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// The name with every control byte, and every byte outside valid UTF-8,
// as '?', cut at 100 bytes on a character boundary.
std::string shownName(std::string_view raw) {
    std::string shown;
    for (std::size_t at = 0; at < raw.size();) {
        const rune r = decodeRune(raw, at);
        const bool control =
            r.value < 0x20 || r.value == 0x7F || (r.value >= 0x80 && r.value <= 0x9F);
        if (shown.size() + r.length > shownLimit) return shown + "…";
        if (!r.valid || control) {
            shown.append(r.length, '?');
        } else {
            shown.append(raw.substr(at, r.length));
        }
        at += r.length;
    }
    return shown;
}

// Whether the name could reach outside the archive's folder if it were used
// as a path (it never is), or could steer whoever reads it.
bool outsideFolder(std::string_view name) {
    if (name.starts_with('/')) return true;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\') return true;
    }
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

bool isNoteFile(struct archive_entry* entry, std::string_view name) {
    // Hard links and symbolic links are no regular files: passed over.
    if (archive_entry_filetype(entry) != AE_IFREG) return false;
    const std::size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (last.starts_with('.')) return false;
    if (name.starts_with("__MACOSX/") || name.find("/__MACOSX/") != std::string_view::npos)
        return false;
    return endsWithNoCase(last, ".md") || endsWithNoCase(last, ".markdown");
}

// The entry's modification time, or `now` for none (or one no calendar holds).
std::int64_t modifiedMicros(struct archive_entry* entry, std::int64_t now) {
    if (archive_entry_mtime_is_set(entry) == 0) return now;
    const std::int64_t seconds = archive_entry_mtime(entry);
    if (seconds < firstSecond || seconds > lastSecond) return now;
    const long nanos = archive_entry_mtime_nsec(entry);
    return seconds * 1'000'000 + (nanos >= 0 && nanos < 1'000'000'000 ? nanos / 1000 : 0);
}

// Code page 437's bytes as UTF-8, through iconv; a byte it cannot map (none
// can fail in this code page) would stand as '?'.
std::string fromCodePage437(std::string_view bytes) {
    struct iconvClose {
        void operator()(iconv_t cd) const { ::iconv_close(cd); }
    };
    const iconv_t opened = ::iconv_open("UTF-8", "CP437");
    // iconv_open's failure is the pointer (iconv_t)-1.
    if (reinterpret_cast<std::intptr_t>(opened) == -1) return std::string(bytes);
    const std::unique_ptr<std::remove_pointer_t<iconv_t>, iconvClose> cd(opened);
    std::string in(bytes);
    std::string out(in.size() * 3, '\0'); // no character of it takes more than 3 bytes
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size(), room = out.size();
    while (left > 0 &&
           ::iconv(cd.get(), &from, &left, &to, &room) == static_cast<std::size_t>(-1)) {
        if (room == 0) break;
        *to++ = '?';
        --room;
        ++from;
        --left;
    }
    out.resize(out.size() - room);
    return out;
}

} // namespace

// An entry's head as read, before its data.
struct entryHead {
    struct archive_entry* entry = nullptr;
    std::string shown;
    bool note = false;
    std::int64_t size = -1; // as declared; -1: not declared
};

struct archiveReader::state {
    std::optional<fileDescriptor> file; // fromFile's, closed after the archive is freed
    archiveReadHandle archive;
    settings::importLimits limits;
    std::int64_t nowMicros = 0;
    std::int64_t entries = 0;
    std::int64_t expanded = 0; // declared sizes, or bytes read where they ran past them
    std::vector<char> block = std::vector<char>(blockBytes);
    std::optional<error> failure;
    bool ended = false;
    declaredSizes declared;

    std::unexpected<error> tooLarge(const std::string& shown) const {
        return fail(shown + " expands to more than " + sizeWords(limits.entryBytes));
    }
    std::unexpected<error> tooLargeInAll() const {
        return fail("the archive expands to more than " + sizeWords(limits.totalBytes));
    }

    // Counts `bytes` more toward the total; false past the cap.
    bool expand(std::int64_t bytes) {
        if (bytes > limits.totalBytes - expanded) return false;
        expanded += bytes;
        return true;
    }

    // Reads the entry's data into `into` (or drops it), counting every byte
    // past what was declared, and stops one block past a cap at most.
    status readData(std::string* into, const std::string& shown, std::int64_t declared,
                    bool capped) {
        std::int64_t seen = 0;
        for (;;) {
            const la_ssize_t got = archive_read_data(archive.get(), block.data(), block.size());
            // A warning here is a checksum or size that does not match: damage too.
            if (got < 0) return damaged(archive.get());
            if (got == 0) return {};
            seen += got;
            if (capped && seen > limits.entryBytes) return tooLarge(shown);
            if (seen > declared && !expand(std::min<std::int64_t>(got, seen - declared)))
                return tooLargeInAll();
            if (into != nullptr) into->append(block.data(), static_cast<std::size_t>(got));
        }
    }

    // The next entry's head, checked against the caps by what it names and
    // declares, before any of it is expanded; nothing at the end.
    result<std::optional<entryHead>> nextHead() {
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int code = archive_read_next_header(archive.get(), &entry);
            if (code == ARCHIVE_EOF) return std::nullopt;
            if (++entries > limits.entries)
                return fail("the archive holds more than " + std::to_string(limits.entries) +
                            " files");
            if (code == ARCHIVE_RETRY) continue; // counted above, so retries end
            if (code < ARCHIVE_WARN) return damaged(archive.get());

            // The UTF-8 name where libarchive knows one, else the bytes as they
            // are: a zip's, not flagged as UTF-8 and not valid UTF-8 either, in
            // code page 437 as the zip format has it.
            const char* utf8 = archive_entry_pathname_utf8(entry);
            const char* bytes = utf8 != nullptr ? utf8 : archive_entry_pathname(entry);
            std::string decoded = bytes != nullptr ? bytes : "";
            if (utf8 == nullptr && !validUTF8(decoded) &&
                (archive_format(archive.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP)
                decoded = fromCodePage437(decoded);
            const std::string_view raw = decoded;
            entryHead head{.entry = entry, .shown = shownName(raw)};
            if (raw.empty()) return fail("the archive holds a file without a name");
            if (outsideFolder(raw))
                return fail("the archive holds a file outside its folder: " + head.shown);

            head.note = isNoteFile(entry, raw);
            head.size = archive_entry_size_is_set(entry) != 0 ? archive_entry_size(entry) : -1;
            if (head.note && head.size > limits.entryBytes) return tooLarge(head.shown);
            if (head.size > 0 && !expand(head.size)) return tooLargeInAll();
            return head;
        }
    }

    // Passes over the entry's data: with its size known, skipping expands
    // nothing it did not declare.
    status skipData(const entryHead& head) {
        if (head.size >= 0) {
            if (archive_read_data_skip(archive.get()) < ARCHIVE_WARN) return damaged(archive.get());
            return {};
        }
        return readData(nullptr, head.shown, 0, false);
    }

    result<std::optional<importedNote>> next() {
        for (;;) {
            auto next = nextHead();
            if (!next) return std::unexpected(next.error());
            const std::optional<entryHead>& found = *next;
            if (!found.has_value()) return std::nullopt;
            const entryHead& head = *found;
            const std::string& shown = head.shown;
            struct archive_entry* entry = head.entry;
            const std::int64_t size = head.size;
            if (!head.note) {
                if (auto skipped = skipData(head); !skipped)
                    return std::unexpected(skipped.error());
                continue;
            }
            if (archive_entry_is_encrypted(entry) != 0) return fail(shown + " is encrypted");

            std::string content;
            if (size > 0) content.reserve(static_cast<std::size_t>(size));
            if (auto ok = readData(&content, shown, std::max<std::int64_t>(size, 0), true); !ok)
                return std::unexpected(ok.error());

            importedNote read;
            if (auto matter = parseFrontMatter(content)) {
                content.erase(0, matter->length);
                read.id = std::move(matter->id);
                read.createdMicros = matter->createdMicros;
                read.updatedMicros = matter->updatedMicros;
            } else {
                read.createdMicros = read.updatedMicros = modifiedMicros(entry, nowMicros);
            }
            if (!validUTF8(content)) return fail(shown + " is not UTF-8 text");
            read.body = std::move(content);
            read.name = shown;
            return read;
        }
    }
};

namespace {

// The formats the import takes and nothing else: no raw data, and gzip only
// through zlib (a warning would mean an outside program). A zip is read by
// its central directory alone: one cut short, read front to back instead,
// would give up its notes as if it were whole.
result<archiveReadHandle> newReader() {
    archiveReadHandle handle(archive_read_new());
    if (!handle) return fail("could not read the archive: out of memory");
    struct archive* a = handle.get();
    if (archive_read_support_format_zip_seekable(a) != ARCHIVE_OK ||
        archive_read_support_format_tar(a) != ARCHIVE_OK ||
        archive_read_support_filter_gzip(a) != ARCHIVE_OK)
        return fail("could not read the archive: " + archiveMessage(a));
    return handle;
}

// `head`: the archive's first bytes, which tell a zip without its end from
// something that is no archive.
status opened(struct archive* a, int code, std::string_view head) {
    if (code >= ARCHIVE_WARN) return {};
    // No reader took the first bytes: not damage but something else entirely.
    // (libarchive's file-format errno, which its public header leaves out.)
    if (archive_format(a) == 0 && archive_errno(a) == EILSEQ) {
        if (head.starts_with(std::string_view("PK\x03\x04", 4)))
            return fail("the archive is damaged or cut short: the zip's table of contents at "
                        "its end is missing");
        return fail("this is not a zip or tar archive");
    }
    return damaged(a);
}

} // namespace

archiveReader::archiveReader(std::unique_ptr<state> s) : state_(std::move(s)) {}
archiveReader::archiveReader(archiveReader&&) noexcept = default;
archiveReader& archiveReader::operator=(archiveReader&&) noexcept = default;
archiveReader::~archiveReader() = default;

namespace {

using readerState = std::unique_ptr<archiveReader::state>;

// A reader over `bytes`, at their start. libarchive's memory reader seeks,
// so a zip is read by its central directory.
result<readerState> openMemory(std::string_view bytes, settings::importLimits limits,
                               std::int64_t nowMicros) {
    auto handle = newReader();
    if (!handle) return std::unexpected(handle.error());
    auto s = std::make_unique<archiveReader::state>();
    s->archive = std::move(*handle);
    s->limits = limits;
    s->nowMicros = nowMicros;
    if (auto ok = opened(s->archive.get(),
                         archive_read_open_memory(s->archive.get(), bytes.data(), bytes.size()),
                         bytes.substr(0, 4));
        !ok)
        return std::unexpected(ok.error());
    return s;
}

// A reader over the file, at its start. The descriptor reader seeks in a
// regular file, as the memory one does.
result<readerState> openFile(const std::string& path, settings::importLimits limits,
                             std::int64_t nowMicros) {
    fileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.value < 0) return platformError("open", path);
    auto handle = newReader();
    if (!handle) return std::unexpected(handle.error());
    auto s = std::make_unique<archiveReader::state>();
    const int fd = file.value;
    s->file.emplace(std::move(file));
    s->archive = std::move(*handle);
    s->limits = limits;
    s->nowMicros = nowMicros;
    std::array<char, 4> head{};
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (auto ok =
            opened(s->archive.get(), archive_read_open_fd(s->archive.get(), fd, blockBytes),
                   std::string_view(head.data(), got > 0 ? static_cast<std::size_t>(got) : 0));
        !ok)
        return std::unexpected(ok.error());
    return s;
}

// Every entry's head read through `survey` (a reader of its own, spent
// after), the caps checked on what they declare; what they declared.
result<declaredSizes> surveyed(archiveReader::state& survey) {
    declaredSizes sizes;
    for (;;) {
        auto next = survey.nextHead();
        if (!next) return std::unexpected(next.error());
        const std::optional<entryHead>& found = *next;
        if (!found.has_value()) break;
        const entryHead& head = *found;
        if (head.note && head.size > 0) {
            ++sizes.notes;
            sizes.noteBytes += head.size;
            sizes.textBytes +=
                std::max<std::int64_t>(0, head.size - std::int64_t{frontMatterMostBytes});
        } else if (head.note) {
            ++sizes.notes;
        }
        if (auto skipped = survey.skipData(head); !skipped) return std::unexpected(skipped.error());
    }
    sizes.entries = survey.entries;
    return sizes;
}

} // namespace

result<archiveReader> archiveReader::fromMemory(std::string_view bytes,
                                                settings::importLimits limits,
                                                std::int64_t nowMicros) {
    auto survey = openMemory(bytes, limits, nowMicros);
    if (!survey) return std::unexpected(survey.error());
    auto sizes = surveyed(**survey);
    if (!sizes) return std::unexpected(sizes.error());
    auto s = openMemory(bytes, limits, nowMicros);
    if (!s) return std::unexpected(s.error());
    (*s)->declared = *sizes;
    return archiveReader(std::move(*s));
}

result<archiveReader> archiveReader::fromFile(const std::string& path,
                                              settings::importLimits limits,
                                              std::int64_t nowMicros) {
    auto survey = openFile(path, limits, nowMicros);
    if (!survey) return std::unexpected(survey.error());
    auto sizes = surveyed(**survey);
    if (!sizes) return std::unexpected(sizes.error());
    auto s = openFile(path, limits, nowMicros);
    if (!s) return std::unexpected(s.error());
    (*s)->declared = *sizes;
    return archiveReader(std::move(*s));
}

const declaredSizes& archiveReader::declared() const {
    static const declaredSizes none;
    return state_ ? state_->declared : none;
}

result<std::optional<importedNote>> archiveReader::next() {
    if (!state_) return fail("could not read the archive: the reader was moved from");
    if (const std::optional<error>& failed = state_->failure) return std::unexpected(*failed);
    if (state_->ended) return std::nullopt;
    auto got = state_->next();
    if (!got) {
        state_->failure = got.error();
    } else if (!*got) {
        state_->ended = true;
    }
    return got;
}

} // namespace quib::quibd::archive
