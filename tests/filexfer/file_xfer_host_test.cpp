#include "filexfer/file_xfer_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filexfer/fx_chunks.h"
#include "filexfer/fx_entry.h"
#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_protocol.h"
#include "filexfer/fx_times.h"
#include "filexfer/fx_wire_strings.h"
#include "tests/support/file_tree.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::fx {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::wstring WideFromUtf8(const std::string& text) { return FromUtf8(std::string_view(text)); }

struct Reply {
    FxHeader header;
    std::vector<std::uint8_t> payload;

    FxError Error() const { return UnpackError(payload); }
};

// A server over two temporary volumes, C: and D:, with an outside folder that no request may touch. Replies are
// collected as the server sends them; a gate can hold the worker inside its first send.
class FileXferHostTest : public ::testing::Test {
protected:
    FileXferHostTest()
        : letters_(C().string()),
          host_([this](const std::vector<std::uint8_t>& record) { return Collect(record); }, [this] { ++paced_; },
                "test", FileXferHost::Disks{[this] { return Volumes(); }, &letters_}) {}

    fs::path C() const { return root_.path() / "c"; }
    fs::path D() const { return root_.path() / "d"; }
    fs::path Outside() const { return root_.path() / "outside"; }

    void SetUp() override {
        fs::create_directories(C());
        fs::create_directories(D());
        fs::create_directories(Outside());
        WriteText(Outside() / "secret", "untouched");
    }

    std::vector<disk::Volume> Volumes() {
        std::lock_guard lock(mutex_);
        std::vector<disk::Volume> volumes{{WideFromUtf8(C().string()), L"System", 1000, 400, false}};
        if (d_mounted_) volumes.push_back({WideFromUtf8(D().string()), L"", 0, 0, true});
        return volumes;
    }

    bool Collect(const std::vector<std::uint8_t>& record) {
        std::unique_lock lock(mutex_);
        if (hold_first_) {
            hold_first_ = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        }
        const auto header = ParseFxHeader(record);
        replies_.push_back(Reply{*header, std::vector<std::uint8_t>(record.begin() + kFxHeaderBytes, record.end())});
        changed_.notify_all();
        return true;
    }

    void Submit(const Record& record) {
        host_.Submit(*ParseFxHeader(record), std::span(record).subspan(kFxHeaderBytes));
    }

    // Every reply to the request in `record`, up to the one that ends it.
    std::vector<Reply> Ask(const Record& record) {
        const std::uint32_t id = ParseFxHeader(record)->id;
        Submit(record);
        std::unique_lock lock(mutex_);
        std::vector<Reply> answer;
        std::size_t seen = 0;
        for (;;) {
            changed_.wait(lock, [&] { return replies_.size() > seen; });
            for (; seen < replies_.size(); ++seen) {
                if (replies_[seen].header.id != id) continue;
                answer.push_back(replies_[seen]);
                if ((replies_[seen].header.flags & kFlagMorePages) == 0) {
                    replies_.clear();
                    return answer;
                }
            }
        }
    }

    Reply AskOne(const Record& record) {
        auto replies = Ask(record);
        EXPECT_EQ(replies.size(), 1u);
        return replies.back();
    }

    Record Path(FxOp op, const std::wstring& path) {
        Record record;
        EXPECT_TRUE(BuildPathRequest(record, op, ++id_, path).has_value());
        return record;
    }

    Record Raw(FxOp op, std::string_view payload, std::uint64_t a = 0, std::uint64_t b = 0) {
        FxHeader header{static_cast<std::uint16_t>(op), 0, ++id_, static_cast<std::uint32_t>(payload.size()), a, b};
        const auto head = EncodeFxHeader(header);
        Record record(head.begin(), head.end());
        record.insert(record.end(), payload.begin(), payload.end());
        return record;
    }

    Record Write(const UploadPrefix& prefix, std::uint64_t offset, std::string_view data) {
        Record record;
        std::vector<std::uint8_t> frame;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        EXPECT_TRUE(BuildWriteChunk(record, ++id_, prefix, offset, std::span(bytes, data.size()), frame).has_value());
        return record;
    }

