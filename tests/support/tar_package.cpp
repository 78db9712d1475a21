#include "tests/support/tar_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>

namespace vorlyn::test {

namespace {

struct WriterFree {
    void operator()(struct archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

mode_t TypeOf(TarEntry::Kind kind) {
    switch (kind) {
        case TarEntry::Kind::Folder: return AE_IFDIR;
        case TarEntry::Kind::Symlink: return AE_IFLNK;
        case TarEntry::Kind::Fifo: return AE_IFIFO;
        default: return AE_IFREG;
    }
}

}  // namespace

bool WriteGzipTar(const std::filesystem::path& package, const std::vector<TarEntry>& entries) {
    const std::unique_ptr<struct archive, WriterFree> writer(archive_write_new());
    if (!writer || archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_format_pax_restricted(writer.get()) != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), package.c_str()) != ARCHIVE_OK) {
        return false;
    }
    for (const TarEntry& item : entries) {
        const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        archive_entry_set_filetype(entry.get(), TypeOf(item.kind));
        archive_entry_set_perm(entry.get(), item.mode);
        if (item.kind == TarEntry::Kind::Symlink) archive_entry_set_symlink(entry.get(), item.target.c_str());
        if (item.kind == TarEntry::Kind::Hardlink) archive_entry_set_hardlink(entry.get(), item.target.c_str());
        const bool hasData = item.kind == TarEntry::Kind::File;
        archive_entry_set_size(entry.get(), hasData ? static_cast<la_int64_t>(item.data.size()) : 0);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) return false;
        if (hasData && !item.data.empty() &&
            archive_write_data(writer.get(), item.data.data(), item.data.size()) !=
                static_cast<la_ssize_t>(item.data.size())) {
            return false;
        }
    }
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

}  // namespace vorlyn::test
