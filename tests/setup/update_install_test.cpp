// Downloading, checking and installing an offered update against a scripted HTTPS server: every refusal
// leaves the installed tree as it was and nothing behind in the temporary or the installation's folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/preferences.h"
#include "setup/app_updater.h"
#include "setup/update_server.h"
#include "tests/setup/update_offer.h"
#include "tests/support/file_tree.h"
#include "tests/support/https/https_stand_in.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signer.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::ScriptedAnswer;
using test::TarEntry;

// The updater reports its outcomes as user-facing sentences and the tests compare them whole, so
// rewording one in the updater means changing it here too. A download that succeeds reports the
// empty string instead.
constexpr const char* kVerificationFailed = "Package verification failed. Check for updates to get a fresh offer.";
constexpr const char* kDownloadFailed = "Download failed. Check for updates to get a fresh offer.";
constexpr const char* kCheckFirst = "Check for an update first, or contact IT for a managed installation.";
constexpr const char* kInvalid = "The update package was not valid and was discarded.";
constexpr const char* kIncompatible = "The update is not a compatible Linux build of this application.";

// Adds an installed tree and a private temporary folder to the server fixture. Both lie under one
// TempDir, so a refusal can be checked by comparing the tree with its snapshot and looking for
// leftovers.
class UpdateInstallTest : public test::UpdateServerTest {
protected:
    void SetUp() override {
        test::UpdateServerTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from the base function, so
        // without this check the setup here would carry on regardless.
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(tree_);
        std::ofstream(tree_ / "Vorlyn-Remote") << "the running build";
        AppUpdater::SetInstalledTreeForTesting(tree_);
        // Taken last, so that the files this setup writes itself are part of the snapshot and not
        // a difference.
        before_ = test::FileTree(installed_);
    }
    // GoogleTest also runs this after a SetUp that skipped or failed. The tree override is set
    // through a static function, so it would outlast the test if it were not replaced here.
    void TearDown() override {
        AppUpdater::SetInstalledTreeForTesting({});
        test::UpdateServerTest::TearDown();
    }

    // Serves `offer` and checks for it; true when it is offered.
    bool Offered(AppUpdater& updater, const test::Offer& offer) {
        standIn_.Reset();
        standIn_.Script("/version.json", Answer(200, offer.feed));
        standIn_.Script("/v.tar.gz", Answer(200, offer.package));
        bool checked = false;
        updater.CheckAsync([&](const AppUpdater::Info&) { checked = true; });
        // Returns once the callback has run or the pump has given up. The updater's state then
        // decides the result, so a check that completes with a refusal gives false.
        Pump([&] { return checked; });
        return updater.State() == UpdaterState::UpdateAvailable;
    }
    // Gives the text the updater reported, empty on success, or nullopt when no callback came
    // before the pump gave up. A timeout therefore also fails a comparison with "".
    std::optional<std::string> Download(AppUpdater& updater) {
        std::optional<std::string> result;
        // The offer is read from LastCheck() at the moment of the call, so a second call after a
        // failed download passes on the withdrawn offer.
        updater.DownloadAsync(updater.LastCheck(), [&](const std::string& text) { result = text; });
        Pump([&] { return result.has_value(); });
        return result;
    }
    // `mayInstall` is the question the updater asks before it goes on, answered yes by default.
    // The calls in these tests all end in a refusal, so a text is expected from each.
    std::optional<std::string> Apply(AppUpdater& updater, std::function<bool()> mayInstall = [] { return true; }) {
        std::optional<std::string> result;
        updater.ApplyReady(std::move(mayInstall), [&](const std::string& text) { result = text; });
        Pump([&] { return result.has_value(); });
        return result;
    }
    // Digest, size and signature are taken from the package built here, so an offer made this way
    // passes those checks, and a refusal has to come from the contents or from how the package is
    // served.
    test::Offer OfferOf(const std::vector<TarEntry>& entries) { return test::SignedOffer(signer_, entries, Url()); }
    std::string Url() const { return standIn_.Origin() + "/v.tar.gz"; }

    // The installed tree is as it was and no download or staging folder was left.
    void ExpectNothingChanged(const char* what) {
        // Compares the folder above the tree, so a staging folder left beside the tree shows up as
        // well as a change within it.
        EXPECT_EQ(test::FileTree(installed_), before_) << what;
        EXPECT_TRUE(fs::is_empty(tmp_)) << what;
    }