    Record Query(const UploadPrefix& prefix, std::uint64_t total) {
        Record record;
        EXPECT_TRUE(BuildQueryPartial(record, ++id_, prefix, total).has_value());
        return record;
    }

    Record Commit(const UploadPrefix& prefix, std::uint64_t total, std::uint64_t mtime, bool replace = false) {
        Record record;
        EXPECT_TRUE(BuildCommit(record, ++id_, prefix, total, mtime, replace).has_value());
        return record;
    }

    Record Abort(const UploadPrefix& prefix) {
        Record record;
        EXPECT_TRUE(BuildAbort(record, ++id_, prefix).has_value());
        return record;
    }

    Record Rename(const std::wstring& from, const std::wstring& to, bool replace = false) {
        Record record;
        EXPECT_TRUE(BuildRename(record, ++id_, from, to, replace).has_value());
        return record;
    }

    Record Read(const std::wstring& path, std::uint64_t offset, std::uint64_t wanted) {
        Record record;
        EXPECT_TRUE(BuildReadChunk(record, ++id_, path, offset, wanted).has_value());
        return record;
    }

    std::vector<FxEntry> Listing(const std::vector<Reply>& pages) {
        std::vector<std::uint8_t> joined;
        for (const Reply& page : pages) joined.insert(joined.end(), page.payload.begin(), page.payload.end());
        auto entries = UnpackEntries(joined);
        EXPECT_TRUE(entries.has_value());
        return entries.value_or(std::vector<FxEntry>{});
    }

    test::TempDir root_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reply> replies_;
    bool d_mounted_ = true;
    bool hold_first_ = false;
    bool held_ = false;
    std::atomic<int> paced_{0};
    std::uint32_t id_ = 0;
    platform::files::DriveLetters letters_;
    FileXferHost host_;
};

TEST_F(FileXferHostTest, RootsListTheVolumesAsDrives) {
    const auto roots = Listing(Ask([] { Record r; BuildListRoots(r, 1); return r; }()));
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0], (FxEntry{EntryKind::kDrive, 0, 1000, 0, 400, L"C:\\", L"System"}));
    EXPECT_EQ(roots[1].name, L"D:\\");
    EXPECT_EQ(roots[1].label, L"Volume");
}

TEST_F(FileXferHostTest, RequestsThatCannotBeServedAreRefused) {
    WriteText(C() / "file", "x");
    fs::create_directory(D() / "folder");
    const std::wstring longPath = L"C:\\" + std::wstring(21000, L'\u00e9');  // 42000 bytes, 21003 characters
    const std::wstring tooLong = L"C:\\" + std::wstring(22000, L'\u20ac');   // 66000 bytes
    struct Case {
        Record request;
        std::uint32_t code;
        std::wstring text;  // empty: any
    };
    const Case cases[] = {
        {Path(FxOp::kListDir, L"C:\\a\\..\\file"), 161, L"Invalid path."},
        {Path(FxOp::kListDir, L"C:\\a/b"), 161, L"Invalid path."},
        {Path(FxOp::kListDir, L"C:file"), 161, L"Invalid path."},
        {Path(FxOp::kListDir, L"C:\\a\\\\b"), 161, L"Invalid path."},
        {Path(FxOp::kStat, L"E:\\"), 161, L"Invalid path."},
        {Path(FxOp::kStat, L"B:\\"), 161, L"Invalid path."},
        {Raw(FxOp::kStat, ToUtf8(tooLong)), 161, L"Invalid path."},
        {Path(FxOp::kListDir, longPath), 161, L""},
        {Path(FxOp::kListDir, L"C:\\missing"), 2, L"Cannot open missing: No such file or directory"},
        {Path(FxOp::kListDir, L"C:\\file\\x"), 3, L""},
        {Path(FxOp::kMakeDir, L"C:\\file"), 183, L""},
        {Path(FxOp::kDelete, L"D:\\"), 5, L"A drive cannot be deleted."},
        {Path(FxOp::kDelete, L"c:\\"), 5, L"A drive cannot be deleted."},
        {Rename(L"D:\\", L"C:\\d"), 5, L"A drive cannot be moved or replaced."},
        {Rename(L"C:\\file", L"D:\\", true), 5, L"A drive cannot be moved or replaced."},
        {Rename(L"C:\\file", L"C:\\..\\x"), 161, L"Invalid path."},
        {Rename(L"D:\\folder", L"C:\\file"), 183, L""},
        {Raw(static_cast<FxOp>(99), ""), 1, L"Unsupported file request."},
        {Raw(FxOp::kOk, ""), 1, L"Unsupported file request."},
        {Raw(FxOp::kWriteChunk, "\x01"), 161, L"Invalid upload."},
        {Raw(FxOp::kAbort, ""), 161, L"Invalid upload."},
        {Write({1, L"D:\\"}, 0, "x"), 161, L"Invalid upload."},
        {Query({1, L"F:\\x"}, 0), 161, L"Invalid upload."},
    };
    const auto before = test::FileTree(root_.path());
    for (const Case& c : cases) {
        const Reply reply = AskOne(c.request);
        ASSERT_EQ(reply.header.op, static_cast<std::uint16_t>(FxOp::kError)) << ParseFxHeader(c.request)->op;
        EXPECT_EQ(reply.Error().code, c.code) << ToUtf8(reply.Error().text);
        if (!c.text.empty()) EXPECT_EQ(reply.Error().text, c.text);
    }
    EXPECT_EQ(test::FileTree(root_.path()), before);
}

