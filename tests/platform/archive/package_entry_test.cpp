/*
 * Checks, row by row, how CheckEntry judges a package entry from its path and its kind alone,
 * without touching the disk.
 */
#include "platform/archive/package_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::platform::archive {
namespace {

struct EntryCase {
    const char* name;
    std::string path;
    EntryKind kind;
    EntryVerdict verdict;
};

// A good path isn't enough: the link row has one and is still refused for its kind.
TEST(PackageEntry, AcceptsOnlyPlainEntriesThatStayInside) {
    // A trailing slash is accepted for a folder and refused for a file. One leading "./" is
    // allowed, but something must follow it. The component that is too long exceeds its limit by
    // one character. With an even kMaxEntryPath, the last path is two halves plus a slash, again
    // one character over.
    const EntryCase cases[] = {
        {"a file in a folder", "Vorlyn-Remote/bin/app", EntryKind::File, EntryVerdict::Accepted},
        {"a leading ./", "./Vorlyn-Remote/manifest", EntryKind::File, EntryVerdict::Accepted},
        {"a folder with its slash", "Vorlyn-Remote/resources/", EntryKind::Folder, EntryVerdict::Accepted},
        {"a dotted name", "Vorlyn-Remote/.hidden..x", EntryKind::File, EntryVerdict::Accepted},
        {"a link", "Vorlyn-Remote/lib", EntryKind::Other, EntryVerdict::NotPlain},
        {"empty", "", EntryKind::File, EntryVerdict::BadPath},
        {"only ./", "./", EntryKind::Folder, EntryVerdict::BadPath},
        {"absolute", "/etc/passwd", EntryKind::File, EntryVerdict::BadPath},
        {"parent at the start", "../outside", EntryKind::File, EntryVerdict::BadPath},
        {"parent inside", "a/../../outside", EntryKind::File, EntryVerdict::BadPath},
        {"parent at the end", "a/..", EntryKind::Folder, EntryVerdict::BadPath},
        {"a dot component", "a/./b", EntryKind::File, EntryVerdict::BadPath},
        {"doubled slash", "a//b", EntryKind::File, EntryVerdict::BadPath},
        {"a file named like a folder", "a/b/", EntryKind::File, EntryVerdict::BadPath},
        {"a control character", "a/b\nc", EntryKind::File, EntryVerdict::BadPath},
        {"a component too long", "a/" + std::string(kMaxPathComponent + 1, 'x'), EntryKind::File,
         EntryVerdict::BadPath},
        {"a path too long", std::string(kMaxEntryPath / 2, 'a') + "/" + std::string(kMaxEntryPath / 2, 'b'),
         EntryKind::File, EntryVerdict::BadPath},
    };
    // The name goes into the failure message, as several rows share the same verdict.
    for (const EntryCase& c : cases) {
        EXPECT_EQ(CheckEntry(c.path, c.kind), c.verdict) << c.name;
    }
}

}  // namespace
}  // namespace vorlyn::platform::archive
