// Files packed from the clipboard and files written from a peer's pack, including a peer that tries to write
// outside the receive folder.

#include "host/session/clipboard/file_pack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Makes missing parent folders and replaces an existing file. The stream is a temporary, so the
// text is on disk when the function returns.
void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that is missing or cannot be opened reads as an empty string, so a test that needs the
// difference checks for existence itself.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `name` is a path inside the pack and may hold separators.
struct Entry {
    std::string name;
    std::string contents;
};

// Builds a pack by hand: a 4-byte count, then for each entry a 4-byte name length, the name, an
// 8-byte contents length and the contents. One entry \"ok.txt\" holding \"fine\" takes 4 + 4 + 6 +
// 8 + 4 = 26 bytes. `count` is separate from the entries so that a pack can claim more than it
// holds.
Bytes Pack(const std::vector<Entry>& entries, std::uint32_t count) {
    Bytes pack;
    ByteWriter out(pack);
    out.U32(count);
    for (const Entry& entry : entries) {
        out.U32(static_cast<std::uint32_t>(entry.name.size()))
            .Bytes({reinterpret_cast<const std::uint8_t*>(entry.name.data()), entry.name.size()})
            .U64(entry.contents.size())
            .Bytes({reinterpret_cast<const std::uint8_t*>(entry.contents.data()), entry.contents.size()});
    }
    return pack;
}

Bytes Pack(const std::vector<Entry>& entries) { return Pack(entries, static_cast<std::uint32_t>(entries.size())); }

// Reads the layout that Pack writes. It sizes the vector straight from the count, so it is meant
// for packs from PackFiles and not for malformed ones.
std::vector<Entry> Unpack(const Bytes& pack) {
    ByteReader in(pack);
    std::vector<Entry> entries(in.U32());
    for (Entry& entry : entries) {
        const auto name = in.Take(in.U32());
        entry.name.assign(name.begin(), name.end());
        const auto contents = in.Take(static_cast<std::size_t>(in.U64()));
        entry.contents.assign(contents.begin(), contents.end());
    }
    // Fails if any read went past the end, but does not notice bytes left over.
    EXPECT_TRUE(in.Ok());
    return entries;
}

// Everything below `root` (links as their targets, files with their contents), except below `skip`.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> state;
    // By default this iterator lists links to folders without entering them, so nothing behind a
    // link is recorded as if it were below `root`.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            // Passing over the entry alone would still descend into it; this keeps its contents
            // out as well. An empty `skip` matches no path.
            it.disable_recursion_pending();
            continue;
        }
        const std::string key = it->path().lexically_relative(root).string();
        // Has to come before the regular-file test, which follows links and would record the
        // target's contents instead.
        if (it->is_symlink()) {
            state[key] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            state[key] = ReadFile(it->path());
        } else {
            state[key] = "folder";
        }
    }
    return state;
}

TEST(FilePackTest, PacksFoldersAndFilesWithoutFollowingLinks) {
    test::TempDir dir;
    WriteFile(dir.path() / "A" / "b.txt", "bee");
    WriteFile(dir.path() / "A" / "sub" / "c.txt", "sea");
    WriteFile(dir.path() / "secret" / "s.txt", "do not pack");
    WriteFile(dir.path() / "single.txt", "one");
    fs::create_directory(dir.path() / "empty");
    fs::create_symlink(dir.path() / "secret" / "s.txt", dir.path() / "A" / "file-link");
    fs::create_directory_symlink(dir.path() / "secret", dir.path() / "A" / "folder-link");
    fs::create_symlink(dir.path() / "secret" / "s.txt", dir.path() / "item-link");

    // Of these four items only A and single.txt yield files. The empty folder, the link given as
    // an item and the two links inside A add nothing, which leaves three. Names start at the
    // copied item itself, so the temporary folder's path does not travel.
    const auto pack = PackFiles(std::vector{dir.path() / "A", dir.path() / "single.txt", dir.path() / "empty",
                                            dir.path() / "item-link"});
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->fileCount, 3u);
    std::vector<Entry> entries = Unpack(pack->bytes);
    // Folders are listed in no fixed order, so the entries are sorted before they are compared by
    // position.
    std::ranges::sort(entries, {}, &Entry::name);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "A/b.txt");
    EXPECT_EQ(entries[0].contents, "bee");
    EXPECT_EQ(entries[1].name, "A/sub/c.txt");
    EXPECT_EQ(entries[2].name, "single.txt");

    EXPECT_FALSE(PackFiles(std::vector{dir.path() / "empty"})) << "an empty folder packs nothing";
    EXPECT_FALSE(PackFiles(std::vector{dir.path() / "item-link"})) << "a link is not followed";
}

