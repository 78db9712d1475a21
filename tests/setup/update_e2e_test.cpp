// The whole update as a user's process runs it: an installation tree the user owns is updated from a signed
// offer, swapped and relaunched (the new build leaves a marker when it starts); a tree owned by root is left
// to its administrator.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/setup/update_offer.h"
#include "tests/support/child_process.h"
#include "tests/support/file_tree.h"
#include "tests/support/https/https_stand_in.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signer.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The user the probe runs as when the test runs as root.
constexpr uid_t kNobody = 65534;

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(signer_.Valid());
        if (!standIn_.Running()) GTEST_SKIP() << "the HTTPS stand-in could not start on 127.0.0.1";
        user_ = ::geteuid() == 0 ? kNobody : ::geteuid();
        for (const fs::path& folder : {home_, tmp_, logs_, installed_, tree_}) fs::create_directories(folder);
        fs::copy_file(standIn_.CaBundle(), ca_);
        std::ofstream(tree_ / "Vorlyn-Remote") << "the running build";
        // Everything the probe's user needs is theirs; the folders above it can be passed through.
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        for (const fs::path& path : {home_, tmp_, logs_, installed_, tree_, tree_ / "Vorlyn-Remote", ca_}) {
            ASSERT_EQ(::chown(path.c_str(), user_, user_), 0) << path;
        }
        const test::Offer offer = test::SignedOffer(signer_, test::GoodPackage(), standIn_.Origin() + "/v.tar.gz");
        standIn_.Script("/version.json", test::ScriptedAnswer{.body = offer.feed});
        standIn_.Script("/v.tar.gz", test::ScriptedAnswer{.body = offer.package});
    }

    std::string RunProbe() {
        const std::vector<std::string> environment = {"HOME=" + home_.string(), "TMPDIR=" + tmp_.string(),
                                                      "PATH=/usr/bin:/bin", "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                                      "XDG_DATA_HOME=" + (home_ / "data").string(),
                                                      "XDG_STATE_HOME=" + (home_ / "state").string()};
        test::ChildOptions options;
        if (::geteuid() == 0) options.user = user_;
        test::ChildProcess probe({VORLYN_UPDATE_PROBE, tree_.string(), standIn_.Origin(), ca_.string(),
                                  signer_.PublicKeyHex(), logs_.string()},
                                 environment, options);
        EXPECT_TRUE(probe.Started());
        const auto code = probe.WaitForExit(90s);
        EXPECT_TRUE(code.has_value()) << "the probe did not end";
        return probe.FinalOutput();
    }

    test::TestSigner signer_;
    test::HttpsStandIn standIn_;
    test::TempDir dir_;
    uid_t user_ = 0;
    fs::path home_ = dir_.path() / "home";
    fs::path tmp_ = dir_.path() / "tmp";
    fs::path logs_ = dir_.path() / "logs";
    fs::path ca_ = dir_.path() / "ca.pem";
    fs::path installed_ = dir_.path() / "apps";
    fs::path tree_ = installed_ / "Vorlyn-Remote";
};

TEST_F(UpdateEndToEnd, AUserOwnedTreeIsSwappedAndTheNewBuildStarts) {
    EXPECT_NE(RunProbe().find("quitting for the update"), std::string::npos);
    // The relaunch waits for the probe to be gone, removes the old tree and then starts the new build.
    const fs::path marker = tree_ / "relaunched";
    for (int wait = 0; wait < 200 && !fs::exists(marker); ++wait) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(marker)) << "the new build never started";
    EXPECT_EQ(test::ReadFile(tree_ / "build-number"), std::to_string(test::kOfferedBuild) + "\n");
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(installed_)) left.push_back(item.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Vorlyn-Remote"}) << "the old tree was not removed";
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the download was left behind";
}

TEST_F(UpdateEndToEnd, ATreeOwnedByRootIsLeftToItsAdministrator) {
    if (::geteuid() != 0) GTEST_SKIP() << "a tree owned by another user than the probe's needs root to make";
    ASSERT_EQ(::chown(tree_.c_str(), 0, 0), 0);
    const std::vector<std::string> before = test::FileTree(installed_);
    EXPECT_NE(RunProbe().find("Check for an update first, or contact IT for a managed installation."),
              std::string::npos);
    EXPECT_EQ(test::FileTree(installed_), before);
    EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace
}  // namespace vorlyn
