// The notes archive: export to a zip and import from zip or tar, hostile
// archives included.

#include "archive_builder.hpp"
#include "common/io.hpp"
#include "common/timestamp.hpp"
#include "quibd/archive/archive_reader.hpp"
#include "quibd/archive/archive_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <simdjson.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quib;
using namespace quib::quibd;
using namespace quib::quibd::archive;
using namespace quib::quibd::settings;
using quibtest::buildArchive;
using quibtest::format;
using quibtest::hardLink;
using quibtest::toolEntry;
using quibtest::toolTime;

namespace {

// Stands in for the current time in microseconds since 1970, handed to each reader here. Being
// fixed, it lets a test name the exact date a file with an unusable time falls back to.
constexpr std::int64_t nowMicros = 1'750'000'000'000'000;

// A file in the temporary directory, removed with this.
struct scratchFile {
    std::string path;
    int fd = -1;
    scratchFile() {
        // mkstemp overwrites the six X's in place, so the template must be a writable string, and
        // afterwards path holds the real name. It also creates and opens the file, which leaves no
        // gap between choosing a name and claiming it.
        path = (std::filesystem::temp_directory_path() / "notes-archive-XXXXXX").string();
        fd = ::mkstemp(path.data());
    }
    // A copy would close the same descriptor and unlink the same path a second time, by when the
    // number could belong to another open file.
    scratchFile(const scratchFile&) = delete;
    scratchFile& operator=(const scratchFile&) = delete;
    ~scratchFile() {
        ::close(fd);
        ::unlink(path.c_str());
    }
};

// What goes into an export and is compared with what comes back. Both times are microseconds since
// 1970 and may be negative.
struct testNote {
    std::string id;
    std::string body;
    std::int64_t createdMicros;
    std::int64_t updatedMicros;
};

// Exports the notes into `file`; the archive's bytes.
std::string exportTo(const scratchFile& file, const std::vector<testNote>& notes) {
    auto writer = archiveWriter::toFile(file.fd);
    // The streamed text is evaluated just when the check fails, so error() is not called on a
    // writer that opened. The other checks that stream error().text or *got.error rely on the same
    // thing.
    EXPECT_TRUE(writer.has_value()) << writer.error().text;
    // EXPECT_TRUE records a failure and carries on, and the ASSERT forms cannot be used in a
    // function that returns a value, so the early exit is written by hand.
    if (!writer) return {};
    for (const auto& n : notes) {
        auto added = writer->add({n.id, n.body, n.createdMicros, n.updatedMicros});
        EXPECT_TRUE(added.has_value()) << added.error().text;
    }
    auto finished = writer->finish();
    EXPECT_TRUE(finished.has_value()) << finished.error().text;
    // Must follow finish(), which completes the archive. Reading by path starts at the first byte,
    // wherever writing left the descriptor's offset.
    auto bytes = readWholeFile(file.path);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

// Both members can be filled: notes read before a failure stay in the list. An unset error means
// the reader reached its end normally.
struct readOutcome {
    std::vector<importedNote> notes;
    std::optional<std::string> error;
};

// Drains a reader. It takes the result of opening rather than an open reader, so a refusal at
// opening and one halfway through both land in error and a test need not know which stage noticed.
readOutcome readAll(result<archiveReader> reader) {
    readOutcome out;
    if (!reader) {
        out.error = reader.error().text;
        return out;
    }
    for (;;) {
        // next() has three answers: an error, an empty optional at the end of the archive, or a
        // note. The outer check therefore has to come before the inner one.
        auto next = reader->next();
        if (!next) {
            out.error = next.error().text;
            // Refused whole: asking again gives the same answer.
            auto again = reader->next();
            EXPECT_FALSE(again.has_value());
            if (!again) {
                EXPECT_EQ(again.error().text, *out.error);
            }
            return out;
        }
        if (!*next) return out;
        // Two dereferences, one through the result and one through the optional. Moving avoids
        // copying a body that may be a mebibyte long.
        out.notes.push_back(std::move(**next));
    }
}

// The default limits are the library's own, so a test that passes none checks those. The view
// needs to stay valid just for this call, as the reader is drained before it returns.
readOutcome readMemory(std::string_view bytes, importLimits limits = {}) {
    return readAll(archiveReader::fromMemory(bytes, limits, nowMicros));
}

// Lets unique_ptr free a libarchive handle. The word struct is needed because a namespace called
// archive is visible here too, and the plain name would be ambiguous.
struct readFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

// Every entry of an archive as libarchive reads it.
struct readEntry {
    std::string name;
    std::string data;
    std::int64_t mtime;
    unsigned perm;
    unsigned type;
};

// Reads an export with libarchive directly instead of archiveReader, so a mistake shared by the
// project's writer and reader cannot hide. Entries come back in the order libarchive meets them.
std::vector<readEntry> entriesOf(std::string_view bytes) {
    std::vector<readEntry> out;
    std::unique_ptr<struct archive, readFree> a(archive_read_new());
    archive_read_support_format_zip(a.get());
    EXPECT_EQ(archive_read_open_memory(a.get(), bytes.data(), bytes.size()), ARCHIVE_OK);
    struct archive_entry* e = nullptr;
    // Any status but ARCHIVE_OK ends the loop, a warning or damage as much as the end. A bad
    // archive thus shows up as too few entries, which is why callers check the count before
    // indexing.
    while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
        // The entry belongs to the archive handle and is reused for the next header, so its fields
        // are copied out now. The time is in whole seconds.
        readEntry entry{archive_entry_pathname(e), "", archive_entry_mtime(e),
                        archive_entry_perm(e), archive_entry_filetype(e)};
        char block[65536];
        // archive_read_data returns 0 at the end of the entry and a negative number on failure;
        // both stop the loop. Data longer than the block arrives over several rounds.
        for (la_ssize_t got; (got = archive_read_data(a.get(), block, sizeof block)) > 0;)
            entry.data.append(block, static_cast<std::size_t>(got));
        out.push_back(std::move(entry));
    }
    return out;
}

std::string zeros(std::size_t n) {
    return std::string(n, '\0');
}

// Sets every zip header's expanded size (local and central) to `size`: an
// archive that understates what it holds.
std::string understated(std::string zip, std::uint32_t size) {
    // Writes the size as four bytes, lowest first, as zip stores numbers: 100 becomes 64 00 00 00
    // in hex. The length of the archive does not change, so the offsets recorded in it still hold.
    auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            zip[at + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    // In a local file header the expanded size sits 22 bytes after the start of the signature; in
    // a central directory header, searched for next, it sits at 24. Both are changed so that the
    // two places agree with each other.
    for (std::size_t at = 0; (at = zip.find("PK\x03\x04", at)) != std::string::npos; at += 4)
        put(at + 22);
    for (std::size_t at = 0; (at = zip.find("PK\x01\x02", at)) != std::string::npos; at += 4)
        put(at + 24);
    return zip;
}

// Appends whole pieces until there is enough, then cuts to the exact size: "text 0" for 5000 bytes
// is 834 copies, 5004 bytes, less the last 4. The cut ignores character boundaries, and an empty
// piece would loop forever.
std::string repeatTo(std::string_view piece, std::size_t size) {
    std::string out;
    while (out.size() < size)
        out += piece;
    out.resize(size);
    return out;
}

// Converts a timestamp that must parse to microseconds: a fraction of .123456 is 123,456,000
// nanoseconds, which divides to 123,456.
std::int64_t micros(const char* rfc3339) {
    const auto t = parseRFC3339(rfc3339).value();
    return t.unixSeconds * 1'000'000 + t.nanos / 1000;
}

TEST(NotesArchive, RoundTripKeepsEveryBodyByteForByte) {
    // Bodies that a careless round trip would alter. The 1 MiB one sits exactly on the default cap
    // for one entry, which is inclusive. Its piece is 18 bytes, so 1,048,576 leaves a remainder of
    // 4 and the cut falls just after the two-byte é, keeping the text valid UTF-8. The bodies that
    // begin with front matter check that import strips one block, the exported one, and no more.
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"an empty body", ""},
        {"NUL bytes", std::string("a\0b\0\0c\n", 7)},
        {"right-to-left text", "שלום עולם\nمرحبا بالعالم\n"},
        {"exactly 1 MiB", repeatTo("ab\xc3\xa9 line of text\n", 1 << 20)},
        {"a block like ours of its own",
         "---\nid: 0123456789abcdef0123456789abcdef\ncreated: 2020-01-01T00:00:00.000000Z\n"
         "updated: 2020-01-01T00:00:00.000000Z\n---\nafter\n"},
        {"another tool's front matter", "---\nid: x\n---\n"},
        {"CRLF line ends", "Title\r\nline two\r\n"},
        {"no newline at the end", "last line"},
    };
    std::vector<testNote> notes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string id = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
        // The first digit becomes the case's index, giving short IDs 0a1b2c3d, 1a1b2c3d and so on.
        // There are sixteen digits, so the table can hold at most sixteen cases.
        id[0] = "0123456789abcdef"[i]; // short IDs differ
        // Before 1970 as well: times and dates round down, not toward zero.
        const std::int64_t created = i == 0 ? -1 : 1'600'000'000'123'456 + std::int64_t(i) * 7;
        // The first note is updated 1.5 seconds before 1970; the others one day and one
        // microsecond after creation, so swapped fields or a lost microsecond would show.
        const std::int64_t updated = i == 0 ? -1'500'000 : created + 86'400'000'000 + 1;
        notes.push_back({id, cases[i].body, created, updated});
    }
    scratchFile file;
    const std::string bytes = exportTo(file, notes);

    // The same archive is read from the file and from memory, and both must give the same notes in
    // the order they were added.
    readOutcome fromFile = readAll(archiveReader::fromFile(file.path, {}, nowMicros));
    readOutcome fromMemory = readMemory(bytes);
    for (const readOutcome* got : {&fromFile, &fromMemory}) {
        ASSERT_FALSE(got->error) << *got->error;
        ASSERT_EQ(got->notes.size(), notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            const importedNote& n = got->notes[i];
            EXPECT_EQ(n.id, notes[i].id);
            EXPECT_EQ(n.body.size(), notes[i].body.size());
            EXPECT_TRUE(n.body == notes[i].body); // no diff of a mebibyte when it fails
            EXPECT_EQ(n.createdMicros, notes[i].createdMicros);
            EXPECT_EQ(n.updatedMicros, notes[i].updatedMicros);
        }
    }
    // The first note was created one microsecond before 1970. Rounding down dates it 1969-12-31;
    // dividing toward zero would give 1970-01-01.
    EXPECT_EQ(fromMemory.notes[0].name.substr(0, 11), "1969-12-31-");
    const std::vector<readEntry> entries = entriesOf(bytes);
    // The one extra entry is index.json. It comes last, so entry i still belongs to note i.
    ASSERT_EQ(entries.size(), notes.size() + 1);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // The updated time's second, but never before 1970.
        const std::int64_t seconds =
            notes[i].updatedMicros < 0 ? 0 : notes[i].updatedMicros / 1'000'000;
        EXPECT_EQ(entries[i].mtime, seconds) << cases[i].what;
    }
}