TEST_F(FileXferHostTest, ListingsComeInPagesAndLeaveOutWhatCannotTravel) {
    const std::string stem(120, 'n');
    for (int i = 0; i < 1200; ++i) WriteText(D() / (stem + std::to_string(i)), "");
    WriteText(D() / "back\\slash", "");
    WriteText(D() / "bad\xFF", "");
    WriteText(D() / "x.0000ABCD.vorlyn-part", "");
    const auto pages = Ask(Path(FxOp::kListDir, L"D:\\"));
    ASSERT_GE(pages.size(), 3u);
    for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
        EXPECT_EQ(pages[i].header.flags, kFlagMorePages);
        EXPECT_GE(pages[i].payload.size(), kListingPageBytes);
    }
    EXPECT_EQ(pages.back().header.flags, 0);
    EXPECT_EQ(Listing(pages).size(), 1200u);

    const auto empty = Ask(Path(FxOp::kListDir, L"C:\\"));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].header.op, static_cast<std::uint16_t>(FxOp::kEntries));
    EXPECT_TRUE(empty[0].payload.empty());
}

TEST_F(FileXferHostTest, AFolderReachedAgainThroughALinkIsNotListed) {
    fs::create_directories(C() / "a/b");
    fs::create_symlink("..", C() / "a/b/up");
    fs::create_symlink("b", C() / "a/same");
    EXPECT_EQ(Listing(Ask(Path(FxOp::kListDir, L"C:\\a\\same"))).size(), 1u);  // a link, but no loop
    for (const wchar_t* looping : {L"C:\\a\\b\\up", L"C:\\a\\b\\up\\b", L"C:\\a\\b\\up\\same\\up"}) {
        const Reply reply = AskOne(Path(FxOp::kListDir, looping));
        ASSERT_EQ(reply.header.op, static_cast<std::uint16_t>(FxOp::kError)) << ToUtf8(looping);
        EXPECT_EQ(reply.Error().code, kErrorLinkLoop);
        EXPECT_EQ(reply.Error().text, L"Cannot open " + LeafName(looping) + L": the folder is inside itself through a link.");
    }
}

