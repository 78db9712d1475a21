// The client engine and the host's file server joined by an in-process link: whole trees copied both ways through
// the transfer queue, a connection cut in the middle of a file, conflicts asked on the main thread and the screen
// stream paused while files move.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "host_link.h"
#include "filexfer/file_xfer_client.h"
#include "filexfer/fx_disk_entries.h"
#include "filexfer/fx_wire_strings.h"
#include "tests/support/file_tree.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::fx {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Noise;
using testing::ReadAll;
using testing::WriteAll;

using testing::Wide;

// A tree with a big file, small files, an empty one and deep folders; modification times set to a fixed past.
void MakeTree(const fs::path& top, std::size_t bigBytes) {
    fs::create_directories(top / "deep" / "a" / "b" / "c");
    WriteAll(top / "big.bin", Noise(bigBytes, 7));
    WriteAll(top / "empty", {});
    for (int i = 0; i < 20; ++i) WriteAll(top / "deep" / ("small" + std::to_string(i)), Noise(100 + i * 37, i));
    WriteAll(top / "deep" / "a" / "b" / "c" / "leaf.txt", Bytes(5000, 'x'));
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ::utimensat(AT_FDCWD, it->path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

bool HasPartFiles(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().string().ends_with(".vorlyn-part")) return true;
    }
    return false;
}

// The names of the items directly inside `folder`.
std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// One connection with the client's results run on the test's thread when it pumps, its questions and its pause
// calls recorded.
class Connection {
public:
    Connection(const fs::path& hostRoot, const std::string& target) : link_(hostRoot, target) {
        link_.Client()->SetUi([this](FileXferClient::Task task) {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(task));
            changed_.notify_all();
        }, [this](std::uint64_t job, std::wstring target, bool targetIsRemote) {
            asked.push_back({job, std::move(target), targetIsRemote});
        }, [this](bool paused) {
            std::lock_guard lock(mutex_);
            pauses.push_back(paused);
        });
    }

    // Cut before the members the client's callbacks reach go.
    ~Connection() { link_.Cut(); }

    FileXferClient& Client() { return *link_.Client(); }

    // Runs what the client posted until `done` holds; false after 60 s.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::deque<FileXferClient::Task> tasks;
            {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !posted_.empty(); });
                tasks.swap(posted_);
            }
            for (auto& task : tasks) task();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
        }
    }

    bool AllFinished() {
        const auto jobs = Client().Snapshot();
        return std::ranges::all_of(jobs, [](const JobView& job) { return IsTerminal(job.state); });
    }

    void Cut() { link_.Cut(); }
    std::uint64_t ChunkBytes() const { return link_.ChunkBytes(); }
    std::vector<bool> Pauses() {
        std::lock_guard lock(mutex_);
        return pauses;
    }

    struct Asked {
        std::uint64_t job;
        std::wstring target;
        bool targetIsRemote;
    };
    std::vector<Asked> asked;  // the test's thread only

private:
    testing::HostLink link_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FileXferClient::Task> posted_;
    std::vector<bool> pauses;
};

class ClientHostLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(HostRoot());
        fs::create_directories(Local());
    }
    fs::path HostRoot() const { return dir_.path() / "host"; }
    fs::path Local() const { return dir_.path() / "local"; }
    // A target of its own, so that no other test's queue is taken over.
    std::string Target() const { return dir_.path().filename().string(); }

    test::TempDir dir_;
};