TEST(NotesArchive, NamesEntriesByDateShortIDAndTitle) {
    const std::string id = "c0ffee00112233445566778899aabbcc";
    // The name joins the creation date, the first eight ID digits and a title from the first line
    // that is not blank. ASCII letters are lowered, digits kept, and each run of anything else
    // becomes one dash. The title stops at 40 characters and then loses a dash at its end: 39 a's
    // and " bcd" cut to 39 a's and a dash, leaving 39 a's. With nothing usable it is "note".
    struct Case {
        const char* what;
        std::string id;
        const char* created;
        std::string body;
        // The full ID replaces the short one once an earlier note in the same export has used that
        // short ID, even if date and title differ, as the last case shows. The order of the cases
        // therefore matters: the first c0ffee00 keeps its short form.
        std::string name;
    } cases[] = {
        {"a heading", id, "2023-11-14T22:13:20.000000Z", "# Hello, World!\nmore\n",
         "2023-11-14-c0ffee00-hello-world.md"},
        {"blank lines first", "11111111aaaaaaaaaaaaaaaaaaaaaaaa", "2024-02-29T23:59:59.999999Z",
         "\n \t\r\n  Title   Here  \nsecond", "2024-02-29-11111111-title-here.md"},
        {"an empty body", "22222222aaaaaaaaaaaaaaaaaaaaaaaa", "2024-03-01T00:00:00.000000Z", "",
         "2024-03-01-22222222-note.md"},
        {"no ASCII letter on the first line", "33333333aaaaaaaaaaaaaaaaaaaaaaaa",
         "2024-03-01T00:00:00.000000Z", "שלום\nenglish later", "2024-03-01-33333333-note.md"},
        {"letters outside ASCII break words", "44444444aaaaaaaaaaaaaaaaaaaaaaaa",
         "2024-03-01T00:00:00.000000Z", "Ünïcode MIXED__title--2024",
         "2024-03-01-44444444-n-code-mixed-title-2024.md"},
        {"cut at 40, then trimmed", "55555555aaaaaaaaaaaaaaaaaaaaaaaa",
         "2024-03-01T00:00:00.000000Z", std::string(39, 'a') + " bcd",
         "2024-03-01-55555555-" + std::string(39, 'a') + ".md"},
        {"cut at 40", "66666666aaaaaaaaaaaaaaaaaaaaaaaa", "2024-03-01T00:00:00.000000Z",
         std::string(45, 'Z'), "2024-03-01-66666666-" + std::string(40, 'z') + ".md"},
        {"the same short ID, date and title", "c0ffee00ffffffffffffffffffffffff",
         "2023-11-14T01:00:00.000000Z", "Hello world",
         "2023-11-14-c0ffee00ffffffffffffffffffffffff-hello-world.md"},
        {"a short ID that differs in its last digit only", "c0ffee01ffffffffffffffffffffffff",
         "2023-11-14T02:00:00.000000Z", "Hello world", "2023-11-14-c0ffee01-hello-world.md"},
        {"the same short ID again", "c0ffee00eeeeeeeeeeeeeeeeeeeeeeee",
         "2020-01-01T00:00:00.000000Z", "other",
         "2020-01-01-c0ffee00eeeeeeeeeeeeeeeeeeeeeeee-other.md"},
    };
    std::vector<testNote> notes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Updated times move 1.5 seconds further from creation with each case, so the modification
        // time is checked against values whose fraction of a second has to be dropped.
        const std::int64_t created = micros(cases[i].created);
        notes.push_back(
            {cases[i].id, cases[i].body, created, created + std::int64_t(i) * 1'500'000});
    }
    scratchFile file;
    const std::vector<readEntry> entries = entriesOf(exportTo(file, notes));
    ASSERT_EQ(entries.size(), notes.size() + 1);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(entries[i].name, cases[i].name);
        EXPECT_EQ(entries[i].type, AE_IFREG);
        EXPECT_EQ(entries[i].perm, 0644u);
        EXPECT_EQ(entries[i].mtime, notes[i].updatedMicros / 1'000'000);
        // Compares the complete entry: the body follows the closing line directly, with no blank
        // line between and no newline added at its end.
        EXPECT_EQ(entries[i].data, "---\nid: " + notes[i].id +
                                       "\ncreated: " + formatTimestamp(notes[i].createdMicros) +
                                       "\nupdated: " + formatTimestamp(notes[i].updatedMicros) +
                                       "\n---\n" + notes[i].body);
    }

    // index.json comes last and lists every note in order.
    ASSERT_EQ(entries.back().name, "index.json");
    // The array and the string views taken from it point into memory the parser owns, so the
    // parser has to outlive them.
    simdjson::dom::parser parser;
    simdjson::dom::array index;
    ASSERT_EQ(parser.parse(entries.back().data).get_array().get(index), simdjson::SUCCESS)
        << entries.back().data;
    // Checked before the loop, which uses the position in the index to look up notes and cases.
    ASSERT_EQ(index.size(), notes.size());
    std::size_t i = 0;
    for (simdjson::dom::element record : index) {
        SCOPED_TRACE(cases[i].what);
        std::string_view id, name, created, updated;
        std::uint64_t bytes = 0;
        ASSERT_EQ(record["id"].get_string().get(id), simdjson::SUCCESS);
        ASSERT_EQ(record["file"].get_string().get(name), simdjson::SUCCESS);
        ASSERT_EQ(record["created"].get_string().get(created), simdjson::SUCCESS);
        ASSERT_EQ(record["updated"].get_string().get(updated), simdjson::SUCCESS);
        ASSERT_EQ(record["bytes"].get_uint64().get(bytes), simdjson::SUCCESS);
        EXPECT_EQ(id, notes[i].id);
        EXPECT_EQ(name, cases[i].name);
        EXPECT_EQ(created, formatTimestamp(notes[i].createdMicros));
        EXPECT_EQ(updated, formatTimestamp(notes[i].updatedMicros));
        // The index gives the size of the body alone; the front matter in front of it is not
        // counted.
        EXPECT_EQ(bytes, notes[i].body.size());
        ++i;
    }
}