TEST(FilePackTest, RefusesToPackMoreThanTheLimit) {
    test::TempDir dir;
    const fs::path big = dir.path() / "big.bin";
    // Makes the empty file first, because resize_file only works on one that exists.
    std::ofstream(big).close();
    fs::resize_file(big, kMaxFilePackBytes);  // sparse: nothing is read before the total is known
    test::LogCapture log;
    EXPECT_FALSE(PackFiles(std::vector{big}));
    // The contents alone are exactly at the limit. The framing takes it over: count 4, name length
    // 4, \"big.bin\" 7 and contents length 8 make 23, and 67,108,864 + 23 = 67,108,887.
    EXPECT_TRUE(log.Contains("[CLIPBOARD] Copied files total 67108887 bytes -- over the 64 MB limit, not sending."));
}

class HostilePackTest : public testing::Test {
protected:
    // Sets up the receive folder with a name already taken, a link to a file outside and a link to
    // a folder outside. The files outside have known contents, so a write that gets through shows
    // up in a Snapshot.
    HostilePackTest() {
        WriteFile(outside_ / "victim.txt", "original");
        WriteFile(outside_ / "x", "original x");
        WriteFile(received_ / "exists.txt", "old");
        fs::create_symlink(outside_ / "victim.txt", received_ / "link.txt");
        fs::create_directory_symlink(outside_, received_ / "dir");
    }

    // The first path is the folder that is tried; the second is where a private one is made when
    // the first cannot be used.
    std::optional<ReceiveFolder> Open() { return ReceiveFolder::Open(root_.path() / "Downloads", root_.path() / "private"); }

    // The two paths below are derived from this member, so it has to be declared before them.
    test::TempDir root_;
    const fs::path outside_ = root_.path() / "outside";
    const fs::path received_ = root_.path() / "Downloads" / "VorlYN_Received";
};

TEST_F(HostilePackTest, WritesOnlyInsideTheReceiveFolderAndReplacesNothing) {
    // The receive folder is left out because it is meant to change. The private folder is not, so
    // the later comparison also shows that none was created.
    const auto before = Snapshot(root_.path(), received_);
    const std::string absolute = (outside_ / "victim.txt").string();
    // The first nine are refused and the last four written. A backslash separates like a slash,
    // both in the refused \"..\\x\" and in the accepted \"sub\\deep.txt\". The literal with \\x01
    // is split because the b after it would be read as another hex digit.
    const std::vector<Entry> entries{
        {"../x", "escape"},          {"..\\x", "escape"},         {absolute, "escape"},
        {"a\x01" "b", "control"},    {"a\nb", "control"},         {"sub/../../x", "escape"},
        {"a//b", "empty part"},      {"./a", "dot"},              {"dir/x", "through a link"},
        {"ok.txt", "fine"},          {"sub\\deep.txt", "nested"}, {"exists.txt", "new"},
        {"link.txt", "not through the link"},
    };
    test::LogCapture log;
    const auto folder = Open();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path(), received_);
    const UnpackedFiles files = UnpackFiles(Pack(entries), *folder);

    EXPECT_EQ(Snapshot(root_.path(), received_), before) << "nothing outside the receive folder changed";
    // The four come after nine refusals in the same pack, so a refused path skips its own entry
    // and reading goes on.
    EXPECT_EQ(files.written, 4u);
    // Holds the first part of each written path, in pack order and under the name really used:
    // \"sub\" stands for sub/deep.txt, and a taken name shows its number.
    EXPECT_EQ(files.topLevel, (std::vector{received_ / "ok.txt", received_ / "sub", received_ / "exists (1).txt",
                                           received_ / "link (1).txt"}));
    EXPECT_EQ(ReadFile(received_ / "ok.txt"), "fine");
    EXPECT_EQ(ReadFile(received_ / "sub" / "deep.txt"), "nested");
    EXPECT_EQ(ReadFile(received_ / "exists.txt"), "old");
    EXPECT_EQ(ReadFile(received_ / "exists (1).txt"), "new");
    // The link still points where it did; its name merely counts as taken, so the new file becomes
    // \"link (1).txt\".
    EXPECT_EQ(fs::read_symlink(received_ / "link.txt"), outside_ / "victim.txt");
    EXPECT_EQ(ReadFile(received_ / "link (1).txt"), "not through the link");
    EXPECT_TRUE(log.Contains("[CLIPBOARD] Refused a received path that escapes the receive folder: '../x'."));
    EXPECT_TRUE(log.Contains("[CLIPBOARD] Refused a received path that escapes the receive folder: 'a?b'."))
        << "a control character is not written to the log";
}

