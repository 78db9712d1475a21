/*
 * Exercises reading a secret from a file that must belong to root, be closed to others and be
 * reached through folders that are so too. The fixture needs root and a base folder whose whole
 * chain meets those rules, and skips the test otherwise. A successful read removes the file, while
 * a refused one leaves it in place and clears the caller's string. The tests cover one good read,
 * a table of unsuitable files and paths, and the size limit.
 */
#include "managed/command/protected_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace vorlyn::machine {
namespace {

namespace fs = std::filesystem;

// True when every folder from "/" down to `folder` is root's and writable neither by group nor others.
bool SafeChain(const fs::path& folder) {
    fs::path walked = "/";
    // Each round checks the path walked so far and then adds the next part, so the last part is
    // never checked itself. For "/run/x" the checks fall on "/" and "/run".
    for (const fs::path& part : folder.relative_path()) {
        struct stat info {};
        // lstat does not follow links, so a symbolic link in the chain fails the folder test even
        // when its target would pass.
        if (::lstat(walked.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
            (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return false;
        }
        walked /= part;
    }
    return true;
}

class ProtectedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() != 0) GTEST_SKIP() << "protected files are read by root only; run the test as root";
        for (const fs::path& base : {fs::path("/run"), fs::current_path()}) {
            // The added "x" need not exist; it is there so that the base folder itself falls
            // within the checked part.
            if (!SafeChain(base / "x")) continue;
            std::string pattern = (base / "vorlyn-protected-XXXXXX").string();
            // mkdtemp replaces the X characters in the string itself, so pattern holds the real
            // folder name afterwards. The folder is made with mode 0700.
            if (::mkdtemp(pattern.data()) != nullptr) {
                folder_ = pattern;
                return;
            }
        }
        GTEST_SKIP() << "no folder here whose every parent is root's and closed to others (tried /run and "
                     << fs::current_path() << ")";
    }
    void TearDown() override {
        // TearDown runs after a skipped SetUp too, when no folder was made and the path is still
        // empty.
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    fs::path Write(const fs::path& path, const std::string& content, mode_t mode = 0600) {
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the mode changes. The mode is set separately because the umask would otherwise
        // take bits away from it.
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }

    fs::path folder_;
};

TEST_F(ProtectedFileTest, SoundFileIsReadOnceAndGone) {
    const fs::path path = Write(folder_ / "code", "deployment-code\n");
    std::string secret;
    ASSERT_TRUE(ProtectedFile(path.string(), secret, 64));
    EXPECT_EQ(secret, "deployment-code");
    // symlink_status looks at the name itself, so a dangling link left behind would count as still
    // there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    // The second read finds no file, and must also clear the secret left in the string by the
    // first.
    EXPECT_FALSE(ProtectedFile(path.string(), secret, 64));
    EXPECT_TRUE(secret.empty());
}

// The path to read, and the file system object that must still be there afterwards.
struct Made {
    // Kept as a plain string because the spelling of the path is what several cases test.
    std::string read;
    fs::path kept;
};

struct Case {
    const char* name;
    std::function<Made(const fs::path&)> make;  // inside a fresh folder
};

TEST_F(ProtectedFileTest, UnsafeFilesAndPathsAreRefusedAndLeftInPlace) {
    // The content is well within the limit of 64, so a refusal cannot be due to size.
    const auto write = [this](const fs::path& path, mode_t mode) { return Write(path, "code\n", mode); };
    const Case cases[] = {
        {"group-readable", [&](const fs::path& d) -> Made { return {write(d / "f", 0640), d / "f"}; }},
        {"readable by others", [&](const fs::path& d) -> Made { return {write(d / "f", 0604), d / "f"}; }},
        {"a symbolic link to a sound file",
         [&](const fs::path& d) -> Made {
             fs::create_symlink(write(d / "f", 0600), d / "link");
             return {d / "link", d / "f"};
         }},
        {"a second hard link",
         [&](const fs::path& d) -> Made {
             // The file itself is root's and has mode 0600; its link count of 2 is the one thing
             // wrong.
             fs::create_hard_link(write(d / "f", 0600), d / "other");
             return {d / "f", d / "other"};
         }},
        {"not root's",
         [&](const fs::path& d) -> Made {
             const fs::path f = write(d / "f", 0600);
             EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
             return {f, f};
         }},
        {"under a group-writable folder",
         [&](const fs::path& d) -> Made {
             // The mode is set after creation because the umask could remove the group's write
             // bit, and the case would then test nothing.
             fs::create_directory(d / "open");
             ::chmod((d / "open").c_str(), 0770);
             return {write(d / "open" / "f", 0600), d / "open" / "f"};
         }},
        {"under a folder writable by others",
         [&](const fs::path& d) -> Made {
             fs::create_directory(d / "open");
             ::chmod((d / "open").c_str(), 0703);
             return {write(d / "open" / "f", 0600), d / "open" / "f"};
         }},
        {"under a folder that is not root's",
         [&](const fs::path& d) -> Made {
             fs::create_directory(d / "theirs");
             EXPECT_EQ(::chown((d / "theirs").c_str(), 65534, 65534), 0);
             return {write(d / "theirs" / "f", 0600), d / "theirs" / "f"};
         }},
        {"through a symbolic link to a folder",
         [&](const fs::path& d) -> Made {
             fs::create_directory(d / "real");
             // The file and its real folder would both pass, so the refusal has to come from the
             // link in the middle of the path.
             fs::create_directory_symlink(d / "real", d / "alias");
             write(d / "real" / "f", 0600);
             return {d / "alias" / "f", d / "real" / "f"};
         }},
        {"a folder", [&](const fs::path& d) -> Made { fs::create_directory(d / "f"); return {d / "f", d / "f"}; }},
        {"a FIFO (refused without waiting for a writer)",
         [&](const fs::path& d) -> Made {
             // A plain open of a FIFO for reading waits for a writer, and none comes here, so a
             // reader that waits would hang the test instead of failing it.
             EXPECT_EQ(::mkfifo((d / "f").c_str(), 0600), 0);
             return {d / "f", d / "f"};
         }},
        {"a relative path",
         [&](const fs::path& d) -> Made {
             write(d / "f", 0600);
             // relative_path takes off the leading slash, so "/run/a/f" would become "run/a/f".
             return {(d / "f").relative_path(), d / "f"};
         }},
        {"a dot component",
         [&](const fs::path& d) -> Made {
             write(d / "f", 0600);
             return {d.string() + "/./f", d / "f"};
         }},
        {"a dot-dot component",
         [&](const fs::path& d) -> Made {
             write(d / "f", 0600);
             // Joining paths does not resolve "..", so the reader receives the component as
             // written although the path leads back to the same file.
             return {d / ".." / d.filename() / "f", d / "f"};
         }},
        {"an empty component",
         [&](const fs::path& d) -> Made {
             write(d / "f", 0600);
             // Joined as text because the path operator puts in a single separator and could not
             // produce the empty component.
             return {d.string() + "//f", d / "f"};
         }},
        {"a trailing slash",
         [&](const fs::path& d) -> Made {
             write(d / "f", 0600);
             return {(d / "f").string() + "/", d / "f"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = folder_ / "case";
        fs::create_directory(dir);
        const Made made = c.make(dir);
        // Starting with old content shows that a refusal clears the string and does not merely
        // leave it alone.
        std::string secret = "stale";
        EXPECT_FALSE(ProtectedFile(made.read, secret, 64));
        EXPECT_TRUE(secret.empty());
        EXPECT_TRUE(fs::exists(fs::symlink_status(made.kept))) << "nothing was consumed";
        // The cases share one folder name, so it is removed each time; a leftover "f" or link
        // would spoil the next case.
        fs::remove_all(dir);
    }
}

struct SizeCase {
    const char* name;
    std::string content;
    bool ok;
    std::string secret;
};

TEST_F(ProtectedFileTest, SizeIsBoundedAndOneTrailingLineFeedDropped) {
    // With a limit of 4, "abcd\n" passes and "abcde" fails though both are 5 bytes: the limit
    // applies after one line feed is dropped. A lone line feed leaves an empty secret, which is
    // refused.
    const SizeCase cases[] = {
        {"the longest secret and a line feed", "abcd\n", true, "abcd"},
        {"the longest secret", "abcd", true, "abcd"},
        {"one byte", "a", true, "a"},
        {"one byte over", "abcde", false, ""},
        {"far over", "abcdefgh\n", false, ""},
        {"empty", "", false, ""},
        {"only a line feed", "\n", false, ""},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Write(folder_ / "f", c.content);
        std::string secret;
        EXPECT_EQ(ProtectedFile(path.string(), secret, 4), c.ok);
        EXPECT_EQ(secret, c.secret);
        // After a successful read the file is already gone, and removing a missing file is no
        // error; after a refusal this clears the way for the next case.
        fs::remove(path);
    }
}

}  // namespace
}  // namespace vorlyn::machine
