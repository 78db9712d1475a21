// The update check against a scripted HTTPS server, the updater's settings and when an installation counts as
// managed.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/preferences.h"
#include "setup/app_updater.h"
#include "setup/install_location.h"
#include "setup/update_server.h"
#include "tests/setup/update_offer.h"
#include "tests/support/https/https_stand_in.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signer.h"

namespace vorlyn {
namespace {

using test::Answer;
using test::ScriptedAnswer;
using Info = AppUpdater::Info;

// It has the length of a SHA-256 in hexadecimal, 64 digits. The signed text and the feed both use
// it, so the two agree.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A port on 127.0.0.1 that nothing listens on: bound once by the system's choice, then let go.
int ClosedPort() {
    // The port stays zero in the bind, which lets the system choose one; getsockname then reads
    // the choice back. The socket never listens, and a failure at any step returns 0, which the
    // caller checks for.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

class UpdateCheckTest : public test::UpdateServerTest {
protected:

    // Builds the feed for one build number with a signature that matches it. Only the build
    // varies, so a test chooses between an offer and no offer by the number alone.
    std::string SignedFeed(std::uint32_t build) const {
        const std::string b = std::to_string(build);
        // The signed text joins its fields with bars in a fixed order: for build 559 it is
        // "vorlyn-update-v2|linux|2.51.0|559|", then the hash, then "|4096". Version, build, hash
        // and size must equal the values in the JSON below; changing one side alone would break
        // the signature.
        const std::string signature = signer_.SignRawHex("vorlyn-update-v2|linux|2.51.0|" + b + "|" + kSha + "|4096");
        return R"({"build_number_linux":)" + b + R"(,"version_linux":"2.51.0",)" +
               R"("download_url_linux":"https://updates.example.com/v.tar.gz","package_sha256_linux":")" + kSha +
               R"(","package_size_linux":4096,"signature_v2_linux":")" + signature + R"("})";
    }

    // Starts a check and pumps the main queue until its callback ran; the result, or none when it never did.
    std::optional<Info> Check(AppUpdater& updater) {
        std::optional<Info> result;
        // The callback writes to the local result, so the pump below has to run before this
        // function returns. The state is still Checking right after the call, which shows that the
        // callback does not run inside CheckAsync.
        updater.CheckAsync([&](const Info& info) { result = info; });
        EXPECT_EQ(updater.State(), UpdaterState::Checking);
        Pump([&] { return result.has_value(); });
        return result;
    }
};

TEST_F(UpdateCheckTest, TheServersAnswerDecidesTheState) {
    // The running build is 558 here, so 559 is an offer and 558 is up to date. Failures fall into
    // three texts: a status other than 200 is unsuccessful, an empty or dropped answer is
    // unreachable, and a body that is too long or no JSON is unreadable. The 500 case carries a
    // valid newer feed to show that the status alone decides.
    const struct {
        const char* what;
        ScriptedAnswer answer;
        UpdaterState state;
        std::string error;
    } cases[] = {
        {"a newer signed offer", Answer(200, SignedFeed(559)), UpdaterState::UpdateAvailable, ""},
        {"the running build", Answer(200, SignedFeed(558)), UpdaterState::UpToDate, ""},
        {"not found", Answer(404, "no feed here"), UpdaterState::CheckFailed, AppUpdater::kUnsuccessfulText},
        {"a server error", Answer(500, SignedFeed(559)), UpdaterState::CheckFailed, AppUpdater::kUnsuccessfulText},
        {"a redirect, not followed", Answer(302, ""), UpdaterState::CheckFailed, AppUpdater::kUnsuccessfulText},
        {"an empty feed", Answer(200, ""), UpdaterState::CheckFailed, AppUpdater::kUnreachableText},
        {"a feed that is no JSON", Answer(200, "<html>"), UpdaterState::CheckFailed, AppUpdater::kUnreadableText},
        {"a feed beyond 1 MiB", Answer(200, std::string(AppUpdater::kMaxFeedBytes + 1, ' '),
                                       ScriptedAnswer::Kind::Chunked),
         UpdaterState::CheckFailed, AppUpdater::kUnreadableText},
        {"a dropped connection", Answer(200, SignedFeed(559), ScriptedAnswer::Kind::Dropped),
         UpdaterState::CheckFailed, AppUpdater::kUnreachableText},
    };
    for (const auto& c : cases) {
        // Without the reset, requests from earlier cases would count towards the single request
        // expected below.
        standIn_.Reset();
        standIn_.Script("/version.json", c.answer);
        AppUpdater updater;
        const std::optional<Info> result = Check(updater);
        ASSERT_TRUE(result.has_value()) << c.what;
        EXPECT_EQ(updater.State(), c.state) << c.what;
        EXPECT_EQ(result->error, c.error) << c.what;
        // The result is checked twice because it is delivered twice: to the callback and through
        // LastCheck.
        EXPECT_EQ(updater.LastCheck().error, c.error) << c.what;
        EXPECT_EQ(updater.LastCheck().available, c.state == UpdaterState::UpdateAvailable) << c.what;
        const auto requests = standIn_.Requests();
        // Exactly one request also proves that a redirect is not followed and that a failed check
        // is not repeated by itself.
        ASSERT_EQ(requests.size(), 1u) << c.what;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/version.json");
    }
}

// The other cases look at the state only; this one follows the feed's values into what LastCheck
// holds after the callback has finished.
TEST_F(UpdateCheckTest, AnOfferIsKeptForTheDownload) {
    standIn_.Script("/version.json", Answer(200, SignedFeed(600)));
    AppUpdater updater;
    const std::optional<Info> result = Check(updater);
    ASSERT_TRUE(result.has_value());
    const Info kept = updater.LastCheck();
    EXPECT_TRUE(kept.available);
    EXPECT_EQ(kept.build, 600u);
    EXPECT_EQ(kept.sha256, kSha);
    EXPECT_EQ(kept.size, 4096u);
    // The size is the last field of the signed text, so it counts as covered by the signature.
    EXPECT_TRUE(kept.sizeSigned);
}

TEST_F(UpdateCheckTest, AnUnreachableOrMissingServer) {
    // ClosedPort returns 0 when it could not get a port, and the test stops there rather than try
    // an address that means nothing.
    const int port = ClosedPort();
    ASSERT_NE(port, 0);
    updates::OverrideUpdateServer(updates::UpdateServer{"https://127.0.0.1:" + std::to_string(port), ""});
    AppUpdater unreachable;
    std::optional<Info> result = Check(unreachable);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, AppUpdater::kUnreachableText);
    EXPECT_EQ(unreachable.State(), UpdaterState::CheckFailed);