TEST(NotesArchive, WritesADeflatedZipWithNothingAfterItsEnd) {
    scratchFile file;
    const std::string bytes =
        exportTo(file, {{"0123456789abcdef0123456789abcdef", repeatTo("some text ", 10'000),
                         1'600'000'000'000'000, 1'600'000'000'000'000}});
    // A zip local header has 30 fixed bytes, so this makes the fixed offsets below valid to read.
    ASSERT_GT(bytes.size(), 30u);
    ASSERT_TRUE(bytes.starts_with("PK\x03\x04"));
    // Offset 8 of the local header is the low byte of the compression method, where 8 means
    // deflate and 0 would mean stored.
    EXPECT_EQ(bytes[8], 8) << "the first entry is deflated";
    EXPECT_LT(bytes.size(), 10'000u) << "and its text compressed";
    // The end of central directory record, no comment, is the last 22 bytes.
    EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), "PK\x05\x06");

    scratchFile empty;
    // An export without notes is still a complete archive: it holds index.json with an empty
    // array.
    const std::vector<readEntry> entries = entriesOf(exportTo(empty, {}));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, "[]\n");
}

TEST(NotesArchive, WriterRefusesWhatItCannotWrite) {
    scratchFile file;
    auto writer = archiveWriter::toFile(file.fd);
    ASSERT_TRUE(writer.has_value()) << writer.error().text;
    // An ID becomes part of an entry's name, so nothing but 32 lower-case hex digits is accepted.
    // The cases are an empty ID, upper case, 31 digits, and a path that would climb out of the
    // folder.
    struct Case {
        std::string id;
    } bad[] = {{""},
               {"0123456789ABCDEF0123456789ABCDEF"},
               {"0123456789abcdef0123456789abcde"},
               {"../../../../etc/passwd/abcdef0123"}};
    for (const auto& c : bad) {
        auto added = writer->add({c.id, "body", 0, 0});
        ASSERT_FALSE(added.has_value()) << c.id;
        EXPECT_NE(added.error().text.find("is not a note ID"), std::string::npos);
    }
    // A refused note leaves the archive whole.
    const std::string id = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(writer->add({id, "kept", 5, 6}).has_value());
    ASSERT_TRUE(writer->finish().has_value());
    // The list is evaluated from left to right, so add() is tried before the second finish(). Both
    // must be refused with the same words, and the read below shows that neither changed the file.
    for (const status& late : {writer->add({id, "late", 0, 0}), writer->finish()}) {
        ASSERT_FALSE(late.has_value());
        EXPECT_EQ(late.error().text, "could not write the archive: it is already finished");
    }
    readOutcome got = readAll(archiveReader::fromFile(file.path, {}, nowMicros));
    ASSERT_FALSE(got.error) << *got.error;
    ASSERT_EQ(got.notes.size(), 1u);
    EXPECT_EQ(got.notes[0].body, "kept");

    // A descriptor that cannot be written: the failure is the system's words.
    const fileDescriptor readOnly(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    // Opening succeeds although the descriptor is read-only, so the failure has to surface in a
    // later call.
    auto stuck = archiveWriter::toFile(readOnly.value);
    ASSERT_TRUE(stuck.has_value());
    status outcome = stuck->add({id, "body", 0, 0});
    // The writer may hold a small note back, in which case the failed write shows up just when
    // finishing. The test accepts the error from either call.
    if (outcome) outcome = stuck->finish();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text, "could not write the archive: Bad file descriptor");
}

