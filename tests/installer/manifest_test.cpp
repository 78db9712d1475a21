/*
 * Tests the reader and writer of the installer's manifest, a small text with fixed lines in a
 * fixed order. One test reads a good text field by field and writes it back to the same bytes; the
 * other starts from good text, spoils it case by case and expects a refusal. The shared constants
 * are the six head lines and one file line, which together make the shortest good text used here.
 */
#include "installer/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::installer {
namespace {

const std::string kDigest(64, 'a');
// Built from kDigest, which must stay above it: constants of one file are initialised in the order
// they are written. No file line is included, so kHead alone is refused.
const std::string kHead = "vorlyn-installer-manifest 1\npackage vorlyn-remote\nversion 1.4.0-2\narchitecture amd64\n"
                          "size 12345\nsha256 " + kDigest + "\n";
const std::string kFile = "file " + std::string(64, 'b') + " /opt/Vorlyn-Remote/Vorlyn-Remote\n";

TEST(InstallerManifest, ReadsEveryFieldAndWritesTheSameText) {
    const std::string text = kHead + kFile + "file " + std::string(64, 'c') + " /opt/Vorlyn-Remote/VorlYnRemoteService\n";
    const auto manifest = ParseManifest(text);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    EXPECT_EQ(manifest->package, "vorlyn-remote");
    EXPECT_EQ(manifest->version, "1.4.0-2");
    EXPECT_EQ(manifest->architecture, "amd64");
    EXPECT_EQ(manifest->size, 12345u);
    EXPECT_EQ(manifest->sha256, kDigest);
    ASSERT_EQ(manifest->files.size(), 2u);
    EXPECT_EQ(manifest->files[1].sha256, std::string(64, 'c'));
    EXPECT_EQ(manifest->files[1].path, "/opt/Vorlyn-Remote/VorlYnRemoteService");
    // Equality of the whole text fixes the writer's order, blanks and final line feed.
    EXPECT_EQ(WriteManifest(*manifest), text);
}

TEST(InstallerManifest, RefusesEveryTextOutsideTheFormat) {
    // Changes the first place where `from` occurs. It must occur: find would otherwise return npos
    // and replace would throw std::out_of_range. The rows therefore have to change together with
    // the constants above.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const std::string good = kHead + kFile;
    std::string tooManyFiles = kHead;
    // The 33 paths differ, /opt/f0 to /opt/f32, so the refusal cannot come from the rule against
    // listing a file twice.
    for (int i = 0; i < 33; ++i) tooManyFiles += "file " + kDigest + " /opt/f" + std::to_string(i) + "\n";
    // Several rows sit right beside an accepted value: 63 and 65 digits around 64, and 1073741825,
    // one more than 2 to the 30th.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no final line feed", good.substr(0, good.size() - 1)},
        {"no file line", kHead},
        {"other version", replace(good, "manifest 1", "manifest 2")},
        {"CR line ends", replace(good, "\npackage", "\r\npackage")},
        {"reordered lines", replace(good, "version 1.4.0-2\narchitecture amd64", "architecture amd64\nversion 1.4.0-2")},
        {"two blanks", replace(good, "package vorlyn", "package  vorlyn")},
        {"upper-case package", replace(good, "vorlyn-remote", "Vorlyn-remote")},
        {"version without digit first", replace(good, "1.4.0-2", "v1.4")},
        {"version with a blank", replace(good, "1.4.0-2", "1.4 0")},
        {"architecture with a slash", replace(good, "amd64", "amd/64")},
        {"size zero", replace(good, "12345", "0")},
        {"size with leading zero", replace(good, "12345", "012345")},
        {"size over the bound", replace(good, "12345", "1073741825")},
        {"size with a sign", replace(good, "12345", "+12345")},
        {"upper-case digest", replace(good, kDigest, std::string(64, 'A'))},
        {"63-digit digest", replace(good, kDigest, std::string(63, 'a'))},
        {"65-digit digest", replace(good, kDigest, std::string(65, 'a'))},
        {"relative file", replace(good, " /opt/", " opt/")},
        {"file with dot-dot", replace(good, "/opt/Vorlyn-Remote/", "/opt/../etc/")},
        {"file with empty part", replace(good, "/opt/Vorlyn-Remote/", "/opt//")},
        {"file with a blank", replace(good, "Vorlyn-Remote/Vorlyn", "Vorlyn Remote/Vorlyn")},
        {"file ending in slash", replace(good, "Remote/Vorlyn-Remote\n", "Remote/\n")},
        {"short file digest", replace(good, "file " + std::string(64, 'b'), "file " + std::string(63, 'b'))},
        {"file listed twice", good + kFile},
        {"unknown line", good + "extra 1\n"},
        {"too many files", tooManyFiles},
        {"too long", kHead + kFile + std::string(kMaxManifestBytes, '#') + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseManifest(c.text).has_value()) << c.name;
    }
}

}  // namespace
}  // namespace vorlyn::installer