    // No deployment file in an empty machine root: nowhere to ask.
    test::TempDir root;
    test::ScopedEnv machineRoot("VORLYN_MACHINE_ROOT", root.path().string());
    // Clearing the override sends the updater back to its own configuration, which it looks for
    // under the empty machine root set just above.
    updates::OverrideUpdateServer(std::nullopt);
    AppUpdater unconfigured;
    result = Check(unconfigured);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, AppUpdater::kUnreachableText);
}

TEST_F(UpdateCheckTest, ACheckWhileOneRunsDoesNothing) {
    // A slow answer is held back until ReleaseSlowAnswers, so the first check stays under way for
    // as long as the test needs.
    standIn_.Script("/version.json", Answer(200, SignedFeed(559), ScriptedAnswer::Kind::Slow));
    AppUpdater updater;
    int first = 0;
    int second = 0;
    updater.CheckAsync([&](const Info&) { ++first; });
    // Waiting for the request to arrive makes sure the second call meets a check that is really
    // running.
    ASSERT_TRUE(standIn_.WaitForRequests(1, std::chrono::seconds(20)));
    updater.CheckAsync([&](const Info&) { ++second; });
    EXPECT_EQ(updater.State(), UpdaterState::Checking);
    standIn_.ReleaseSlowAnswers();
    Pump([&] { return first > 0; });
    EXPECT_EQ(first, 1);
    // The second caller is dropped, not queued: its callback does not run even when the first
    // check completes.
    EXPECT_EQ(second, 0);
    EXPECT_EQ(updater.State(), UpdaterState::UpdateAvailable);
    EXPECT_EQ(standIn_.Requests().size(), 1u);

    // Once it has finished, the next check runs.
    standIn_.Script("/version.json", Answer(200, SignedFeed(558)));
    // The answer is now build 558, so UpToDate can only come from a new check and not from the
    // state left by the first one.
    const std::optional<Info> again = Check(updater);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(updater.State(), UpdaterState::UpToDate);
}