    // Creates the folder inside a member initializer, so that it exists before the next member is
    // built.
    static fs::path Made(fs::path folder) {
        fs::create_directories(folder);
        return folder;
    }

    // The order of these members matters: the paths are built from dir_, and tmp_ has to exist
    // before tmpdir_ points TMPDIR at it. The base fixture's members are built earlier, while
    // TMPDIR still has its old value.
    test::TempDir dir_;
    fs::path installed_ = dir_.path() / "apps";
    fs::path tree_ = installed_ / "Vorlyn-Remote";
    std::vector<std::string> before_;
    // Downloads land here, where the test sees what is left.
    fs::path tmp_ = Made(dir_.path() / "tmp");
    test::ScopedEnv tmpdir_{"TMPDIR", tmp_.string()};
};

TEST_F(UpdateInstallTest, DownloadsThatDoNotMatchTheSignedOfferAreDiscarded) {
    const std::string other = "other bytes";
    // Every offer here is properly signed. The first two sign a size or digest the package does
    // not have: with a delta of 1, a package of 2000 bytes is signed as 2001. The others sign the
    // true values and change the answer. A 404 or a 302 counts as a failed download, so the
    // redirect is not followed, while an empty 200 arrives and then fails verification.
    const struct {
        const char* what;
        test::Offer offer;
        std::optional<ScriptedAnswer> package;  // served instead of the offer's package
        const char* text;
    } cases[] = {
        {"one byte more than signed", test::SignedOffer(signer_, test::GoodPackage(), Url(), 1), {},
         kVerificationFailed},
        {"another digest", test::SignedOffer(signer_, test::GoodPackage(), Url(), 0, &other), {}, kVerificationFailed},
        {"no package there", OfferOf(test::GoodPackage()), Answer(404, "gone"), kDownloadFailed},
        {"a redirect", OfferOf(test::GoodPackage()), Answer(302, ""), kDownloadFailed},
        {"an empty package", OfferOf(test::GoodPackage()), Answer(200, ""), kVerificationFailed},
    };
    for (const auto& c : cases) {
        AppUpdater updater;
        ASSERT_TRUE(Offered(updater, c.offer)) << c.what;
        // Offered() scripts this same path with the good package, so the replacement has to come
        // after it.
        if (c.package) standIn_.Script("/v.tar.gz", *c.package);
        EXPECT_EQ(Download(updater), c.text) << c.what;
        EXPECT_EQ(updater.State(), UpdaterState::DownloadFailed) << c.what;
        EXPECT_FALSE(updater.LastCheck().available) << c.what;
        // A failed download uses up the offer, so trying again takes a new check and gets a
        // different text.
        EXPECT_EQ(Download(updater), kCheckFirst) << c.what << ": the offer is gone";
        ExpectNothingChanged(c.what);
    }
}

TEST_F(UpdateInstallTest, AWrongSignatureIsNeverOffered) {
    test::TestSigner stranger;
    AppUpdater updater;
    // Digest and size are right and only the key differs: the updater was given signer_'s public
    // key in the base SetUp.
    EXPECT_FALSE(Offered(updater, test::SignedOffer(stranger, test::GoodPackage(), Url())));
    EXPECT_EQ(updater.LastCheck().error, AppUpdater::kBadSignatureText);
    EXPECT_EQ(Download(updater), kCheckFirst);
    ExpectNothingChanged("a stranger's signature");
}

