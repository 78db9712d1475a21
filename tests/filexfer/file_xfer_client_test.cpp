#include "filexfer/file_xfer_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_file_host.h"
#include "filexfer/fx_wire_strings.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::fx {
namespace {

using testing::FakeFileHost;
using testing::Named;

// A client whose sender talks to a fake host, and a main thread of the test's own that runs what the client
// posts. The host answers on the client's worker as the viewer's receive thread would, through OnMessage.
class ClientBench {
public:
    ClientBench() {
        client = std::make_shared<FileXferClient>("123456789", [this](const Record& record) {
            std::vector<Response> replies;
            bool sent = false;
            {
                std::lock_guard lock(hostMutex_);
                sent = host.Receive(record, replies);
            }
            for (Response& reply : replies) client->OnMessage(reply.header, std::move(reply.payload));
            return sent;
        });
        client->SetUi([this](FileXferClient::Task task) {
            std::lock_guard lock(mainMutex_);
            posted_.push_back(std::move(task));
            postedChanged_.notify_all();
        }, {}, {});
    }
    ~ClientBench() { client->Stop(); }

    // Runs the next posted task on this thread; false when none came (the client never answered).
    bool RunPosted() {
        FileXferClient::Task task;
        {
            std::unique_lock lock(mainMutex_);
            if (!postedChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return !posted_.empty(); })) {
                return false;
            }
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        task();
        return true;
    }

    // Runs a function with the host under its lock, so that the worker does not read it at the same time.
    template <typename F>
    auto WithHost(F f) {
        std::lock_guard lock(hostMutex_);
        return f(host);
    }

    FakeFileHost host;
    std::shared_ptr<FileXferClient> client;

private:
    std::mutex hostMutex_;
    std::mutex mainMutex_;
    std::condition_variable postedChanged_;
    std::deque<FileXferClient::Task> posted_;
};

TEST(FileXferClient, RemoteListingInThreePagesArrivesAsOneListing) {
    ClientBench bench;
    std::vector<Listing> listings;
    bench.client->List(Side::kRemote, L"C:\\Users", [&](Listing listing) { listings.push_back(std::move(listing)); });
    // Wait for the request to reach the host, then answer with three pages.
    std::uint32_t id = 0;
    bench.client->RunOnWorker([&] {
        bench.WithHost([&](FakeFileHost& host) {
            EXPECT_EQ(host.unanswered.size(), 1u);
            id = host.unanswered.front().request.header.id;
            EXPECT_EQ(host.unanswered.front().request.path, L"C:\\Users");
            return 0;
        });
        for (int page = 0; page < 3; ++page) {
            const Response reply = FakeFileHost::Entries(
                id, {Named(L"f" + std::to_wstring(page)), Named(L"d" + std::to_wstring(page), EntryKind::kFolder)},
                page < 2);
            bench.client->OnMessage(reply.header, reply.payload);
        }
    });
    ASSERT_TRUE(bench.RunPosted());
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_TRUE(listings[0].ok);
    EXPECT_EQ(listings[0].path, L"C:\\Users");
    ASSERT_EQ(listings[0].entries.size(), 6u);
    EXPECT_EQ(listings[0].entries[5].name, L"d2");
}