TEST_F(UpdateCheckTest, AnUpdaterGoneBeforeTheAnswerNeverCallsBack) {
    standIn_.Script("/version.json", Answer(200, SignedFeed(559), ScriptedAnswer::Kind::Slow));
    // The flag lives outside the block because a late callback would write to it after the updater
    // is gone.
    bool called = false;
    {
        AppUpdater updater;
        updater.CheckAsync([&](const Info&) { called = true; });
        // The updater must be destroyed with its request already at the server; leaving the block
        // earlier might only test a check that had not started.
        ASSERT_TRUE(standIn_.WaitForRequests(1, std::chrono::seconds(20)));
    }
    standIn_.ReleaseSlowAnswers();
    // A stray callback would come through the main queue, so the queue has to run for a while
    // before its absence means something.
    platform::MainQueue::Instance().RunFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(called);
}

// Checks the updater's settings without a server. A temporary home and machine root keep the
// user's own and the administrator's preferences apart from those of the machine running the
// tests.
class UpdateSettingsTest : public ::testing::Test {
protected:
    // The administrator's managed preferences; they count only when root owns them.
    bool Force(const std::string& lines) {
        // The file is written in any case, but the result is true only for root, since a file made
        // by another user would not count. Callers skip the rest of their test on false.
        const std::filesystem::path file = root_.path() / "etc/VorlYn-Remote/managed-preferences";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << lines;
        return ::chmod(file.c_str(), 0644) == 0 && ::geteuid() == 0;
    }

    test::ScopedHome home_;
    test::TempDir root_;
    // This has to stay below root_: members are built in the order they are declared, and this one
    // reads the path of root_.
    test::ScopedEnv machineRoot_{"VORLYN_MACHINE_ROOT", root_.path().string()};
};

TEST_F(UpdateSettingsTest, AutomaticUpdatesAreOnUntilTurnedOffOrForced) {
    EXPECT_TRUE(AppUpdater::AutomaticUpdatesEnabled());
    EXPECT_FALSE(AppUpdater::AutomaticUpdatesManaged());
    AppUpdater::SetAutomaticUpdatesEnabled(false);
    EXPECT_FALSE(AppUpdater::AutomaticUpdatesEnabled());
    AppUpdater::SetAutomaticUpdatesEnabled(true);
    EXPECT_TRUE(AppUpdater::AutomaticUpdatesEnabled());

    // Without root the test ends here as skipped, after the user's own setting has been checked.
    if (!Force("bool AutomaticUpdatesEnabled=false\n")) GTEST_SKIP() << "forced preferences need root";
    EXPECT_TRUE(AppUpdater::AutomaticUpdatesManaged());
    EXPECT_FALSE(AppUpdater::AutomaticUpdatesEnabled());
    // The user's attempt to turn updates on must have no effect while the administrator forces
    // them off.
    AppUpdater::SetAutomaticUpdatesEnabled(true);
    EXPECT_FALSE(AppUpdater::AutomaticUpdatesEnabled());
}

TEST_F(UpdateSettingsTest, AFolderOfAnotherOwnerIsManaged) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    test::TempDir folder;
    constexpr uid_t kOther = 4242;
    ASSERT_EQ(::chown(folder.path().c_str(), kOther, kOther), 0);
    // The same folder is managed for uid 0 and not for uid 4242, since the comparison is with the
    // uid passed in and not with the process's own. A missing folder has no owner to compare and
    // counts as managed.
    EXPECT_FALSE(AppUpdater::FolderManagedForUser(folder.path(), kOther));
    EXPECT_TRUE(AppUpdater::FolderManagedForUser(folder.path(), 0));
    EXPECT_TRUE(AppUpdater::FolderManagedForUser(folder.path() / "missing", kOther));
}

TEST_F(UpdateSettingsTest, TheUsersOrTheAdministratorsSettingManages) {
    const auto executable = installer::RunningExecutable();
    ASSERT_TRUE(executable.has_value());
    // ManagedByIT would be true from the start if the test's own folder belonged to someone else,
    // and the settings below could then show nothing.
    if (AppUpdater::FolderManagedForUser(executable->parent_path(), ::geteuid())) {
        GTEST_SKIP() << "the test's own folder belongs to another user";
    }
    EXPECT_FALSE(AppUpdater::ManagedByIT());
    platform::Preferences::Standard().SetBool(AppUpdater::kManagedByITKey, true);
    EXPECT_TRUE(AppUpdater::ManagedByIT());
    platform::Preferences::Standard().SetBool(AppUpdater::kManagedByITKey, false);
    EXPECT_FALSE(AppUpdater::ManagedByIT());

    // The user's own setting is false at this point, so a true answer can only come from the
    // forced one.
    if (!Force("bool UpdatesManagedByIT=true\n")) GTEST_SKIP() << "forced preferences need root";
    EXPECT_TRUE(AppUpdater::ManagedByIT());
}

}  // namespace
}  // namespace vorlyn