TEST_F(FileXferHostTest, StatAndChunksOfAFile) {
    std::string data(200000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
    WriteText(D() / "big", data);
    const Reply stat = AskOne(Path(FxOp::kStat, L"D:\\big"));
    const auto entries = Listing({stat});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, L"big");
    EXPECT_EQ(entries[0].size, data.size());

    struct Case {
        std::uint64_t offset, wanted;
        std::size_t expect;
    };
    for (const Case c : {Case{0, 1000, 1000}, Case{150000, 1u << 20, 50000}, Case{199990, 100, 10},
                         Case{300000, 100, 0}, Case{5, 0, 0}}) {
        const Reply reply = AskOne(Read(L"D:\\big", c.offset, c.wanted));
        ASSERT_EQ(reply.header.op, static_cast<std::uint16_t>(FxOp::kChunkData));
        EXPECT_EQ(reply.header.a, c.offset);
        const auto chunk = ReadChunkPayload(reply.payload);
        ASSERT_TRUE(chunk.has_value());
        std::vector<std::uint8_t> scratch;
        const auto raw = OpenChunk(*chunk, (reply.header.flags & kFlagCompressed) != 0, reply.header.b, scratch);
        ASSERT_TRUE(raw.has_value());
        ASSERT_EQ(raw->size(), c.expect) << c.offset;
        EXPECT_EQ(std::string(raw->begin(), raw->end()), data.substr(std::min<std::size_t>(c.offset, data.size()), c.expect));
    }
    // The pacing hook runs after each chunk's reply went out: the last one may still be on its way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (paced_.load() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(paced_.load(), 5);
}

TEST_F(FileXferHostTest, FifosDevicesAndLinksAreNotReadOrWrittenThrough) {
    ASSERT_EQ(::mkfifo((C() / "pipe").c_str(), 0600), 0);
    const Reply fifo = AskOne(Read(L"C:\\pipe", 0, 100));
    EXPECT_EQ(fifo.Error().code, 5u);
    EXPECT_TRUE(fifo.Error().text.starts_with(L"Cannot open pipe: "));

    // A part file planted as a link to a file outside the volumes.
    const UploadPrefix upload{0xABCD, L"C:\\target"};
    fs::create_symlink(Outside() / "secret", C() / "target.0000ABCD.vorlyn-part");
    const auto before = test::FileTree(root_.path());
    const Reply written = AskOne(Write(upload, 0, "evil"));
    ASSERT_EQ(written.header.op, static_cast<std::uint16_t>(FxOp::kError));
    EXPECT_TRUE(written.Error().text.starts_with(L"Cannot write target: "));
    EXPECT_EQ(AskOne(Commit(upload, 9, 0)).header.op, static_cast<std::uint16_t>(FxOp::kError));
    EXPECT_EQ(AskOne(Query(upload, 1)).header.op, static_cast<std::uint16_t>(FxOp::kError));
    EXPECT_EQ(test::FileTree(root_.path()), before);
    EXPECT_EQ(test::ReadFile(Outside() / "secret"), "untouched");
}

