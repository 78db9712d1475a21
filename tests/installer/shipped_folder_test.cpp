/*
 * Drives the manifest signature check and the whole-folder check with real signatures and a real
 * package. The first test sets the publisher key, tries signatures against it and puts the key
 * back. The second builds a signed folder for each case, applies one change and asks both folder
 * checks for their verdict.
 */
#include "installer/shipped_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>

#include "installer/guided_install.h"
#include "platform/unique_fd.h"
#include "tests/installer/shipped_fixture.h"

namespace vorlyn::installer {
namespace {

using test::ShippedFolder;
using test::WriteText;

TEST(InstallerSignature, HoldsOnlyForThePublishersSignatureOfTheExactBytes) {
    const vorlyn::test::TestSigner publisher;
    const vorlyn::test::TestSigner other;
    ASSERT_TRUE(publisher.Valid() && other.Valid());
    const std::string text = "vorlyn-installer-manifest 1\n";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const auto good = publisher.SignDer(bytes);

    // This must run before a key is set, since the key is shared state that the verifier reads on
    // its own.
    EXPECT_FALSE(VerifyManifestSignature(bytes, good)) << "a build without a publisher key trusts nothing";
    SetPublisherKeyForTesting(publisher.PublicKeyHex());
    EXPECT_TRUE(VerifyManifestSignature(bytes, good));
    EXPECT_FALSE(VerifyManifestSignature(bytes, other.SignDer(bytes)));
    std::string changed = text;
    changed[0] = 'V';
    EXPECT_FALSE(VerifyManifestSignature({reinterpret_cast<const std::uint8_t*>(changed.data()), changed.size()}, good));
    auto flipped = good;
    // One flipped bit keeps the length, so a size check alone could not refuse it.
    flipped.back() ^= 1;
    EXPECT_FALSE(VerifyManifestSignature(bytes, flipped));
    EXPECT_FALSE(VerifyManifestSignature(bytes, {}));
    SetPublisherKeyForTesting("");
}

TEST(InstallerShippedFolder, AcceptsTheSignedFolderAndRefusesEveryChangeBeforeAnyPrompt) {
    if (!test::HaveDpkg()) GTEST_SKIP() << "dpkg-deb is missing";
    const vorlyn::test::TestSigner stranger;
    const struct {
        const char* name;
        std::function<void(ShippedFolder&)> change;
    } cases[] = {
        {"as shipped", [](ShippedFolder&) {}},
        {"package replaced", [](ShippedFolder& f) { WriteText(f.path() / kPackageFile, "other bytes"); }},
        {"digest of another package",
         [](ShippedFolder& f) {
             // Signing again makes the signature match the changed manifest, leaving the digest as
             // the one thing that disagrees with the package.
             f.manifest.sha256 = std::string(64, '0');
             f.Sign();
         }},
        {"size of another package",
         [](ShippedFolder& f) {
             f.manifest.size += 1;
             f.Sign();
         }},
        {"signed by a stranger", [&](ShippedFolder& f) { f.Sign(&stranger); }},
        {"manifest edited after signing",
         [](ShippedFolder& f) {
             // The old signature stays in place here, over text that lacks the added line.
             WriteText(f.path() / kManifestFile, WriteManifest(f.manifest) + "file " + std::string(64, 'a') + " /x\n");
         }},
        {"signature missing", [](ShippedFolder& f) { std::filesystem::remove(f.path() / kSignatureFile); }},
        {"package a symlink",
         [](ShippedFolder& f) {
             // The link leads to the genuine bytes, so size and digest would still match; the
             // refusal has to come from the file type.
             std::filesystem::rename(f.path() / kPackageFile, f.path() / "real.deb");
             std::filesystem::create_symlink("real.deb", f.path() / kPackageFile);
         }},
        {"terms missing", [](ShippedFolder& f) { std::filesystem::remove(f.path() / kTermsFile); }},
    };
    for (const auto& c : cases) {
        ShippedFolder folder;
        ASSERT_TRUE(folder.MakePackage("amd64"));
        folder.Sign();
        c.change(folder);
        // The expected verdict hangs on this exact name, so renaming the first case turns its
        // expectation round.
        const bool shipped = std::string_view(c.name) == "as shipped";
        const platform::UniqueFd fd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
        // The two checks answer in opposite ways: a value here means accepted, while CheckShipped
        // returns a text on refusal and nothing on success.
        EXPECT_EQ(CheckShippedFolder(fd.get()).has_value(), shipped) << c.name;
        EXPECT_EQ(CheckShipped(folder.path()), shipped ? std::nullopt : std::optional(kVerificationFailedText))
            << c.name;
    }
}

}  // namespace
}  // namespace vorlyn::installer