TEST(FileXferClient, RemoteOperationsReportTheHostsAnswer) {
    struct Case {
        const char* what;
        std::function<void(FakeFileHost&)> arrange;
        std::function<void(FileXferClient&, FileXferClient::Done)> act;
        bool ok;
        std::wstring error;
    };
    const FxError denied{kErrorAccessDenied, L"Cannot create folder x: Permission denied"};
    const std::vector<Case> cases = {
        {"mkdir", [](FakeFileHost&) {},
         [](FileXferClient& c, FileXferClient::Done d) { c.MakeDir(Side::kRemote, L"C:\\x", std::move(d)); }, true, L""},
        {"mkdir refused", [&](FakeFileHost& h) { h.failures[L"C:\\x"] = denied; },
         [](FileXferClient& c, FileXferClient::Done d) { c.MakeDir(Side::kRemote, L"C:\\x", std::move(d)); }, false,
         denied.text},
        {"sender refuses", [](FakeFileHost& h) { h.refuseSending = true; },
         [](FileXferClient& c, FileXferClient::Done d) { c.MakeDir(Side::kRemote, L"C:\\x", std::move(d)); }, false,
         L"Connection lost."},
        {"rename", [](FakeFileHost&) {},
         [](FileXferClient& c, FileXferClient::Done d) { c.Rename(Side::kRemote, L"C:\\a", L"C:\\b", std::move(d)); },
         true, L""},
        {"delete nothing", [](FakeFileHost& h) { h.refuseSending = true; },
         [](FileXferClient& c, FileXferClient::Done d) { c.Delete(Side::kRemote, {}, std::move(d)); }, true, L""},
        {"delete, the second of three fails",
         [](FakeFileHost& h) {
             h.failures[L"C:\\2"] = {kErrorAccessDenied, L"second"};
             h.failures[L"C:\\3"] = {kErrorAccessDenied, L"third"};
         },
         [](FileXferClient& c, FileXferClient::Done d) {
             c.Delete(Side::kRemote, {L"C:\\1", L"C:\\2", L"C:\\3"}, std::move(d));
         },
         false, L"second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientBench bench;
        bench.WithHost([&](FakeFileHost& host) {
            c.arrange(host);
            return 0;
        });
        int calls = 0;
        bool ok = !c.ok;
        std::wstring error = L"untouched";
        c.act(*bench.client, [&](bool result, std::wstring text) {
            ++calls;
            ok = result;
            error = std::move(text);
        });
        ASSERT_TRUE(bench.RunPosted());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(error, c.error);
    }
}

TEST(FileXferClient, ListingsThatCannotBeReadFailWithTheirReason) {
    struct Case {
        const char* what;
        std::function<Response(std::uint32_t id)> reply;
        std::wstring error;
    };
    const std::vector<Case> cases = {
        {"unknown kind",
         [](std::uint32_t id) {
             Response r = FakeFileHost::Entries(id, {Named(L"a")}, false);
             r.payload[0] = 3;
             return r;
         },
         L"Malformed listing from the remote PC."},
        {"entry cut short",
         [](std::uint32_t id) {
             Response r = FakeFileHost::Entries(id, {Named(L"a")}, false);
             r.payload.resize(r.payload.size() - 5);  // name "a" and label gone: cut short
             return r;
         },
         L"Malformed listing from the remote PC."},
        {"host error", [](std::uint32_t id) { return FakeFileHost::Error(id, {kErrorFileNotFound, L"No such folder."}); },
         L"No such folder."},
        {"a reply of another kind", [](std::uint32_t id) { return FakeFileHost::Ok(id); }, L"Malformed error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientBench bench;
        std::vector<Listing> listings;
        bench.client->List(Side::kRemote, L"C:\\d", [&](Listing listing) { listings.push_back(std::move(listing)); });
        bench.client->RunOnWorker([&] {
            const std::uint32_t id = bench.WithHost([](FakeFileHost& h) { return h.unanswered.front().request.header.id; });
            // A reply for another id first: it must not complete the listing.
            const Response stray = FakeFileHost::Entries(id + 1, {Named(L"stray")}, false);
            bench.client->OnMessage(stray.header, stray.payload);
            const Response reply = c.reply(id);
            bench.client->OnMessage(reply.header, reply.payload);
        });
        ASSERT_TRUE(bench.RunPosted());
        ASSERT_EQ(listings.size(), 1u);
        EXPECT_FALSE(listings[0].ok);
        EXPECT_EQ(listings[0].error, c.error);
        EXPECT_TRUE(listings[0].entries.empty());
    }
}

TEST(FileXferClient, StatPassesTheOneEntryOn) {
    ClientBench bench;
    bench.WithHost([](FakeFileHost& h) {
        h.folders[L"C:\\f.txt"] = {Named(L"f.txt", EntryKind::kFile, 42)};
        h.folders[L"C:\\none"] = {};
        return 0;
    });
    std::vector<std::pair<bool, FxEntry>> results;
    for (const wchar_t* path : {L"C:\\f.txt", L"C:\\none", L"C:\\unknown-to-host"}) {
        bench.client->Stat(path, [&](bool found, FxEntry entry) { results.emplace_back(found, std::move(entry)); });
    }
    // The third waits for an answer that never comes; Stop fails it.
    ASSERT_TRUE(bench.RunPosted());
    ASSERT_TRUE(bench.RunPosted());
    bench.client->Stop();
    ASSERT_TRUE(bench.RunPosted());
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].first);
    EXPECT_EQ(results[0].second.size, 42u);
    EXPECT_FALSE(results[1].first);
    EXPECT_FALSE(results[2].first);
}

