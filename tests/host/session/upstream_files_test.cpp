// A hostile viewer speaking the session stream to the host's receiver: file requests that climb out of the volumes,
// name drives that do not exist, read a FIFO, write through a planted part-file link or carry an over-long path are
// answered with an error, the session goes on, and nothing on disk changes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_header.h"
#include "filexfer/fx_protocol.h"
#include "filexfer/fx_wire_strings.h"
#include "host/session/stream/record_kinds.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "net/secure_channel.h"
#include "tests/host/session/receiver_fixture.h"
#include "tests/support/file_tree.h"
#include "tests/support/temp_dir.h"

namespace vorlyn {
namespace {

namespace fs = std::filesystem;
using fx::FxOp;
using test::Bytes;

std::wstring Wide(const fs::path& path) { return fx::FromUtf8(std::string_view(path.string())); }

struct Reply {
    fx::FxHeader header;
    Bytes payload;
};

// The host's records as the viewer reads them through its channel.
class ViewerSource final : public stream::RecordSource {
public:
    explicit ViewerSource(SecureChannel& channel) : channel_(channel) {}
    bool Read(std::span<std::uint8_t> out) override { return out.empty() || channel_.RecvAll(out.data(), out.size()); }
    bool Skip(std::uint64_t count) override {
        std::vector<std::uint8_t> drained(count);
        return Read(drained);
    }

private:
    SecureChannel& channel_;
};

// The receiver of one connection whose file server offers two temporary volumes, C: and D:, beside a folder
// "outside" that no request may reach. The test is the viewer.
class HostileViewer {
public:
    HostileViewer() : letters_(C().string()) {
        fs::create_directories(C());
        fs::create_directories(D());
        fs::create_directories(Outside());
        std::ofstream(Outside() / "secret") << "untouched";
        run_.Setup().fileDisks = {[this] {
                                      return std::vector<fx::disk::Volume>{{Wide(C()), L"System", 0, 0, false},
                                                                           {Wide(D()), L"", 0, 0, true}};
                                  },
                                  &letters_};
    }

    fs::path Root() const { return dir_.path(); }
    fs::path C() const { return Root() / "c"; }
    fs::path D() const { return Root() / "d"; }
    fs::path Outside() const { return Root() / "outside"; }
    test::ReceiverRun& Run() { return run_; }

    // Sends one request and reads the reply to it, past the host's other records; nothing when the host sent no
    // reply in time or a reply to another request.
    std::optional<Reply> Ask(const fx::Record& request) {
        if (!run_.Send(request)) return std::nullopt;
        ViewerSource source(run_.Link().viewer());
        for (;;) {
            const std::optional<std::uint32_t> tag = stream::ReadTag(source);
            if (!tag) return std::nullopt;
            if (*tag == stream::kTagFileTransfer) break;
            if (!stream::SkipRecord(stream::HostToViewerKinds(), *tag, source)) return std::nullopt;
        }
        const auto head = stream::ReadRecordHead(stream::HostToViewerKinds(), stream::kTagFileTransfer, source);
        if (!head) return std::nullopt;
        const auto header = fx::ParseFxHeader(head->Header());
        const auto payload = stream::ReadPayload(source, head->payloadLength);
        if (!header || !payload || header->id != fx::ParseFxHeader(request)->id) return std::nullopt;
        return Reply{*header, *payload};
    }