TEST_F(FileXferHostTest, AnUploadResumesAndLandsOnlyWhenComplete) {
    const UploadPrefix upload{0x12345678, L"D:\\report.txt"};
    const fs::path part = D() / "report.txt.12345678.vorlyn-part";
    const auto ok = [](const Reply& reply, std::uint64_t b) {
        EXPECT_EQ(reply.header.op, static_cast<std::uint16_t>(FxOp::kOk)) << ToUtf8(reply.Error().text);
        EXPECT_EQ(reply.header.b, b);
    };
    EXPECT_EQ(AskOne(Query(upload, 12)).header.a, 0u);
    ok(AskOne(Write(upload, 0, "hello ")), 6);
    const std::string compressible(4000, 'w');
    ok(AskOne(Write(upload, 6, compressible)), 4006);

    const Reply gap = AskOne(Write(upload, 5000, "x"));
    EXPECT_EQ(gap.Error().code, 161u);
    EXPECT_TRUE(gap.Error().text.starts_with(L"Cannot write report.txt: "));

    Record damaged = Write(upload, 4006, "abc");
    damaged.back() ^= 1;
    EXPECT_EQ(AskOne(damaged).Error(), (FxError{23, L"Upload chunk failed its integrity check."}));

    const Reply early = AskOne(Commit(upload, 4007, 0));
    EXPECT_EQ(early.Error(), (FxError{13, L"Upload incomplete - size does not match."}));
    EXPECT_EQ(AskOne(Query(upload, 4007)).header.a, 4006u);
    EXPECT_FALSE(fs::exists(D() / "report.txt"));

    ok(AskOne(Write(upload, 6, "world")), 11);  // a rewrite below the end cuts the part file there
    EXPECT_EQ(fs::file_size(part), 11u);
    const std::uint64_t mtime = UnixToFileTime(1600000000, 0);
    ok(AskOne(Commit(upload, 11, mtime)), 0);
    EXPECT_EQ(test::ReadFile(D() / "report.txt"), "hello world");
    EXPECT_FALSE(fs::exists(part));
    struct stat info{};
    ASSERT_EQ(::stat((D() / "report.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);

    // Onto an existing target only with Replace; an empty source needs no chunk.
    const UploadPrefix again{7, L"D:\\report.txt"};
    EXPECT_EQ(AskOne(Commit(again, 0, 0)).Error().code, 183u);
    ok(AskOne(Commit(again, 0, 0, true)), 0);
    EXPECT_EQ(fs::file_size(D() / "report.txt"), 0u);
}

TEST_F(FileXferHostTest, QueryDropsATooLongPartAndAbortRemovesIt) {
    const UploadPrefix upload{1, L"C:\\f"};
    const fs::path part = C() / "f.00000001.vorlyn-part";
    WriteText(part, "0123456789");
    EXPECT_EQ(AskOne(Query(upload, 20)).header.a, 10u);
    EXPECT_EQ(AskOne(Query(upload, 5)).header.a, 0u);
    EXPECT_FALSE(fs::exists(part));
    WriteText(part, "abc");
    EXPECT_EQ(AskOne(Abort(upload)).header.op, static_cast<std::uint16_t>(FxOp::kOk));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(AskOne(Abort(upload)).header.op, static_cast<std::uint16_t>(FxOp::kOk));  // already gone
    fs::create_directories(part / "inside");  // a part that cannot be removed is not reported gone
    EXPECT_EQ(AskOne(Abort(upload)).header.op, static_cast<std::uint16_t>(FxOp::kError));
}

TEST_F(FileXferHostTest, FoldersAreMadeMovedAndTrashed) {
    test::ScopedHome home;  // the trash of the temporary folders' file system
    const auto ok = [](const Reply& reply) {
        EXPECT_EQ(reply.header.op, static_cast<std::uint16_t>(FxOp::kOk)) << ToUtf8(reply.Error().text);
    };
    ok(AskOne(Path(FxOp::kMakeDir, L"C:\\new")));
    ok(AskOne(Path(FxOp::kMakeDir, L"C:\\new\\")));
    WriteText(C() / "new/file", "moved");
    ok(AskOne(Rename(L"C:\\new", L"D:\\renamed")));
    EXPECT_EQ(test::ReadFile(D() / "renamed/file"), "moved");
    ok(AskOne(Path(FxOp::kDelete, L"D:\\renamed")));
    EXPECT_FALSE(fs::exists(D() / "renamed"));
    EXPECT_EQ(test::FileTree(C()), std::vector<std::string>{});
}

// A viewer that leaves out its own checks still cannot have the host make a name with a control or direction
// character, by upload, new folder or rename; a plain name beside them is served, an item that already has such a
// name can still be moved away, and the log shows such names escaped.
TEST_F(FileXferHostTest, NamesWithControlOrDirectionCharactersAreNotMade) {
    WriteText(C() / "plain.txt", "p");
    const struct {
        std::wstring name;
        std::wstring shown;
    } cases[] = {
        {L"report\u202Efdp.exe", L"report<U+202E>fdp.exe"}, {L"a\u061Cb", L"a<U+061C>b"},
        {L"a\u200Eb", L"a<U+200E>b"},                       {L"a\u2069b", L"a<U+2069>b"},
        {L"del\u007F", L"del<U+007F>"},                     {L"nel\u0085", L"nel<U+0085>"},
    };
    test::LogCapture log;
    const auto before = test::FileTree(root_.path());
    for (const auto& c : cases) {
        const std::wstring target = L"D:\\" + c.name;
        const UploadPrefix upload{1, target};
        for (const Record& request : {Query(upload, 4), Write(upload, 0, "data"), Commit(upload, 0, 0),
                                      Path(FxOp::kMakeDir, target), Rename(L"C:\\plain.txt", target)}) {
            const Reply reply = AskOne(request);
            ASSERT_EQ(reply.header.op, static_cast<std::uint16_t>(FxOp::kError)) << ToUtf8(c.shown);
            EXPECT_EQ(reply.Error(), (FxError{123, L"Cannot create " + c.shown +
                                                       L": the name holds a control or direction character."}));
        }
    }
    EXPECT_EQ(test::FileTree(root_.path()), before);

    const auto ok = [](const Reply& reply) {
        EXPECT_EQ(reply.header.op, static_cast<std::uint16_t>(FxOp::kOk)) << ToUtf8(reply.Error().text);
    };
    const UploadPrefix hebrew{1, L"D:\\\u05E9\u05DC\u05D5\u05DD.txt"};
    ok(AskOne(Write(hebrew, 0, "data")));
    ok(AskOne(Commit(hebrew, 4, 0)));
    EXPECT_EQ(test::ReadFile(D() / "\u05E9\u05DC\u05D5\u05DD.txt"), "data");
    WriteText(C() / "old\u202Etxt.exe", "o");
    ok(AskOne(Rename(L"C:\\old\u202Etxt.exe", L"C:\\old.txt")));
    const std::string text = log.Text();
    EXPECT_NE(text.find("old<U+202E>txt.exe -> "), std::string::npos) << text;
    EXPECT_EQ(text.find("\u202E"), std::string::npos) << text;
}

TEST_F(FileXferHostTest, AVanishedVolumeKeepsItsLetterAndIsNotFound) {
    EXPECT_EQ(AskOne(Path(FxOp::kStat, L"D:\\")).header.op, static_cast<std::uint16_t>(FxOp::kEntries));
    {
        std::lock_guard lock(mutex_);
        d_mounted_ = false;
    }
    const auto roots = Listing(Ask([] { Record r; BuildListRoots(r, 500); return r; }()));
    EXPECT_EQ(roots.size(), 1u);
    EXPECT_EQ(AskOne(Path(FxOp::kStat, L"D:\\")).Error(), (FxError{3, L"The drive D: is no longer there."}));
    {
        std::lock_guard lock(mutex_);
        d_mounted_ = true;
    }
    EXPECT_EQ(AskOne(Path(FxOp::kStat, L"D:\\")).header.op, static_cast<std::uint16_t>(FxOp::kEntries));
}

TEST_F(FileXferHostTest, A97thWaitingRequestIsBusyAndStopDropsTheRest) {
    {
        std::lock_guard lock(mutex_);
        hold_first_ = true;
    }
    Submit(Path(FxOp::kStat, L"C:\\"));
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });  // the worker sits in its first reply
    }
    for (std::size_t i = 0; i < FileXferHost::kMaxWaiting; ++i) Submit(Path(FxOp::kStat, L"C:\\"));
    const Record extra = Path(FxOp::kStat, L"C:\\");
    Submit(extra);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !replies_.empty(); });
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].header.id, ParseFxHeader(extra)->id);
    EXPECT_EQ(replies_[0].Error(), (FxError{5, L"The remote PC is busy - too many file requests at once."}));
    replies_.clear();
    held_ = false;
    changed_.notify_all();
    lock.unlock();
    host_.Stop();
    Submit(Path(FxOp::kStat, L"C:\\"));
    lock.lock();
    // The held reply went out; of the 96 waiting, only those the worker took before Stop were answered.
    EXPECT_LE(replies_.size(), 1u + FileXferHost::kMaxWaiting);
    for (const Reply& reply : replies_) EXPECT_LE(reply.header.id, ParseFxHeader(extra)->id);
}

}  // namespace
}  // namespace vorlyn::fx