TEST(FileXferClient, StopFailsWaitingRequestsWithConnectionClosedAndPostsNothingAfter) {
    ClientBench bench;
    std::vector<std::wstring> errors;
    bench.client->List(Side::kRemote, L"C:\\a", [&](Listing l) { errors.push_back(l.error); });
    bench.client->List(Side::kRemote, L"C:\\b", [&](Listing l) { errors.push_back(l.error); });
    bench.client->Stop();
    ASSERT_TRUE(bench.RunPosted());
    ASSERT_TRUE(bench.RunPosted());
    EXPECT_EQ(errors, (std::vector<std::wstring>{L"Connection closed.", L"Connection closed."}));
    EXPECT_TRUE(bench.client->Stopped());
    // Operations after Stop are dropped, replies too.
    bench.client->List(Side::kRemote, L"C:\\c", [&](Listing l) { errors.push_back(l.error); });
    bench.client->OnMessage(FakeFileHost::Ok(3).header, {});
    EXPECT_EQ(errors.size(), 2u);
}

TEST(FileXferClient, AHostSendingMoreThanTheBoundFailsWhatWaits) {
    ClientBench bench;
    std::vector<Listing> listings;
    bench.client->List(Side::kRemote, L"C:\\a", [&](Listing l) { listings.push_back(std::move(l)); });
    // Hold the worker so that the replies pile up in its queue.
    std::mutex gate;
    std::unique_lock closed(gate);
    bench.client->RunOnWorker([&] { std::lock_guard wait(gate); });
    const std::vector<std::uint8_t> page(kMaxFxPayloadBytes, 0);
    const FxHeader header{.op = static_cast<std::uint16_t>(FxOp::kEntries), .flags = kFlagMorePages, .id = 99};
    for (std::size_t sent = 0; sent <= FileXferClient::kMaxQueuedReplyBytes / page.size(); ++sent) {
        bench.client->OnMessage(header, page);
    }
    closed.unlock();
    ASSERT_TRUE(bench.RunPosted());
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_FALSE(listings[0].ok);
    EXPECT_EQ(listings[0].error, L"The remote PC sent more data than was asked for.");
}

TEST(FileXferClient, LocalSideWorksOnThisComputersFiles) {
    namespace fs = std::filesystem;
    const test::ScopedHome home;
    const fs::path work = home.path() / "work";
    fs::create_directory(work);
    for (const char* name : {"b", "c"}) std::ofstream(work / name) << name;
    const std::wstring root = FromUtf8(work.string());
    ClientBench bench;
    bool ok = false;
    std::wstring error;
    auto done = [&](bool result, std::wstring text) {
        ok = result;
        error = std::move(text);
    };

    bench.client->MakeDir(Side::kLocal, root + L"/new", done);
    ASSERT_TRUE(bench.RunPosted());
    EXPECT_TRUE(ok);
    bench.client->Rename(Side::kLocal, root + L"/b", root + L"/c", done);
    ASSERT_TRUE(bench.RunPosted());
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind(L"Cannot move b", 0), 0u) << ToUtf8(error);
    // The first item is missing: it fails, and the two after it stay where they are.
    bench.client->Delete(Side::kLocal, {root + L"/missing", root + L"/b", root + L"/c"}, done);
    ASSERT_TRUE(bench.RunPosted());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(fs::exists(work / "b"));
    EXPECT_TRUE(fs::exists(work / "c"));

    std::vector<Listing> listings;
    bench.client->List(Side::kLocal, root, [&](Listing l) { listings.push_back(std::move(l)); });
    bench.client->List(Side::kLocal, L"", [&](Listing l) { listings.push_back(std::move(l)); });
    ASSERT_TRUE(bench.RunPosted());
    ASSERT_TRUE(bench.RunPosted());
    ASSERT_TRUE(listings[0].ok);
    std::vector<std::wstring> names;
    for (const FxEntry& entry : listings[0].entries) names.push_back(entry.name);
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"b", L"c", L"new"}));
    ASSERT_TRUE(listings[1].ok);
    const auto first = std::ranges::find(listings[1].entries, EntryKind::kDrive, &FxEntry::kind);
    ASSERT_NE(first, listings[1].entries.end());
    EXPECT_EQ(first->name, L"/");
}

}  // namespace
}  // namespace vorlyn::fx