TEST(NotesArchive, AnAbandonedExportIsNeverWhole) {
    std::vector<testNote> notes;
    for (int i = 0; i < 400; ++i) {
        // 29 fixed digits and a number from 100 to 499 make a valid, distinct 32-digit ID.
        std::string id = "0123456789abcdef0123456789abc" + std::to_string(100 + i);
        // Text that does not compress, so that blocks reach the file.
        std::string body;
        // A small generator seeded with the note's number, so each run writes the same bytes.
        // Unsigned overflow wraps by definition, and the shift takes higher bits because the low
        // ones repeat in short cycles.
        for (unsigned x = static_cast<unsigned>(i) + 1; body.size() < 8000;)
            body += static_cast<char>('a' + ((x = x * 1103515245u + 12345u) >> 16) % 26);
        notes.push_back({id, body, 0, 0});
    }
    scratchFile file;
    {
        // Lives in its own block so that it is destroyed before the file is read, with finish()
        // deliberately not called. Destruction must not complete the archive.
        auto writer = archiveWriter::toFile(file.fd);
        ASSERT_TRUE(writer.has_value());
        for (const auto& n : notes)
            ASSERT_TRUE(writer->add({n.id, n.body, 0, 0}).has_value());
    }
    // Without this the test could pass on an empty file, which would say nothing about an export
    // that stopped partway.
    ASSERT_GT(std::filesystem::file_size(file.path), 0u);
    readOutcome got = readAll(archiveReader::fromFile(file.path, {}, nowMicros));
    ASSERT_TRUE(got.error.has_value());
    EXPECT_LT(got.notes.size(), notes.size());
}