// A direction character makes a name read otherwise than it runs ("evil\u202Etxt.exe" shows as "eviléxe.txt"):
// a name holding one, or a C1 control character, is refused anywhere in its path; letters of right-to-left scripts
// are no such characters.
TEST_F(HostilePackTest, RefusesNamesWithDirectionCharacters) {
    // The accepted names mark the borders of the rule. U+2065 sits just before the refused U+2066.
    // In UTF-8 the Hebrew letters contain bytes such as 9C and 95, which a check by single bytes
    // would take for C1 control characters.
    const struct {
        const char* name;
        bool written;
    } cases[] = {
        {"evil\u202Etxt.exe", false},       {"a\u202Ab.txt", false},  {"a\u202Bb.txt", false},
        {"a\u202Cb.txt", false},            {"a\u202Db.txt", false},  {"a\u2066b.txt", false},
        {"a\u2067b.txt", false},            {"a\u2068b.txt", false},  {"a\u2069b.txt", false},
        {"a\u200Eb.txt", false},            {"a\u200Fb.txt", false},  {"a\u061Cb.txt", false},
        {"a\u0085b.txt", false},            {"a\u009Bb.txt", false},
        {"folder\u202E/inner.txt", false},  {"folder/\u2067inner.txt", false},
        {"\u05E9\u05DC\u05D5\u05DD.txt", true},  {"caf\u00E9\u2019s.txt", true},  {"a\u2065b.txt", true},
    };
    const auto folder = Open();
    ASSERT_TRUE(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // One entry per pack, so the count of written files speaks for this name alone.
        EXPECT_EQ(UnpackFiles(Pack({{c.name, "x"}}), *folder).written, c.written ? 1u : 0u);
        const std::string text = log.Text();
        // The refusal must be logged exactly when nothing was written.
        EXPECT_EQ(text.find("[CLIPBOARD] Refused a received path") != std::string::npos, !c.written);
        EXPECT_EQ(text.find("\u202E"), std::string::npos) << "no override reaches the log";
    }
    EXPECT_TRUE(fs::exists(received_ / "\u05E9\u05DC\u05D5\u05DD.txt"));
}

TEST_F(HostilePackTest, KeepsWhatArrivedOfAPackCutShort) {
    const auto folder = Open();
    ASSERT_TRUE(folder);
    // The count claims five entries where two follow. Both are written before the data runs out,
    // and they stay.
    Bytes pack = Pack({{"first.txt", "1"}, {"second.txt", "2"}}, 5);
    EXPECT_EQ(UnpackFiles(pack, *folder).written, 2u) << "a count larger than the entries";
    pack = Pack({{"third.txt", "333"}});
    // The length still says 3 but only two bytes remain. The entry is dropped whole, so no partial
    // third.txt is left behind.
    pack.pop_back();
    EXPECT_EQ(UnpackFiles(pack, *folder).written, 0u) << "contents cut short";
    EXPECT_FALSE(fs::exists(received_ / "third.txt"));
    // The good entry after the long name is not written either: unlike a refused path, a name
    // length over the limit stops the whole pack.
    Bytes longName = Pack({{std::string(4097, 'n'), "x"}, {"after.txt", "x"}});
    EXPECT_EQ(UnpackFiles(longName, *folder).written, 0u) << "a name over 4096 bytes ends the reading";
}

TEST_F(HostilePackTest, FallsBackToAPrivateFolderInsteadOfFollowingALink) {
    // Removes the folder with the links in it but not what they point to, so `outside_` is intact
    // when a link to it takes the folder's name.
    fs::remove_all(received_);
    fs::create_directory_symlink(outside_, received_);
    const auto before = Snapshot(outside_, {});
    const auto folder = Open();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path().parent_path(), root_.path() / "private");
    struct stat info{};
    ASSERT_EQ(::stat(folder->path().c_str(), &info), 0);
    // Only the owner may read, write or enter the folder. The mask drops the file-type bits that
    // st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The name also exists in `outside_`, so a write through the link would replace that file or
    // add a numbered one beside it, and the comparison below would show either.
    EXPECT_EQ(UnpackFiles(Pack({{"victim.txt", "changed"}}), *folder).written, 1u);
    EXPECT_EQ(Snapshot(outside_, {}), before);
}

TEST(ReceiveFolderTest, UsesAPrivateFolderWithoutDownloads) {
    test::TempDir root;
    // With a plain file in the place of Downloads, no receive folder can be made beneath it.
    WriteFile(root.path() / "Downloads", "a file, not a folder");
    const auto folder = ReceiveFolder::Open(root.path() / "Downloads", root.path() / "private");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path().parent_path(), root.path() / "private");
    // A private folder's name goes on after the hyphen, so only its beginning can be compared.
    EXPECT_TRUE(folder->path().filename().string().starts_with("VorlYN_Received-"));
}

}  // namespace
}  // namespace vorlyn
