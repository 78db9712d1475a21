// libFuzzer target: the host's file server answering a viewer's requests. The input is a run of requests, each a
// byte op, a byte of flags, u64 a, u64 b, u16 payload length and the payload; they are served against a small tree
// in a temporary folder shown as drives C: and D: (never the real volumes), with the trash inside it too. Every
// request gets exactly one final reply carrying its id, and a file outside the drives, which a planted part file
// links to, is never changed or removed. (On a real host C: is "/", so every link leads into a drive; the fixture
// plants no other link out of its drives.)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "filexfer/file_xfer_host.h"
#include "filexfer/fx_header.h"
#include "filexfer/fx_wire_strings.h"
#include "foundation/logger.h"
#include "platform/files/drive_letters.h"

namespace {

using namespace vorlyn;
namespace fs = std::filesystem;

constexpr std::size_t kMaxRequests = 8;
constexpr char kSecret[] = "outside the drives";

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

const fs::path& Root() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "vorlyn-fx-host-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return root;
}

void WriteText(const fs::path& path, const char* text) { std::ofstream(path, std::ios::binary) << text; }

// A small tree with what a hostile viewer aims at: a part file linked out of the drives, a link loop, a FIFO.
void LayOut() {
    std::error_code ignored;
    fs::create_directories(Root() / "c/docs/deep");
    fs::create_directories(Root() / "d");
    fs::create_directories(Root() / "home");
    fs::create_directories(Root() / "outside");
    WriteText(Root() / "outside/secret", kSecret);
    WriteText(Root() / "c/docs/a.txt", "hello world, hello world, hello world");
    WriteText(Root() / "c/docs/a.txt.00000001.vorlyn-part", "hello");
    fs::create_symlink(Root() / "outside/secret", Root() / "c/docs/b.txt.00000001.vorlyn-part", ignored);
    fs::create_symlink("..", Root() / "c/docs/deep/up", ignored);
    ::mkfifo((Root() / "c/pipe").c_str(), 0600);
}

struct Replies {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> finished;  // ids of final replies
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    common::Logger::GetCoreLogger()->set_level(spdlog::level::off);
    ::setenv("HOME", (Root() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (Root() / "home/.local/share").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LayOut();
    Replies replies;
    platform::files::DriveLetters letters((Root() / "c").string());
    const auto volumes = [] {
        return std::vector<fx::disk::Volume>{{fx::FromUtf8(std::string_view((Root() / "c").string())), L"C", 0, 0, false},
                                             {fx::FromUtf8(std::string_view((Root() / "d").string())), L"D", 0, 0, true}};
    };
    std::size_t submitted = 0;
    {
        fx::FileXferHost host(
            [&replies](const std::vector<std::uint8_t>& record) {
                const auto header = fx::ParseFxHeader(record);
                Require(header.has_value() && header->length == record.size() - fx::kFxHeaderBytes);
                std::lock_guard lock(replies.mutex);
                if ((header->flags & fx::kFlagMorePages) == 0 || header->op != 102) {
                    replies.finished.push_back(header->id);
                }
                replies.changed.notify_all();
                return true;
            },
            nullptr, "fuzz", fx::FileXferHost::Disks{volumes, &letters});
        std::span<const std::uint8_t> input(data, size);
        while (submitted < kMaxRequests && input.size() >= 20) {
            fx::FxHeader header;
            header.op = input[0];
            header.flags = input[1];
            std::memcpy(&header.a, input.data() + 2, 8);
            std::memcpy(&header.b, input.data() + 10, 8);
            const std::size_t length = std::min<std::size_t>(input[18] | (input[19] << 8), input.size() - 20);
            header.id = static_cast<std::uint32_t>(submitted + 1);
            header.length = static_cast<std::uint32_t>(length);
            host.Submit(header, input.subspan(20, length));
            input = input.subspan(20 + length);
            ++submitted;
        }
        std::unique_lock lock(replies.mutex);
        replies.changed.wait(lock, [&] { return replies.finished.size() >= submitted; });
        Require(replies.finished.size() == submitted);
        for (std::size_t i = 0; i < submitted; ++i) Require(replies.finished[i] == i + 1);
    }
    std::ifstream secret(Root() / "outside/secret", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(secret)), std::istreambuf_iterator<char>());
    Require(content == kSecret);
    std::size_t outside = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(Root() / "outside")) ++outside;
    Require(outside == 1);
    // Nothing stays behind when the fuzzer ends.
    std::error_code ignored;
    fs::remove_all(Root(), ignored);
    return 0;
}