TEST_F(ClientHostLinkTest, CopiesATreeDownAndBackUpWithTimesAndPausesTheScreenOnlyWhileFilesMove) {
    MakeTree(HostRoot() / "tree", 3 << 20);
    fs::create_directory_symlink("..", HostRoot() / "tree" / "deep" / "loop");
    Connection link(HostRoot(), Target());
    link.Client().SetPauseScreen(true);

    link.Client().Enqueue(Side::kRemote, {{L"C:\\tree", true, 0, 0}}, Wide(Local()), false);
    ASSERT_TRUE(link.PumpUntil([&] { return link.AllFinished(); }));
    ASSERT_EQ(link.Client().Snapshot().front().state, JobState::kDone) << ToUtf8(link.Client().Snapshot().front().status);

    // The link loop is left out and counted; everything else arrives with its times.
    EXPECT_EQ(link.Client().Snapshot().front().skipped, 1u);
    fs::remove(HostRoot() / "tree" / "deep" / "loop");
    const std::vector<std::string> expected = test::FileTree(HostRoot() / "tree", true);
    EXPECT_EQ(test::FileTree(Local() / "tree", true), expected);

    fs::create_directory(HostRoot() / "back");
    link.Client().Enqueue(Side::kLocal, {{Wide(Local() / "tree"), true, 0, 0}}, L"C:\\back", false);
    ASSERT_TRUE(link.PumpUntil([&] { return link.AllFinished(); }));
    EXPECT_EQ(test::FileTree(HostRoot() / "back" / "tree", true), expected);
    EXPECT_FALSE(HasPartFiles(dir_.path()));

    // Paused for each big enough transfer and always resumed at the end.
    const std::vector<bool> pauses = link.Pauses();
    ASSERT_FALSE(pauses.empty());
    EXPECT_TRUE(pauses.front());
    EXPECT_FALSE(pauses.back());
    EXPECT_EQ(std::ranges::adjacent_find(pauses), pauses.end()) << "each change is told once";
}

TEST_F(ClientHostLinkTest, ACutConnectionLeavesTheJobWaitingAndTheNextOneResumesFromThePartFile) {
    constexpr std::size_t kBig = 24 << 20;
    WriteAll(HostRoot() / "big.bin", Noise(kBig, 3));
    std::uint64_t firstBytes = 0;
    {
        Connection first(HostRoot(), Target());
        first.Client().Enqueue(Side::kRemote, {{L"C:\\big.bin", false, kBig, 0}}, Wide(Local()), false);
        ASSERT_TRUE(first.PumpUntil([&] {
            const auto jobs = first.Client().Snapshot();
            return !jobs.empty() && jobs.front().bytesDone > kBig * 2 / 5;
        }));
        first.Cut();
        firstBytes = first.ChunkBytes();
        const JobView waiting = first.Client().Snapshot().front();
        EXPECT_EQ(waiting.state, JobState::kWaitingForConnection);
        EXPECT_EQ(ToUtf8(waiting.status), "Waiting for the connection");
        EXPECT_TRUE(HasPartFiles(Local()));
    }
    Connection second(HostRoot(), Target());
    ASSERT_TRUE(second.PumpUntil([&] { return second.AllFinished(); }));
    EXPECT_EQ(second.Client().Snapshot().front().state, JobState::kDone);
    EXPECT_EQ(ReadAll(Local() / "big.bin"), ReadAll(HostRoot() / "big.bin"));
    EXPECT_FALSE(HasPartFiles(Local()));
    EXPECT_LT(firstBytes + second.ChunkBytes(), kBig * 13 / 10) << "the second connection went on from the part file";
}

TEST_F(ClientHostLinkTest, AConflictIsAskedOnTheMainThreadAndTheAnswerCarriesTheJobOn) {
    WriteAll(HostRoot() / "report.txt", Bytes(4000, 'n'));
    WriteAll(Local() / "report.txt", Bytes(10, 'o'));
    Connection link(HostRoot(), Target());
    const auto ids = link.Client().Enqueue(Side::kRemote, {{L"C:\\report.txt", false, 4000, 0}}, Wide(Local()), false);
    ASSERT_TRUE(link.PumpUntil([&] { return !link.asked.empty(); }));
    EXPECT_EQ(link.asked.front().job, ids.front());
    EXPECT_EQ(link.asked.front().target, Wide(Local() / "report.txt"));
    EXPECT_FALSE(link.asked.front().targetIsRemote);
    EXPECT_EQ(link.Client().Snapshot().front().state, JobState::kAwaitingAnswer);

    link.Client().ResolveConflict(ids.front(), Conflict::kReplace);
    ASSERT_TRUE(link.PumpUntil([&] { return link.AllFinished(); }));
    EXPECT_EQ(ReadAll(Local() / "report.txt"), Bytes(4000, 'n'));
}