    std::uint32_t NextId() { return ++id_; }

private:
    test::TempDir dir_;
    platform::files::DriveLetters letters_;
    test::ReceiverRun run_;
    std::uint32_t id_ = 0;
};

// A request built from its parts, so that paths no builder would send can be sent.
fx::Record RawRequest(FxOp op, std::uint32_t id, const std::string& payload, std::uint64_t a = 0, std::uint64_t b = 0) {
    const fx::FxHeader header{static_cast<std::uint16_t>(op), 0, id, static_cast<std::uint32_t>(payload.size()), a, b};
    const auto head = fx::EncodeFxHeader(header);
    fx::Record record(head.begin(), head.end());
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

fx::Record PathRequest(FxOp op, std::uint32_t id, const std::wstring& path) {
    fx::Record record;
    EXPECT_TRUE(fx::BuildPathRequest(record, op, id, path).has_value());
    return record;
}

fx::Record WriteRequest(std::uint32_t id, const fx::UploadPrefix& upload, std::string_view data) {
    fx::Record record;
    std::vector<std::uint8_t> frame;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    EXPECT_TRUE(fx::BuildWriteChunk(record, id, upload, 0, std::span(bytes, data.size()), frame).has_value());
    return record;
}

fx::Record CommitRequest(std::uint32_t id, const fx::UploadPrefix& upload, std::uint64_t total) {
    fx::Record record;
    EXPECT_TRUE(fx::BuildCommit(record, id, upload, total, 0, true).has_value());
    return record;
}

fx::Record QueryRequest(std::uint32_t id, const fx::UploadPrefix& upload) {
    fx::Record record;
    EXPECT_TRUE(fx::BuildQueryPartial(record, id, upload, 4).has_value());
    return record;
}

fx::Record RenameRequest(std::uint32_t id, const std::wstring& from, const std::wstring& to) {
    fx::Record record;
    EXPECT_TRUE(fx::BuildRename(record, id, from, to, true).has_value());
    return record;
}

TEST(UpstreamFiles, AHostileViewerGetsErrorsAndChangesNothingOnDisk) {
    HostileViewer viewer;
    std::ofstream(viewer.C() / "file") << "mine";
    ASSERT_EQ(::mkfifo((viewer.C() / "pipe").c_str(), 0600), 0);
    // The part file of an upload to C:\target, planted as a link to the outside file.
    const fx::UploadPrefix planted{0xABCD, L"C:\\target"};
    fs::create_symlink(viewer.Outside() / "secret", viewer.C() / "target.0000ABCD.vorlyn-part");
    // And one planted as a FIFO, which no open may wait on.
    const fx::UploadPrefix piped{0xABCD, L"D:\\piped"};
    ASSERT_EQ(::mkfifo((viewer.D() / "piped.0000ABCD.vorlyn-part").c_str(), 0600), 0);
    const std::string overLong = "C:\\" + std::string(65600, 'a');
    const std::string outside = viewer.Outside().string();

    struct Case {
        const char* name;
        fx::Record request;
        std::uint32_t code;
    };
    auto id = [&] { return viewer.NextId(); };
    const Case cases[] = {
        {"listing above a drive", PathRequest(FxOp::kListDir, id(), L"C:\\..\\outside"), 161},
        {"listing climbing from a folder", PathRequest(FxOp::kListDir, id(), L"C:\\x\\..\\..\\outside"), 161},
        {"listing of a climb without a drive", PathRequest(FxOp::kListDir, id(), L"..\\..\\outside"), 161},
        {"listing of a host path", RawRequest(FxOp::kListDir, id(), outside), 161},
        {"listing with forward slashes", PathRequest(FxOp::kListDir, id(), L"C:\\../outside"), 161},
        {"listing of a path with a NUL", RawRequest(FxOp::kListDir, id(), std::string("C:\\file\0x", 9)), 161},
        {"listing of a drive never mounted", PathRequest(FxOp::kListDir, id(), L"Q:\\"), 161},
        {"stat of a drive that is no letter", PathRequest(FxOp::kStat, id(), L"1:\\"), 161},
        {"read above a drive", PathRequest(FxOp::kReadChunk, id(), L"D:\\..\\outside\\secret"), 161},
        {"read of a FIFO", RawRequest(FxOp::kReadChunk, id(), "C:\\pipe", 0, 100), 5},
        {"listing of a FIFO", PathRequest(FxOp::kListDir, id(), L"C:\\pipe"), 3},
        {"upload into a FIFO part file", WriteRequest(id(), piped, "evil"), 5},
        {"query of a FIFO part file", QueryRequest(id(), piped), 5},
        {"commit of a FIFO part file", CommitRequest(id(), piped, 4), 5},
        {"delete above a drive", PathRequest(FxOp::kDelete, id(), L"C:\\..\\outside\\secret"), 161},
        {"make a folder above a drive", PathRequest(FxOp::kMakeDir, id(), L"D:\\..\\..\\evil"), 161},
        {"rename out of the volumes", RenameRequest(id(), L"C:\\file", L"C:\\..\\outside\\file"), 161},
        {"rename of an outside file in", RenameRequest(id(), L"C:\\..\\outside\\secret", L"C:\\stolen"), 161},
        {"upload above a drive", WriteRequest(id(), {1, L"C:\\..\\outside\\secret"}, "evil"), 161},
        {"commit above a drive", CommitRequest(id(), {1, L"D:\\..\\outside\\secret"}, 4), 161},
        {"upload through a planted part-file link", WriteRequest(id(), planted, "evil"), 1},
        {"commit of a planted part-file link", CommitRequest(id(), planted, 9), 1},
        {"query of a planted part-file link", QueryRequest(id(), planted), 1},
        {"listing of an over-long path", RawRequest(FxOp::kListDir, id(), overLong), 161},
        {"stat of an over-long path", RawRequest(FxOp::kStat, id(), overLong), 161},
    };

    const auto before = test::FileTree(viewer.Root());
    viewer.Run().Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Reply> reply = viewer.Ask(c.request);
        ASSERT_TRUE(reply.has_value()) << "the host answered in time";
        ASSERT_EQ(reply->header.op, static_cast<std::uint16_t>(FxOp::kError));
        const fx::FxError error = fx::UnpackError(reply->payload);
        EXPECT_EQ(error.code, c.code) << fx::ToUtf8(error.text);
    }
    // The session is still there and its file server still answers.
    EXPECT_TRUE(viewer.Run().State().running.load());
    const std::optional<Reply> listing = viewer.Ask(PathRequest(FxOp::kListDir, viewer.NextId(), L"C:\\"));
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->header.op, static_cast<std::uint16_t>(FxOp::kEntries));
    EXPECT_TRUE(viewer.Run().Finish());

    EXPECT_EQ(test::FileTree(viewer.Root()), before);
    EXPECT_EQ(test::ReadFile(viewer.Outside() / "secret"), "untouched");
}

}  // namespace
}  // namespace vorlyn
