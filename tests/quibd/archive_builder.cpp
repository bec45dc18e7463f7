/*
 * Makes archives in memory as byte strings, in two ways: through libarchive, whose output a write
 * callback collects, and by hand, for a zip whose names carry no encoding flag. On the libarchive
 * path a capture is the callback's client data, each entry's header goes before its data, and the
 * archive is closed before the collected bytes are read. The hand-written zip grows two strings
 * side by side, the files and the directory that points back to them, and joins them at the end.
 */
#include "archive_builder.hpp"

#include <archive.h>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string_view>

namespace quibtest {

namespace {

struct writeFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct entryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// Keeps the first `keep` bytes written.
struct capture {
    std::string bytes;
    std::size_t keep = std::string::npos;
};

// Reports the full length even when it keeps less, since libarchive takes a smaller count as a
// partial write and offers the rest again. With keep at 10 and 8 bytes held, a block of 5 adds 2
// bytes and returns 5.
la_ssize_t captureWrite(struct archive*, void* data, const void* buffer, std::size_t length) {
    auto& into = *static_cast<capture*>(data);
    const std::size_t room = into.keep - std::min(into.keep, into.bytes.size());
    into.bytes.append(static_cast<const char*>(buffer), std::min(room, length));
    return static_cast<la_ssize_t>(length);
}

// The CRC-32 that zip uses, low bit first. The subtraction turns the low bit into a mask of all
// ones or all zeros, so the polynomial is mixed in only when a one is shifted out.
std::uint32_t crc32Of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Least significant byte first, as zip stores its numbers: 0x04034b50 in 4 bytes comes out as 50
// 4b 03 04.
void little(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

} // namespace

std::string legacyNamedZip(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string zip, directory;
    for (const auto& [name, data] : files) {
        // Taken before the local header is added, so that the directory entry leads to that
        // header's signature.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        const std::uint32_t crc = crc32Of(data);
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto nameBytes = static_cast<std::uint32_t>(name.size());
        // What the local header and the central directory's entry share:
        // version 2.0, no flags (so no UTF-8 name), stored, 1980-01-01.
        std::string common;
        little(common, 20, 2);
        little(common, 0, 2);
        little(common, 0, 2);
        little(common, 0, 2);
        // The date has the day in the low five bits and the month above them: 1 + (1 << 5) = 0x21,
        // with years counted from 1980.
        little(common, 0x21, 2);
        little(common, crc, 4);
        little(common, size, 4);
        little(common, size, 4);
        little(common, nameBytes, 2);
        little(common, 0, 2);
        little(zip, 0x04034b50, 4);
        zip += common;
        zip += name;
        zip += data;
        little(directory, 0x02014b50, 4);
        little(directory, 20, 2); // made by MS-DOS
        directory += common;
        little(directory, 0, 2); // comment
        little(directory, 0, 2); // disk
        little(directory, 0, 2); // internal attributes
        little(directory, 0, 4); // external attributes
        little(directory, offset, 4);
        directory += name;
    }
    const auto count = static_cast<std::uint32_t>(files.size());
    const auto start = static_cast<std::uint32_t>(zip.size());
    const auto length = static_cast<std::uint32_t>(directory.size());
    zip += directory;
    // The end record, from which a reader finds the directory by its length and start. With no
    // files it is the whole archive, 22 bytes.
    little(zip, 0x06054b50, 4);
    little(zip, 0, 2);
    little(zip, 0, 2);
    little(zip, count, 2);
    little(zip, count, 2);
    little(zip, length, 4);
    little(zip, start, 4);
    little(zip, 0, 2);
    return zip;
}

toolEntry hardLink(std::string name, std::string to) {
    toolEntry e(std::move(name));
    e.hardlink = std::move(to);
    return e;
}

std::string buildArchive(format f, const std::vector<toolEntry>& entries, std::size_t keep) {
    // Declared before the archive handle, so that it outlives the handle, which keeps a pointer to
    // it.
    capture out;
    out.keep = keep;
    std::unique_ptr<struct archive, writeFree> a(archive_write_new());
    if (f == format::zip || f == format::storedZip) {
        archive_write_set_format_zip(a.get());
        // The option names the zip module, so the format has to be set first.
        if (f == format::storedZip) archive_write_set_options(a.get(), "zip:compression=store");
    } else {
        archive_write_set_format_pax_restricted(a.get());
        if (f == format::tarGz) archive_write_add_filter_gzip(a.get());
    }
    // Without this the last block would be padded with zeros to the full block size.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    EXPECT_EQ(archive_write_open2(a.get(), &out, nullptr, captureWrite, nullptr, nullptr),
              ARCHIVE_OK);
    for (const auto& item : entries) {
        std::unique_ptr<struct archive_entry, entryFree> e(archive_entry_new());
        archive_entry_set_pathname(e.get(), item.name.c_str());
        archive_entry_set_filetype(e.get(), item.type);
        archive_entry_set_perm(e.get(), item.type == AE_IFDIR ? 0755 : 0644);
        archive_entry_set_mtime(e.get(), static_cast<time_t>(item.mtime), 0);
        if (item.type == AE_IFLNK) archive_entry_set_symlink(e.get(), "elsewhere.md");
        if (!item.hardlink.empty()) archive_entry_set_hardlink(e.get(), item.hardlink.c_str());
        if (item.type == AE_IFREG && item.hardlink.empty() && !item.unsized)
            archive_entry_set_size(
                e.get(), item.declared.value_or(static_cast<std::int64_t>(item.data.size())));
        // Names that are not UTF-8 draw a warning, and are written all the same.
        EXPECT_GE(archive_write_header(a.get(), e.get()), ARCHIVE_WARN) << item.name;
        if (!item.data.empty()) archive_write_data(a.get(), item.data.data(), item.data.size());
    }
    // Closing writes the end of the archive and flushes what is still buffered, so the bytes are
    // complete only after it.
    archive_write_close(a.get());
    return out.bytes;
}

std::string gzipOf(const std::string& text) {
    capture out;
    std::unique_ptr<struct archive, writeFree> a(archive_write_new());
    // The raw format adds no header of its own and takes a single regular file, hence the file
    // type set below.
    archive_write_set_format_raw(a.get());
    archive_write_add_filter_gzip(a.get());
    archive_write_open2(a.get(), &out, nullptr, captureWrite, nullptr, nullptr);
    std::unique_ptr<struct archive_entry, entryFree> e(archive_entry_new());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_write_header(a.get(), e.get());
    archive_write_data(a.get(), text.data(), text.size());
    archive_write_close(a.get());
    return out.bytes;
}

} // namespace quibtest