// A name with a direction character reads otherwise than it runs ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf"),
// and one with a control character corrupts whatever shows it. Neither direction makes such a name: a folder copied
// each way arrives without those items (counted as left out), a single such file fails its job saying why, no part
// file is left behind, and the log shows the names with those characters escaped.
TEST_F(ClientHostLinkTest, NamesWithControlOrDirectionCharactersAreMadeOnNeitherSide) {
    const struct {
        std::string name;
        bool travels;
    } cases[] = {
        {"invoice\u202Efdp.exe", false}, {"a\u061Cb.txt", false}, {"a\u200Eb.txt", false},
        {"a\u2067b.txt", false},         {"bell\a.txt", false},   {"del\x7F.txt", false},
        {"nel\u0085.txt", false},        {"\u05E9\u05DC\u05D5\u05DD.txt", true}, {"caf\u00E9.txt", true},
    };
    const std::string raw[] = {"\u202E", "\u061C", "\u200E", "\u2067", "\a", "\x7F", "\u0085"};
    test::LogCapture log;
    fs::create_directories(HostRoot() / "down" / "dir\u202Eevil");
    fs::create_directories(HostRoot() / "back");
    fs::create_directories(Local() / "up" / "dir\u202Eevil");
    fs::create_directories(Local() / "single");
    WriteAll(HostRoot() / "down" / "dir\u202Eevil" / "inside.txt", Bytes(10, 'i'));
    WriteAll(Local() / "up" / "dir\u202Eevil" / "inside.txt", Bytes(10, 'i'));
    std::set<std::string> travelling;
    std::uint32_t refused = 1;  // the folder
    for (const auto& c : cases) {
        WriteAll(HostRoot() / "down" / c.name, Bytes(300, 'd'));
        WriteAll(Local() / "up" / c.name, Bytes(300, 'u'));
        if (c.travels) {
            travelling.insert(c.name);
        } else {
            ++refused;
        }
    }
    Connection link(HostRoot(), Target());

    link.Client().Enqueue(Side::kRemote, {{L"C:\\down", true, 0, 0}}, Wide(Local()), false);
    link.Client().Enqueue(Side::kLocal, {{Wide(Local() / "up"), true, 0, 0}}, L"C:\\back", false);
    ASSERT_TRUE(link.PumpUntil([&] { return link.AllFinished(); }));
    for (const JobView& job : link.Client().Snapshot()) {
        EXPECT_EQ(job.state, JobState::kDone) << ToUtf8(job.status);
        EXPECT_EQ(job.skipped, refused);
    }
    EXPECT_EQ(NamesIn(Local() / "down"), travelling);
    EXPECT_EQ(NamesIn(HostRoot() / "back" / "up"), travelling);

    link.Client().ClearFinished();
    for (const auto& c : cases) {
        if (c.travels) continue;
        const auto local = disk::Stat(Wide(Local() / "up" / c.name));
        ASSERT_TRUE(local.has_value()) << c.name;
        link.Client().Enqueue(Side::kRemote, {{L"C:\\down\\" + Wide(c.name), false, 300, 0}}, Wide(Local() / "single"),
                              false);
        link.Client().Enqueue(Side::kLocal, {{Wide(Local() / "up" / c.name), false, 300, local->mtime}}, L"C:\\back",
                              false);
    }
    ASSERT_TRUE(link.PumpUntil([&] { return link.AllFinished(); }));
    for (const JobView& job : link.Client().Snapshot()) {
        EXPECT_EQ(job.state, JobState::kFailed) << ToUtf8(job.name);
        EXPECT_NE(job.status.find(L"<U+"), std::wstring::npos) << ToUtf8(job.status);
    }
    EXPECT_EQ(ToUtf8(link.Client().Snapshot().front().status),
              "The name invoice<U+202E>fdp.exe cannot be used on this computer.");
    EXPECT_EQ(ToUtf8(link.Client().Snapshot()[1].status),
              "The name invoice<U+202E>fdp.exe cannot be used on the remote PC.");
    EXPECT_TRUE(NamesIn(Local() / "single").empty());
    EXPECT_EQ(NamesIn(HostRoot() / "back"), std::set<std::string>{"up"});
    EXPECT_FALSE(HasPartFiles(dir_.path()));

    const std::string text = log.Text();
    EXPECT_NE(text.find("invoice<U+202E>fdp.exe"), std::string::npos);
    for (const std::string& character : raw) EXPECT_EQ(text.find(character), std::string::npos) << int(character[0]);
}

}  // namespace
}  // namespace vorlyn::fx
