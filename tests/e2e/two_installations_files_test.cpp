// Files between two installations: the built executable hosts in one network namespace, vorlyn-lan-peer is the
// viewer in another, and the two meet only through the rendezvous server in a third, dialling by ID. A tree of
// about 200 MB (one 150 MB file, 2,000 small ones, an empty file, folders 12 deep, a name that is not UTF-8 and on
// the host a link looping back up the tree) is copied each way while one side is killed at about 40 %: the host
// during a download (started again with the same home, the viewer's recovery reconnects), the viewer during an
// upload (started again with the same command). Both copies end identical to their source, less the two items a
// copy leaves out, with no part file left anywhere, and with less than 65 % of the bytes carried twice. A source the
// host does not have ends the dial with the transfer's failure. Needs root, setpriv and Xvfb; skipped with the
// reason where one is missing.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/app_process.h"
#include "tests/e2e/file_tree.h"
#include "tests/e2e/installation_pair.h"
#include "tests/support/linked_namespaces.h"
#include "tests/support/x11_test_screen.h"
#include "tools/lan_peer/peer_process.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr test::BedAddresses kAddresses{"vf", "10.213.96.1", "10.213.97.2", "10.213.98.1"};
constexpr const test::TreeShape kShape{.bigFileBytes = 150u << 20, .smallFiles = 2000, .depth = 12};
constexpr double kKillShare = 0.4;
// Whatever crossed the link, the screen stream and the protocol included, stays below this share of the tree.
constexpr double kMaxCarried = 1.65;
constexpr auto kShareLimit = 120s;
constexpr auto kTransferLimit = 240s;
constexpr int kPeerSeconds = 600;
constexpr const char* kProgressLine = "PEER transfer progress ";
// The file side's log line for the tree's name that is not UTF-8.
constexpr const char* kBadNameLeftOut = ": left out 1 name(s) that are not valid UTF-8.";

// The host's wire path of a local path: "/" is drive C:.
std::string WirePath(const fs::path& path) {
    std::string wire = "C:" + path.string();
    std::replace(wire.begin(), wire.end(), '/', '\\');
    return wire;
}

// The share of the job's bytes in the newest progress line; 0 before there is one.
double ProgressShare(const std::string& output) {
    const std::size_t at = output.rfind(kProgressLine);
    if (at == std::string::npos) return 0;
    const char* text = output.c_str() + at + std::string(kProgressLine).size();
    const char* end = output.c_str() + output.size();
    std::uint64_t done = 0, total = 0;
    const auto first = std::from_chars(text, end, done);
    if (first.ec != std::errc() || first.ptr == end) return 0;
    const auto second = std::from_chars(first.ptr + 1, end, total);
    return second.ec != std::errc() || total == 0 ? 0 : static_cast<double>(done) / static_cast<double>(total);
}

bool WaitForShare(ChildProcess& peer, double share, std::chrono::milliseconds limit) {
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        if (ProgressShare(peer.Output()) >= share) return true;
    }
    return false;
}

// Kills the process and everything it started, as a crash or a pulled plug would.
void Kill(ChildProcess& process) {
    ::kill(-process.Pid(), SIGKILL);
    EXPECT_EQ(process.WaitForExit(10s), 128 + SIGKILL);
}

class TwoInstallationsFilesTest : public test::HostAndPeerTest {
protected:
    void SetUp() override {
        fs::create_directories(HostFiles());
        SetUpHostAndPeer(kAddresses, 320, 240, 780);
    }

    // The host's files, below its home so that it may read and write them.
    fs::path HostFiles() const { return home_.path() / "files"; }

    std::unique_ptr<ChildProcess> StartPeer(const std::string& id, const std::string& direction,
                                            const std::string& source, const std::string& into) {
        return HostAndPeerTest::StartPeer({"dial", id, "--seconds", std::to_string(kPeerSeconds), "--rendezvous",
                                           kAddresses.server, direction, source, "--into", into});
    }

    // A counter of the viewer's end of its link ("rx_bytes", "tx_bytes").
    std::uint64_t ViewerLinkBytes(const std::string& counter) {
        const test::CommandResult result = test::RunCommand(
            namespaces_.lab().Exec(namespaces_.viewerNs(), "/bin/cat",
                                   {"/sys/class/net/" + namespaces_.viewerLink() + "/statistics/" + counter}),
            {test::kSystemPath}, 10s);
        std::uint64_t value = 0;
        EXPECT_TRUE(result.Succeeded()) << result.output;
        std::from_chars(result.output.data(), result.output.data() + result.output.size(), value);
        return value;
    }

    test::TempDir viewerFiles_;
};