TEST(NotesArchive, ReadsPlainMarkdownFromOtherTools) {
    for (const format f : {format::zip, format::tar, format::tarGz}) {
        SCOPED_TRACE(static_cast<int>(f));
        // Of these, three become notes: regular files ending in .md or .markdown in any letter
        // case. Directories, links, hidden files, the __MACOSX folder and other extensions are
        // passed over without an error.
        std::vector<toolEntry> entries = {
            {"notes/", "", AE_IFDIR},
            {"notes/a.md", "# A\ntext\n"},
            {"notes/Sub/B.MARKDOWN", "b"},
            {"notes/index.json", "[]"},
            {"notes/.DS_Store", "junk"},
            {"notes/.hidden.md", "hidden"},
            {"__MACOSX/x.md", "resource fork"},
            {"__MACOSX/notes/._a.md", "resource fork"},
            {"notes/readme.txt", "not markdown"},
            {"notes/link.md", "", AE_IFLNK},
            {"notes/other.md", "---\ntitle: x\n---\nbody\n"},
        };
        // Zip has no hard link entries, so this case exists just for the tar formats. It must not
        // yield a second copy of a.md.
        if (f != format::zip) entries.push_back(hardLink("notes/hard.md", "notes/a.md"));
        readOutcome got = readMemory(buildArchive(f, entries));
        ASSERT_FALSE(got.error) << *got.error;
        ASSERT_EQ(got.notes.size(), 3u);
        const char* names[] = {"notes/a.md", "notes/Sub/B.MARKDOWN", "notes/other.md"};
        const char* bodies[] = {"# A\ntext\n", "b", "---\ntitle: x\n---\nbody\n"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(got.notes[i].name, names[i]);
            EXPECT_EQ(got.notes[i].body, bodies[i]);
            // No ID is made up for a plain file. The front matter in other.md is another tool's,
            // so it stays in the body, and both dates come from the entry's own time.
            EXPECT_FALSE(got.notes[i].id.has_value());
            EXPECT_EQ(got.notes[i].createdMicros, toolTime * 1'000'000);
            EXPECT_EQ(got.notes[i].updatedMicros, toolTime * 1'000'000);
        }
    }
}

// Names without the UTF-8 flag are code page 437, as the zip format has
// them; a flagged name, or a tar's, is UTF-8 as before.
TEST(NotesArchive, ReadsNamesOfZipsWithoutTheirUTF8Flag) {
    // In code page 437 the bytes 81, 82 and E1 are ü, é and ß. Alone they are not valid UTF-8, so
    // treating these names as UTF-8 would lose the letters. An ASCII name reads the same either
    // way.
    const readOutcome got = readMemory(quibtest::legacyNamedZip(
        {{"notes/f\x81r dich.md", "hallo"}, {"notes/caf\x82 \xE1.md", "x"}, {"plain.md", "y"}}));
    ASSERT_FALSE(got.error) << *got.error;
    ASSERT_EQ(got.notes.size(), 3u);
    EXPECT_EQ(got.notes[0].name, "notes/f\u00fcr dich.md");
    EXPECT_EQ(got.notes[0].body, "hallo");
    EXPECT_EQ(got.notes[1].name, "notes/caf\u00e9 \u00df.md");
    EXPECT_EQ(got.notes[2].name, "plain.md");
    // Flagged UTF-8 names are unchanged by it.
    const readOutcome flagged =
        readMemory(buildArchive(format::zip, {{"notes/f\u00fcr dich.md", "hallo"}}));
    ASSERT_FALSE(flagged.error) << *flagged.error;
    ASSERT_EQ(flagged.notes.size(), 1u);
    EXPECT_EQ(flagged.notes[0].name, "notes/f\u00fcr dich.md");
}

