/*
 * Runs the installer's root step for real, with dpkg installing into a temporary root, and then
 * the hand-over to the application. The fixture prepares an empty dpkg database and an unsigned
 * package; a test alters the folder or its manifest, signs it, runs the step and compares the
 * result code and the files under the root. The install root and the application path are
 * overrides that outlast a test, so TearDown clears both. Without root rights or dpkg the tests
 * are skipped.
 */
#include "installer/root_step.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "installer/guided_install.h"
#include "installer/install_paths.h"
#include "managed/machine/record.h"
#include "tests/installer/shipped_fixture.h"
#include "tests/support/file_tree.h"

namespace vorlyn::installer {
namespace {

using test::ShippedFolder;
using test::WriteText;

// A dpkg root of its own: the installer installs into it with dpkg --root.
class RootStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the root step runs only as root";
        if (!test::HaveDpkg()) GTEST_SKIP() << "dpkg is missing";
        arch_ = test::FirstLineOf("dpkg --print-architecture");
        ASSERT_FALSE(arch_.empty());
        std::filesystem::create_directories(root_.path() / "var/lib/dpkg/info");
        std::filesystem::create_directories(root_.path() / "var/lib/dpkg/updates");
        // An empty status file together with the two directories is a database with no packages,
        // which dpkg --root can work on.
        WriteText(root_.path() / "var/lib/dpkg/status", "");
        SetInstallRootForTesting(root_.path());
        ASSERT_TRUE(folder_.MakePackage(arch_));
    }
    void TearDown() override {
        SetInstallRootForTesting({});
        SetApplicationForTesting({});
    }

    std::filesystem::path Installed(const char* name) const { return root_.path() / "opt/Vorlyn-Remote" / name; }

    std::string arch_;
    vorlyn::test::TempDir root_;
    ShippedFolder folder_;
};

TEST_F(RootStepTest, InstallsASignedPackageAndChecksTheInstalledFiles) {
    folder_.Sign();
    ASSERT_EQ(RunRootStep(folder_.path()), kRootStepInstalled);
    EXPECT_EQ(vorlyn::test::ReadFile(Installed("Vorlyn-Remote")), "the application\n");
    EXPECT_EQ(vorlyn::test::ReadFile(Installed("VorlYnRemoteService")), "the service\n");
    EXPECT_NE(vorlyn::test::ReadFile(root_.path() / "var/lib/dpkg/status").find("Package: vorlyn-remote"),
              std::string::npos);
}

TEST_F(RootStepTest, RefusesAPackageOrManifestThatDoesNotHoldBeforeInstallingAnything) {
    const vorlyn::test::TestSigner stranger;
    const struct {
        const char* name;
        std::function<void(ShippedFolder&)> change;
    } cases[] = {
        {"wrong digest",
         [](ShippedFolder& f) {
             // Swaps the digit for another valid one and signs the result, so format and signature
             // hold and the comparison with the package has to fail.
             f.manifest.sha256[0] = f.manifest.sha256[0] == '0' ? '1' : '0';
             f.Sign();
         }},
        {"package replaced after signing",
         [](ShippedFolder& f) {
             f.Sign();
             auto text = vorlyn::test::ReadFile(f.path() / kPackageFile);
             // Flips one bit of the last byte: the size stays the same and the digest has to show
             // it.
             text.back() ^= 1;
             WriteText(f.path() / kPackageFile, text);
         }},
        {"bad signature", [&](ShippedFolder& f) { f.Sign(&stranger); }},
        {"manifest names another version",
         [](ShippedFolder& f) {
             f.manifest.version = "1.4.0-3";
             f.Sign();
         }},
        {"manifest names another package",
         [](ShippedFolder& f) {
             f.manifest.package = "vorlyn-other";
             f.Sign();
         }},
        {"no manifest", [](ShippedFolder& f) { std::filesystem::remove(f.path() / kManifestFile); }},
    };
    const auto before = vorlyn::test::FileTree(root_.path());
    for (const auto& c : cases) {
        c.change(folder_);
        EXPECT_EQ(RunRootStep(folder_.path()), kRootStepRefused) << c.name;
        EXPECT_EQ(vorlyn::test::FileTree(root_.path()), before) << c.name;
        // Rebuilds the package and resets the manifest's fields, so one case's damage does not
        // reach the next.
        ASSERT_TRUE(folder_.MakePackage(arch_));
    }
}

TEST_F(RootStepTest, RefusesAPackageForAnotherArchitecture) {
    // On amd64 this builds arm64, and on arm64 amd64. Manifest and package agree, which leaves the
    // computer's own architecture as the mismatch.
    ASSERT_TRUE(folder_.MakePackage(arch_ == "arm64" ? "amd64" : "arm64"));
    folder_.Sign();
    const auto before = vorlyn::test::FileTree(root_.path());
    EXPECT_EQ(RunRootStep(folder_.path()), kRootStepRefused);
    EXPECT_EQ(vorlyn::test::FileTree(root_.path()), before);
}

TEST_F(RootStepTest, ReportsInstalledFilesThatAreNotTheOnesListed) {
    // The package's own digest still holds, so the step installs it and finds the difference
    // afterwards, in the service, the second file listed.
    folder_.manifest.files[1].sha256 = std::string(64, '0');
    folder_.Sign();
    EXPECT_EQ(RunRootStep(folder_.path()), kRootStepNotAsShipped);
}

TEST_F(RootStepTest, RefusesAFolderGivenAsARelativePath) {
    EXPECT_EQ(RunRootStep("relative/folder"), kRootStepUsage);
}

// The stand-in application writes its arguments, one a line, beside itself.
std::filesystem::path MakeStandIn(const std::filesystem::path& folder) {
    const std::filesystem::path script = folder / "stand-in";
    // Writes to a temporary name and renames it, so the waiting test does not see half the
    // arguments.
    WriteText(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

// The application runs on its own, so its file may come after ContinueSetup returns. Looks up to
// 1000 times, 10 ms apart, about ten seconds, then returns an empty string that fails the
// comparison.
std::string WaitForFile(const std::filesystem::path& path) {
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(path) ? vorlyn::test::ReadFile(path) : std::string();
}

TEST_F(RootStepTest, HandsOverToTheApplicationOnlyOnceTheInstalledFilesHold) {
    folder_.Sign();
    ASSERT_EQ(RunRootStep(folder_.path()), kRootStepInstalled);
    const vorlyn::test::TempDir app;
    const auto standIn = MakeStandIn(app.path());
    SetApplicationForTesting(standIn);

    ASSERT_EQ(ContinueSetup(folder_.path()), std::nullopt);
    EXPECT_EQ(WaitForFile(standIn.string() + ".args"),
              "--setup-installation\n--accepted-terms\n" + std::string(machine::kTerms) + "\n");

    // Clears the first start's file, so that the check at the end can tell whether the application
    // was started again.
    std::filesystem::remove(standIn.string() + ".args");
    WriteText(Installed("VorlYnRemoteService"), "changed since\n");
    EXPECT_EQ(ContinueSetup(folder_.path()), std::optional(kNotVerifiedText));
    SetApplicationForTesting(app.path() / "missing");
    // Restores the service's shipped bytes, so the missing application is the remaining reason to
    // fail.
    WriteText(Installed("VorlYnRemoteService"), "the service\n");
    EXPECT_EQ(ContinueSetup(folder_.path()), std::optional(kHandOverFailedText));
    EXPECT_FALSE(std::filesystem::exists(standIn.string() + ".args"));
}

}  // namespace
}  // namespace vorlyn::installer