TEST_F(TwoInstallationsFilesTest, DownloadGoesOnWhenTheKilledHostIsStartedAgain) {
    test::TreeShape shape = kShape;
    shape.folderLoop = true;
    const fs::path tree = HostFiles() / "tree";
    const std::uint64_t size = test::MakeTree(tree, shape);
    ASSERT_TRUE(test::ChownTree(HostFiles(), test::kAppUser, test::kAppGroup));
    const auto source = test::ReadTree(tree);
    const std::string id = StartHost();
    if (HasFailure()) return;

    const std::uint64_t before = ViewerLinkBytes("rx_bytes");
    viewer_ = StartPeer(id, "--get", WirePath(tree), viewerFiles_.path().string());
    ASSERT_TRUE(WaitForShare(*viewer_, kKillShare, kShareLimit)) << Outputs();
    Kill(*host_);
    host_ = StartHostProcess();

    ASSERT_EQ(viewer_->WaitForExit(kTransferLimit), 0) << Outputs();
    const std::string output = viewer_->FinalOutput();
    // The lost session recovered, and the big file went on from its part file.
    EXPECT_TRUE(test::Contains(output, "PEER recovery ")) << output;
    EXPECT_TRUE(test::Contains(viewerHome_.Log(), "[FILES] resuming download of ")) << viewerHome_.Log();
    // Only the loop counts against the job: the host leaves the name it cannot send out of its listing (and its log
    // line about it may have died with the killed host before it was written).
    EXPECT_TRUE(test::Contains(output, "PEER transfer done " + std::to_string(size) + " files 2003 skipped 1\n"))
        << output;
    const std::uint64_t carried = ViewerLinkBytes("rx_bytes") - before;
    EXPECT_LT(static_cast<double>(carried), kMaxCarried * static_cast<double>(size)) << carried << " of " << size;

    EXPECT_EQ(test::CompareTrees(source, test::ReadTree(viewerFiles_.path() / "tree")), "");
    EXPECT_EQ(test::PartFilesBelow(viewerFiles_.path()) + test::PartFilesBelow(HostFiles()), "");
}

TEST_F(TwoInstallationsFilesTest, UploadGoesOnWhenTheKilledViewerStartsAgain) {
    const fs::path tree = viewerFiles_.path() / "tree";
    const std::uint64_t size = test::MakeTree(tree, kShape);
    const auto source = test::ReadTree(tree);
    const std::string id = StartHost();
    if (HasFailure()) return;

    const std::uint64_t before = ViewerLinkBytes("tx_bytes");
    viewer_ = StartPeer(id, "--put", tree.string(), WirePath(HostFiles()));
    ASSERT_TRUE(WaitForShare(*viewer_, kKillShare, kShareLimit)) << Outputs();
    Kill(*viewer_);
    viewer_ = StartPeer(id, "--put", tree.string(), WirePath(HostFiles()));

    ASSERT_EQ(viewer_->WaitForExit(kTransferLimit), 0) << Outputs();
    const std::string output = viewer_->FinalOutput();
    EXPECT_TRUE(test::Contains(viewerHome_.Log(), "[FILES] resuming upload of ")) << viewerHome_.Log();
    EXPECT_TRUE(test::Contains(output, "PEER transfer done " + std::to_string(size) + " files 2003 skipped 0\n"))
        << output;
    EXPECT_TRUE(test::Contains(viewerHome_.Log(), kBadNameLeftOut)) << viewerHome_.Log();
    const std::uint64_t carried = ViewerLinkBytes("tx_bytes") - before;
    EXPECT_LT(static_cast<double>(carried), kMaxCarried * static_cast<double>(size)) << carried << " of " << size;

    EXPECT_EQ(test::CompareTrees(source, test::ReadTree(HostFiles() / "tree")), "");
    EXPECT_EQ(test::PartFilesBelow(viewerFiles_.path()) + test::PartFilesBelow(HostFiles()), "");
}

TEST_F(TwoInstallationsFilesTest, ASourceMissingOnTheHostEndsTheDialWithTheTransferFailure) {
    const std::string id = StartHost();
    if (HasFailure()) return;
    viewer_ = StartPeer(id, "--get", WirePath(HostFiles() / "missing"), viewerFiles_.path().string());
    EXPECT_EQ(viewer_->WaitForExit(kTransferLimit), lanpeer::kExitTransferFailed) << Outputs();
    const std::string output = viewer_->FinalOutput();
    EXPECT_TRUE(test::Contains(output, "PEER transfer failed the source was not found on the remote PC\n")) << output;
    EXPECT_TRUE(fs::is_empty(viewerFiles_.path()));
}

}  // namespace
}  // namespace vorlyn