TEST(NotesArchive, TakesApartOnlyItsOwnFrontMatter) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string created = "created: 2021-05-06T07:08:09.123456Z\n";
    const std::string updated = "updated: 2022-05-06T07:08:09.654321Z\n";
    // The block is recognised by its exact shape: at the very start, id, created and updated in
    // that order, line feeds alone, then the closing line. One deviation makes the entire file
    // plain text, so nothing a user wrote is dropped.
    struct Case {
        const char* what;
        std::string content;
        bool ours;
        std::string body; // when ours
    } cases[] = {
        {"ours", "---\nid: " + id + "\n" + created + updated + "---\ntext", true, "text"},
        {"ours, then a body that looks alike",
         "---\nid: " + id + "\n" + created + updated + "---\n---\nid: x\n---\n", true,
         "---\nid: x\n---\n"},
        {"ours with nothing after", "---\nid: " + id + "\n" + created + updated + "---\n", true,
         ""},
        {"another order", "---\n" + created + "id: " + id + "\n" + updated + "---\ntext", false,
         ""},
        {"an upper-case id",
         "---\nid: 0123456789ABCDEF0123456789ABCDEF\n" + created + updated + "---\ntext", false,
         ""},
        {"a key more", "---\nid: " + id + "\n" + created + updated + "tags: a\n---\ntext", false,
         ""},
        {"a time that is none", "---\nid: " + id + "\ncreated: yesterday\n" + updated + "---\n",
         false, ""},
        {"CRLF lines", "---\r\nid: " + id + "\r\n" + created + updated + "---\r\ntext", false, ""},
        {"no closing line", "---\nid: " + id + "\n" + created + updated + "text", false, ""},
        {"not at the start", "\n---\nid: " + id + "\n" + created + updated + "---\n", false, ""},
    };
    std::vector<toolEntry> entries;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        entries.push_back({"n" + std::to_string(i) + ".md", cases[i].content});
    readOutcome got = readMemory(buildArchive(format::tar, entries));
    ASSERT_FALSE(got.error) << *got.error;
    ASSERT_EQ(got.notes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const importedNote& n = got.notes[i];
        if (cases[i].ours) {
            EXPECT_EQ(n.id, id);
            EXPECT_EQ(n.body, cases[i].body);
            // The block's times win over the entry's own modification time, which the builder sets
            // to toolTime.
            EXPECT_EQ(n.createdMicros, micros("2021-05-06T07:08:09.123456Z"));
            EXPECT_EQ(n.updatedMicros, micros("2022-05-06T07:08:09.654321Z"));
        } else {
            EXPECT_FALSE(n.id.has_value());
            // The block is left in the body when it is not recognised, even where its id line
            // alone would have been valid.
            EXPECT_EQ(n.body, cases[i].content);
            EXPECT_EQ(n.createdMicros, toolTime * 1'000'000);
        }
    }
}