TEST_F(UpdateInstallTest, PackagesThatMayNotBeInstalledAreRefusedAfterUnpacking) {
    // Adds the entries to a package that is otherwise complete, so the extra entry alone can be
    // the reason for the refusal.
    const auto with = [](std::vector<TarEntry> extra) {
        std::vector<TarEntry> entries = test::GoodPackage();
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    // The first three archives hold an entry that makes the whole package invalid. The next five
    // unpack but do not fit the offer: build 600 is refused although it is higher than the offered
    // 559, because the manifest has to name the offered build. A package without the application
    // folder has a text of its own.
    const struct {
        const char* what;
        std::vector<TarEntry> entries;
        const char* text;
    } cases[] = {
        {"a link", with({TarEntry::Link(TarEntry::Kind::Symlink, "Vorlyn-Remote/lib", "/usr/lib")}), kInvalid},
        {"an absolute path", with({TarEntry::File("/tmp/vorlyn-update-escape", "x")}), kInvalid},
        {"a parent component", with({TarEntry::File("Vorlyn-Remote/../../escape", "x")}), kInvalid},
        {"another build",
         {TarEntry::File("manifest", test::ManifestText(600)), TarEntry::File("Vorlyn-Remote/Vorlyn-Remote", "x", 0755)},
         kIncompatible},
        {"another architecture",
         {TarEntry::File("manifest", test::ManifestText(test::kOfferedBuild, "sparc64")),
          TarEntry::File("Vorlyn-Remote/Vorlyn-Remote", "x", 0755)},
         kIncompatible},
        {"no executable", {TarEntry::File("manifest", test::ManifestText()), TarEntry::Folder("Vorlyn-Remote/")},
         kIncompatible},
        {"no manifest", {TarEntry::File("Vorlyn-Remote/Vorlyn-Remote", "x", 0755)}, kIncompatible},
        {"no tree", {TarEntry::File("manifest", test::ManifestText())},
         "The update package did not contain Vorlyn-Remote."},
    };
    for (const auto& c : cases) {
        AppUpdater updater;
        ASSERT_TRUE(Offered(updater, OfferOf(c.entries))) << c.what;
        // The signature covers the digest of these very bytes, so the download has to succeed and
        // the refusal is left to ApplyReady.
        ASSERT_EQ(Download(updater), "") << c.what;
        EXPECT_EQ(Apply(updater), c.text) << c.what;
        // The state stays ReadyToInstall here, unlike for a staged file whose bytes changed, which
        // ends in DownloadFailed.
        EXPECT_EQ(updater.State(), UpdaterState::ReadyToInstall) << c.what;
        EXPECT_EQ(test::FileTree(installed_), before_) << c.what;
    }
    // These are the places the entries would reach if their paths were used as written. Unpacked
    // in `apps`, "Vorlyn-Remote/../../escape" climbs out of the tree and then out of `apps`, which
    // gives `escape` directly in dir_.
    EXPECT_FALSE(fs::exists("/tmp/vorlyn-update-escape"));
    EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
}

TEST_F(UpdateInstallTest, AStagedPackageThatChangedIsDiscarded) {
    AppUpdater updater;
    ASSERT_TRUE(Offered(updater, OfferOf(test::GoodPackage())));
    ASSERT_EQ(Download(updater), "");
    // The download has already been verified by now, so this is noticed only if ApplyReady checks
    // the file's bytes again.
    std::ofstream(updater.StagedPath(), std::ios::app) << "tampered";
    EXPECT_EQ(Apply(updater), "The staged package changed. Check for updates and download again.");
    EXPECT_EQ(updater.State(), UpdaterState::DownloadFailed);
    ExpectNothingChanged("a changed package");
}

TEST_F(UpdateInstallTest, AConnectionThatStartsBeforeTheSwapPausesTheInstallation) {
    AppUpdater updater;
    ASSERT_TRUE(Offered(updater, OfferOf(test::GoodPackage())));
    ASSERT_EQ(Download(updater), "");
    int asked = 0;
    // Answers yes the first time and no the second, like a connection that begins while the
    // package is being prepared. The count of two below shows that the updater asks again before
    // the swap.
    EXPECT_EQ(Apply(updater, [&] { return ++asked == 1; }),
              "Installation paused. End active connections and try Install update again.");
    EXPECT_EQ(asked, 2);
    // The downloaded package stays ready, so installing can be tried again without another
    // download.
    EXPECT_EQ(updater.State(), UpdaterState::ReadyToInstall);
    EXPECT_EQ(test::FileTree(installed_), before_);
}

TEST_F(UpdateInstallTest, AManagedInstallationNeitherDownloadsNorInstalls) {
    AppUpdater updater;
    ASSERT_TRUE(Offered(updater, OfferOf(test::GoodPackage())));
    // Set only after the offer was made, so an offer is at hand and the refusal comes from the
    // setting.
    platform::Preferences::Standard().SetBool(AppUpdater::kManagedByITKey, true);
    EXPECT_EQ(Download(updater), kCheckFirst);
    EXPECT_EQ(updater.State(), UpdaterState::UpdateAvailable);
    EXPECT_EQ(Apply(updater), "End active connections before installing, or contact IT for a managed installation.");
    // The checks since the key was set are EXPECTs, which carry on after a failure, so this line
    // is reached and the setting is put back.
    platform::Preferences::Standard().SetBool(AppUpdater::kManagedByITKey, false);
    ExpectNothingChanged("a managed installation");
}

}  // namespace
}  // namespace vorlyn
