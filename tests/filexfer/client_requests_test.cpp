#include "filexfer/client_requests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_file_host.h"
#include "filexfer/fx_error_payload.h"

namespace vorlyn::fx {
namespace {

using testing::FakeFileHost;

constexpr std::int64_t kStart = 1'000;

// The table with a host that answers nothing by itself, and what each request's handler received.
struct TableBench {
    FakeFileHost host;
    std::vector<Response> dropped;
    RequestTable table{[this](const Record& record) { return host.Receive(record, dropped); }};
    std::map<std::uint32_t, std::vector<Response>> answers;

    std::uint32_t List(std::wstring path, std::int64_t now = kStart) {
        return table.Request([&](Record& record, std::uint32_t id) {
            return BuildPathRequest(record, FxOp::kListDir, id, path);
        }, [this](Response reply) { answers[reply.header.id].push_back(std::move(reply)); }, now);
    }
};

FxError ErrorOf(const Response& reply) {
    EXPECT_EQ(reply.header.op, static_cast<std::uint16_t>(FxOp::kError));
    return UnpackError(reply.payload);
}

std::vector<FxEntry> Files(std::size_t count, std::wstring stem) {
    std::vector<FxEntry> entries;
    for (std::size_t i = 0; i < count; ++i) entries.push_back(testing::Named(stem + std::to_wstring(i), EntryKind::kFile, i));
    return entries;
}

TEST(RequestTable, IdsCountUpFromOneAndEachReplyReachesOnlyItsRequest) {
    TableBench bench;
    const std::uint32_t first = bench.List(L"C:\\a");
    const std::uint32_t second = bench.List(L"C:\\b");
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    ASSERT_EQ(bench.host.seen.size(), 2u);
    EXPECT_EQ(bench.host.seen[1].id, 2u);

    // A reply for an id nobody asked for is dropped; it must not complete request 2 or 1.
    bench.table.Dispatch(FakeFileHost::Entries(7, Files(1, L"x"), false), kStart);
    EXPECT_TRUE(bench.answers.empty());
    bench.table.Dispatch(FakeFileHost::Entries(second, Files(1, L"b"), false), kStart);
    ASSERT_EQ(bench.answers.count(second), 1u);
    EXPECT_EQ(bench.answers.count(first), 0u);
    // A second reply to an answered id is dropped too.
    bench.table.Dispatch(FakeFileHost::Entries(second, Files(2, L"late"), false), kStart);
    EXPECT_EQ(bench.answers[second].size(), 1u);
    EXPECT_EQ(bench.table.Waiting(), 1u);
}

TEST(RequestTable, PagesAreJoinedIntoOneReplyAfterTheLastPage) {
    TableBench bench;
    const std::uint32_t id = bench.List(L"C:\\big");
    bench.table.Dispatch(FakeFileHost::Entries(id, Files(3, L"a"), true), kStart);
    bench.table.Dispatch(FakeFileHost::Entries(id, Files(2, L"b"), true), kStart);
    EXPECT_TRUE(bench.answers.empty());
    bench.table.Dispatch(FakeFileHost::Entries(id, {}, false), kStart);
    ASSERT_EQ(bench.answers[id].size(), 1u);
    const auto entries = UnpackEntries(bench.answers[id][0].payload);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 5u);
    EXPECT_EQ((*entries)[0].name, L"a0");
    EXPECT_EQ((*entries)[4].name, L"b1");
}

TEST(RequestTable, EndlessPagesFailOnceTheListingPassesItsCap) {
    TableBench bench;
    const std::uint32_t id = bench.List(L"C:\\endless");
    // Pages as large as a record may carry, for ever.
    Response page{{.op = static_cast<std::uint16_t>(FxOp::kEntries), .flags = kFlagMorePages, .id = id},
                  std::vector<std::uint8_t>(kMaxFxPayloadBytes, 0)};
    std::size_t sent = 0;
    while (bench.answers.empty() && sent < 1000) {
        bench.table.Dispatch(page, kStart);
        ++sent;
    }
    ASSERT_EQ(bench.answers[id].size(), 1u);
    EXPECT_EQ(sent, RequestTable::kMaxListingBytes / kMaxFxPayloadBytes + 1);
    const FxError error = ErrorOf(bench.answers[id][0]);
    EXPECT_NE(error.text.find(L"64 MiB"), std::wstring::npos);
    EXPECT_EQ(bench.table.Waiting(), 0u);
    // What the host sends afterwards for that id goes nowhere.
    bench.table.Dispatch(page, kStart);
    EXPECT_EQ(bench.answers[id].size(), 1u);
}

TEST(RequestTable, RequestsThatCannotLeaveAreAnsweredAtOnce) {
    struct Case {
        const char* what;
        bool refuse;
        std::wstring path;
        FxError expected;
    };
    const std::vector<Case> cases = {
        {"sender refuses", true, L"C:\\a", {kErrorConnectionAborted, L"Connection lost."}},
        {"path too long for the wire", false, L"C:\\" + std::wstring(70000, L'x'), InvalidPath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableBench bench;
        bench.host.refuseSending = c.refuse;
        const std::uint32_t id = bench.List(c.path);
        ASSERT_EQ(bench.answers[id].size(), 1u);
        EXPECT_EQ(ErrorOf(bench.answers[id][0]), c.expected);
        EXPECT_EQ(bench.answers[id][0].header.id, id);
        EXPECT_EQ(bench.table.Waiting(), 0u);
    }
}

TEST(RequestTable, DeadlinesFailOnlyOverdueRequestsAndPagesExtendThem) {
    TableBench bench;
    const std::uint32_t early = bench.List(L"C:\\a", kStart);
    const std::uint32_t paged = bench.List(L"C:\\b", kStart);
    const std::uint32_t late = bench.List(L"C:\\c", kStart + 10);
    EXPECT_EQ(bench.table.NextDeadline(), kStart + RequestTable::kDeadlineNanoseconds);

    const std::int64_t due = kStart + RequestTable::kDeadlineNanoseconds;
    bench.table.Dispatch(FakeFileHost::Entries(paged, Files(1, L"p"), true), due - 1);
    bench.table.Expire(due - 1);
    EXPECT_TRUE(bench.answers.empty());
    bench.table.Expire(due);
    ASSERT_EQ(bench.answers[early].size(), 1u);
    EXPECT_EQ(ErrorOf(bench.answers[early][0]).code, kErrorTimeout);
    EXPECT_EQ(bench.answers.count(paged), 0u);
    EXPECT_EQ(bench.answers.count(late), 0u);
    bench.table.Expire(due + 10);
    EXPECT_EQ(bench.answers.count(late), 1u);
    EXPECT_EQ(bench.answers.count(paged), 0u);
    // A reply after the deadline finds nothing waiting.
    bench.table.Dispatch(FakeFileHost::Entries(early, {}, false), due + 20);
    EXPECT_EQ(bench.answers[early].size(), 1u);
}

TEST(RequestTable, CancelledRequestsIgnoreTheirRepliesAndFailAllGoesInIdOrder) {
    TableBench bench;
    std::vector<std::uint32_t> order;
    for (int i = 0; i < 3; ++i) {
        bench.table.Request([](Record& record, std::uint32_t id) -> Built {
            BuildListRoots(record, id);
            return {};
        }, [&order](Response reply) {
            EXPECT_EQ(UnpackError(reply.payload), (FxError{kErrorConnectionAborted, L"Connection closed."}));
            order.push_back(reply.header.id);
        }, kStart);
    }
    bench.table.Cancel(2);
    bench.table.Dispatch(FakeFileHost::Ok(2), kStart);
    EXPECT_TRUE(order.empty());
    bench.table.FailAll(L"Connection closed.");
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(bench.table.Waiting(), 0u);
}

}  // namespace
}  // namespace vorlyn::fx