TEST(NotesArchive, DatesPlainFilesByTheirTimeOrNow) {
    // The times are in seconds. 10,000,000,000,000 of them would be 10^19 microseconds, more than
    // a signed 64-bit number holds, so the range must be checked before multiplying. The negative
    // one would fit, but lies more than 3,000 years before 1970 and so before year 0.
    struct Case {
        const char* what;
        std::int64_t mtime;
        std::int64_t want;
    } cases[] = {
        {"a file's time", toolTime, toolTime * 1'000'000},
        {"before 1970", -86'400, -86'400'000'000},
        // Times no calendar holds (and microseconds could overflow on): none.
        {"past the year 9999", std::int64_t{10'000'000'000'000}, nowMicros},
        {"before the year 0", -std::int64_t{100'000'000'000}, nowMicros},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        toolEntry file("dated.md", "text");
        file.mtime = c.mtime;
        readOutcome got = readMemory(buildArchive(format::tar, {file}));
        ASSERT_FALSE(got.error) << *got.error;
        ASSERT_EQ(got.notes.size(), 1u);
        EXPECT_EQ(got.notes[0].createdMicros, c.want);
        EXPECT_EQ(got.notes[0].updatedMicros, c.want);
    }
}

TEST(NotesArchive, ShowsNamesSafely) {
    // One byte and 60 two-byte letters. The 100-byte limit falls inside a letter, since 1 + 49 × 2
    // is 99, so the shortened name must stop at 99 bytes rather than split it.
    const std::string hebrew = [] {
        std::string s = "x";
        for (int i = 0; i < 60; ++i)
            s += "ש";
        return s;
    }();
    // Shown names are cleaned byte by byte: a byte that is not UTF-8 becomes one question mark,
    // and the two-byte control character U+0085 becomes two. Names over 100 bytes are cut and get
    // an ellipsis. The literal is split after \x85 because the b that follows would be read as
    // another hex digit.
    struct Case {
        format f;
        std::string name;
        std::string shown;
    } cases[] = {
        {format::tar, "caf\xe9.md", "caf?.md"},
        {format::tar,
         "a\xc2\x85"
         "b.md",
         "a??b.md"},
        {format::zip, "תיקייה/שלום.md", "תיקייה/שלום.md"},
        {format::tar, std::string(150, 'n') + ".md", std::string(100, 'n') + "…"},
        {format::tar, hebrew + ".md", hebrew.substr(0, 99) + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        readOutcome got = readMemory(buildArchive(c.f, {{c.name, "text"}}));
        ASSERT_FALSE(got.error) << *got.error;
        ASSERT_EQ(got.notes.size(), 1u);
        EXPECT_EQ(got.notes[0].name, c.shown);
        // The same name in a refusal.
        got = readMemory(buildArchive(c.f, {{c.name, "\xff"}}));
        EXPECT_EQ(got.error, c.shown + " is not UTF-8 text");
    }
}

TEST(NotesArchive, RefusesNamesOutsideTheFolder) {
    // The name is checked before the kind of entry: the directory and the .txt file would
    // otherwise be passed over, yet they are refused. A backslash or a control character is enough
    // too, even where the path does not climb.
    struct Case {
        format f;
        std::string name;
        std::string shown;
        unsigned type = AE_IFREG;
    } cases[] = {
        {format::zip, "../evil.md", "../evil.md"},
        {format::tar, "/etc/x.md", "/etc/x.md"},
        {format::zip, "a/../../b.md", "a/../../b.md"},
        {format::tar, "a\\b.md", "a\\b.md"},
        // libarchive turns a zip's backslashes into slashes: still refused.
        {format::zip, "..\\up.md", "../up.md"},
        {format::tar,
         "a/\x01"
         "b.md",
         "a/?b.md"},
        {format::tar, "notes/..", "notes/../", AE_IFDIR}, // a directory, as tar writes it
        {format::tarGz, "../elsewhere.txt", "../elsewhere.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good file comes first, so the error shows that one bad name refuses the archive even
        // after a note has been read.
        const std::string bytes = buildArchive(c.f, {{"fine.md", "fine"}, {c.name, "", c.type}});
        readOutcome got = readMemory(bytes);
        EXPECT_EQ(got.error, "the archive holds a file outside its folder: " + c.shown);
    }
}

TEST(NotesArchive, RefusesWhatExpandsPastItsCaps) {
    // 64 MiB of zeros, with the start of its deflated data broken: reading
    // any of it would fail as damage, so the refusal came before.
    std::string bomb = buildArchive(format::zip, {{"bomb.md", zeros(64 << 20)}});
    {
        // The local header keeps the name's length at offset 26 and the extra field's at 28,
        // lowest byte first. One byte is enough for the seven letters of bomb.md. The data begins
        // after the 30 fixed bytes, the name and the extra field.
        const auto nameLength = static_cast<unsigned char>(bomb[26]);
        const auto extraLength =
            static_cast<unsigned char>(bomb[28]) + 256 * static_cast<unsigned char>(bomb[29]);
        // Replaces 16 bytes with 16 others, so everything behind them keeps its offset and the
        // central directory stays usable.
        bomb.replace(30 + nameLength + extraLength, 16, 16, '\xff');
    }
    // A tar whose header declares 64 MiB and holds none of it.
    const std::string claim = [] {
        toolEntry e("claim.md");
        e.declared = std::int64_t{64} << 20;
        return buildArchive(format::tar, {e}, 4096);
    }();
    // Four files of 300 KiB make 1200 KiB: over a total of 1 MiB, under one of 2 MiB, and each
    // well within the cap for one entry. Two are not Markdown, so passing the total shows that
    // skipped files count as well.
    const std::string manyFiles = buildArchive(format::tarGz, {{"a.md", zeros(300 << 10)},
                                                               {"b.png", zeros(300 << 10)},
                                                               {"c.md", zeros(300 << 10)},
                                                               {"d.png", zeros(300 << 10)}});
    // Declares 100 bytes and expands to 8 MiB. The declared size passes each cap, so the bytes
    // have to be counted as they come out.
    const std::string liar =
        understated(buildArchive(format::zip, {{"liar.md", zeros(8 << 20)}}), 100);
    // A zip without its central directory (where a file written without a
    // size has none) is refused whole, never read as a stream.
    const std::string unsized = [] {
        toolEntry big("big.bin", zeros(4 << 20));
        big.unsized = true;
        const std::string zip = buildArchive(format::zip, {big, {"after.md", "x"}});
        // Cuts at the first central directory header, which also removes the end record behind it.
        // The entries and their data remain.
        return zip.substr(0, zip.find("PK\x01\x02"));
    }();

    // Designated initialisers change one limit and leave the others at their defaults, so each
    // case knows which cap it is meant to hit.
    const importLimits small{.entryBytes = 64 << 10};
    const importLimits oneMiBInAll{.totalBytes = 1 << 20};
    struct Case {
        const char* what;
        // A reference, so the table does not copy the archives. The strings above must outlive it.
        const std::string& bytes;
        importLimits limits;
        std::string error;
    } cases[] = {
        {"a zip bomb, by its declared size", bomb, small, "bomb.md expands to more than 64 KiB"},
        {"a tar entry, by its declared size", claim, small, "claim.md expands to more than 64 KiB"},
        {"files of any kind, declared", manyFiles, oneMiBInAll,
         "the archive expands to more than 1 MiB"},
        {"an entry that understates its size", liar, {}, "liar.md expands to more than 1 MiB"},
        {"an entry that understates its size, past the total",
         liar,
         {.entryBytes = 16 << 20, .totalBytes = 1 << 20},
         "the archive expands to more than 1 MiB"},
        {"a zip without its central directory", unsized, oneMiBInAll,
         "the archive is damaged or cut short: the zip's table of contents at its end is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readMemory(c.bytes, c.limits).error, c.error);
    }
    // Under the caps the same kind of archive reads.
    readOutcome fits = readMemory(manyFiles, {.totalBytes = 2 << 20});
    EXPECT_FALSE(fits.error) << *fits.error;
    EXPECT_EQ(fits.notes.size(), 2u);
}

TEST(NotesArchive, RefusesTooManyEntries) {
    // The limit is inclusive: 100 entries pass and 101 do not. The last case fixes its count at
    // 20,001, so raising the default to that or more would make it fail.
    struct Case {
        std::int64_t limit;
        int count;
        bool refused;
    } cases[] = {{100, 100, false},
                 {100, 101, true},
                 // The default holds too (stored, as compressing 20,000 entries is the slow part).
                 {importLimits{}.entries, 20'001, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<toolEntry> entries;
        for (int i = 0; i < c.count; ++i) {
            // Half directories, half text files, none of which becomes a note: the limit counts
            // entries, not notes.
            if (i % 2 == 0) {
                entries.push_back({"d" + std::to_string(i) + "/", "", AE_IFDIR});
            } else {
                entries.push_back({"f" + std::to_string(i) + ".txt", "x"});
            }
        }
        importLimits limits;
        limits.entries = c.limit;
        readOutcome got = readMemory(buildArchive(format::storedZip, entries), limits);
        if (c.refused) {
            EXPECT_EQ(got.error,
                      "the archive holds more than " + std::to_string(c.limit) + " files");
        } else {
            EXPECT_FALSE(got.error) << *got.error;
        }
    }
}

TEST(NotesArchive, RefusesBodiesThatAreNotUTF8) {
    // Valid front matter in front of a bad byte, to show that the check reaches the text behind
    // the block.
    const std::string ours =
        "---\nid: 0123456789abcdef0123456789abcdef\ncreated: "
        "2021-05-06T07:08:09.123456Z\nupdated: 2021-05-06T07:08:09.123456Z\n---\n";
    // The refused bodies each break one rule of UTF-8. C0 AF would decode to a slash by a longer
    // route than allowed, and F4 90 80 80 is one past the last character, F4 8F BF BF, which the
    // valid case includes. NUL bytes are legal text.
    struct Case {
        const char* what;
        std::string body;
        bool valid;
    } cases[] = {
        {"a byte that never starts a character", "ok \xff ok", false},
        {"an overlong slash", "\xc0\xaf", false},
        {"an overlong three-byte form", "\xe0\x80\xaf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"cut short at the end", "caf\xc3", false},
        {"a stray continuation byte", "\x80", false},
        {"after our front matter", ours + "\xfe", false},
        {"NUL bytes, the last character, an emoji",
         std::string("a\0b", 3) + "\xf4\x8f\xbf\xbf \xf0\x9f\x98\x80", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        readOutcome got = readMemory(buildArchive(format::zip, {{"dir/bad.md", c.body}}));
        if (c.valid) {
            ASSERT_FALSE(got.error) << *got.error;
            ASSERT_EQ(got.notes.size(), 1u);
            EXPECT_EQ(got.notes[0].body, c.body);
        } else {
            EXPECT_EQ(got.error, "dir/bad.md is not UTF-8 text");
        }
    }
}

TEST(NotesArchive, RefusesDamagedArchivesAndOtherFiles) {
    std::vector<toolEntry> some;
    for (int i = 0; i < 20; ++i)
        some.push_back(
            {"n" + std::to_string(i) + ".md", repeatTo("text " + std::to_string(i), 5000)});
    const std::string zip = buildArchive(format::zip, some);
    const std::string tarGz = buildArchive(format::tarGz, some);
    // Stored rather than deflated, so the text appears in the archive as it is and can be found.
    // Changing one letter afterwards leaves the recorded checksum describing the old text.
    std::string badSum = buildArchive(format::storedZip, {{"sum.md", "checked text"}});
    badSum[badSum.find("checked")] = 'C';
    const std::string gzipOnly = quibtest::gzipOf("just text\n");

    const std::string damaged = "the archive is damaged or cut short: ";
    const std::string notArchive = "this is not a zip or tar archive";
    // Kept apart from damage: the first message is for an archive that broke, this one for input
    // that is no archive, including an empty one and a gzip stream of plain text.
    struct Case {
        const char* what;
        std::string bytes;
        std::string error; // the whole message, or the start of one
    } cases[] = {
        {"a zip cut in half", zip.substr(0, zip.size() / 2), damaged},
        {"a tar.gz cut in half", tarGz.substr(0, tarGz.size() / 2), damaged},
        {"a checksum that does not match", badSum, damaged},
        {"a size that does not match",
         understated(buildArchive(format::zip, {{"n.md", zeros(1000)}}), 10), damaged},
        {"text", "# just a Markdown file\n", notArchive},
        {"nothing", "", notArchive},
        {"gzip of no archive", gzipOnly, notArchive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        readOutcome got = readMemory(c.bytes);
        ASSERT_TRUE(got.error.has_value());
        // Just the beginning is compared, as the rest can be libarchive's own wording. The cause
        // that understates its size expands to 1000 bytes, far below the caps, so it counts as
        // damage and not as too large.
        EXPECT_TRUE(got.error->starts_with(c.error)) << *got.error;
        EXPECT_FALSE(got.error->ends_with('\n')) << "libarchive's newline is dropped";
        if (c.error == notArchive) {
            EXPECT_EQ(*got.error, notArchive);
        }
    }
    // Whole, both read.
    EXPECT_EQ(readMemory(zip).notes.size(), some.size());
    EXPECT_EQ(readMemory(tarGz).notes.size(), some.size());

    // A file that cannot be opened fails here at once, not at the first next(), and the message
    // names the path and the system's reason.
    auto missing = archiveReader::fromFile("/nonexistent/notes.zip", {}, nowMicros);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text, "open /nonexistent/notes.zip: No such file or directory");
}

} // namespace
