// File-transfer throughput: whole files downloaded and uploaded through a real file client and file server whose
// records cross secure channels as a session's do, random and text-like, beside the bare channel carrying records
// of a chunk's size one way; and the same transfers through a relay that delays every byte by 10 ms each way,
// beside the ceiling of a window of 8 chunks of 64 KiB per round trip.

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/channel_link.h"
#include "filexfer/client_pipeline.h"
#include "filexfer/file_xfer_client.h"
#include "filexfer/file_xfer_host.h"
#include "filexfer/fx_chunks.h"
#include "filexfer/fx_disk_entries.h"
#include "filexfer/fx_header.h"
#include "filexfer/fx_wire_strings.h"
#include "foundation/logger.h"
#include "host/session/stream/record_reader.h"
#include "host/session/stream/stream_tags.h"
#include "net/secure_channel.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorlyn::ChannelRecvAll;
using vorlyn::ChannelSendAll;
using vorlyn::bench::ChannelLink;
using vorlyn::fx::FileXferClient;
using vorlyn::fx::FileXferHost;
using vorlyn::fx::FxHeader;
using vorlyn::fx::JobState;
using vorlyn::fx::JobView;
using vorlyn::fx::Side;

constexpr std::uint64_t kFileBytes = std::uint64_t{256} << 20;
// Through the relay a file of this size already takes seconds; the window's ceiling does not depend on it.
constexpr std::uint64_t kDelayedFileBytes = std::uint64_t{64} << 20;
constexpr auto kRelayDelay = 10ms;
// What the client keeps in flight per round trip, in bytes per second at the relay's round trip.
constexpr double kWindowCeiling = vorlyn::fx::ChunkPipeline::kWindow * double(vorlyn::fx::kMaxChunkBytes) /
                                  std::chrono::duration<double>(2 * kRelayDelay).count();
// A chunk's record as it crosses the channel when it does not compress: header, raw length, raw bytes.
constexpr std::size_t kChunkRecordBytes = vorlyn::fx::kFxHeaderBytes + 4 + vorlyn::fx::kMaxChunkBytes;

void SilenceLogger(const benchmark::State&) { vorlyn::common::Logger::Shutdown(); }

std::wstring Wide(const fs::path& path) { return vorlyn::fx::FromUtf8(std::string_view(path.string())); }

enum class Content { kRandom, kText };

// `size` bytes of the content's kind: noise that does not compress, or log-like lines of words and numbers that the
// chunks' compression shrinks to about a quarter.
void WriteContent(const fs::path& path, std::uint64_t size, Content content) {
    static constexpr std::array<std::string_view, 16> kWords{
        "request", "served", "client", "worker", "in", "ms", "the", "file", "INFO", "WARN", "queue", "of",
        "bytes", "session", "closed", "opened"};
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::ofstream out(path, std::ios::binary);
    std::string block;
    block.reserve((1 << 20) + 64);
    for (std::uint64_t written = 0; written < size;) {
        block.clear();
        while (block.size() < (1u << 20)) {
            if (content == Content::kRandom) {
                const std::uint64_t word = next();
                block.append(reinterpret_cast<const char*>(&word), sizeof word);
                continue;
            }
            const std::uint64_t bits = next();
            block += std::to_string(bits % 100000);
            for (int i = 0; i < 8; ++i) {
                block += ' ';
                block += kWords[(bits >> (20 + 4 * i)) & 15];
            }
            block += '\n';
        }
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
        out.write(block.data(), static_cast<std::streamsize>(take));
        written += take;
    }
}

// Reads session records off the channel as the session's receive loops do and hands each file record on, until
// the stream ends.
void PumpFileRecords(int fd, std::span<const vorlyn::stream::RecordKind> kinds,
                     const std::function<void(const FxHeader&, std::vector<std::uint8_t>)>& deliver) {
    vorlyn::stream::SocketRecordSource source(fd, ChannelRecvAll, vorlyn::ChannelDiscard);
    while (const auto tag = vorlyn::stream::ReadTag(source)) {
        const auto head = vorlyn::stream::ReadRecordHead(kinds, *tag, source);
        if (!head) return;
        auto payload = vorlyn::stream::ReadPayload(source, head->payloadLength);
        if (!payload) return;
        if (*tag != vorlyn::stream::kTagFileTransfer) continue;
        if (const auto header = vorlyn::fx::ParseFxHeader(head->Header())) deliver(*header, std::move(*payload));
    }
}

// A file client and the host's file server over `hostRoot` as C:, joined by a channel link.
class FileLink {
public:
    FileLink(const fs::path& hostRoot, const std::string& target, std::chrono::milliseconds delay)
        : channels_(delay), letters_(hostRoot.string()) {
        if (!channels_.ready()) return;
        const auto volumes = [hostRoot] {
            return std::vector<vorlyn::fx::disk::Volume>{{Wide(hostRoot), L"System", 1, 1, false}};
        };
        host_ = std::make_unique<FileXferHost>(
            [this](const std::vector<std::uint8_t>& record) { return Send(channels_.host(), record); }, [] {},
            "bench", FileXferHost::Disks{volumes, &letters_});
        client_ = std::make_shared<FileXferClient>(
            target, [this](const std::vector<std::uint8_t>& record) { return Send(channels_.viewer(), record); });
        viewerPump_ = std::thread([this] {
            PumpFileRecords(channels_.viewer(), vorlyn::stream::HostToViewerKinds(),
                            [this](const FxHeader& header, std::vector<std::uint8_t> payload) {
                                client_->OnMessage(header, std::move(payload));
                            });
        });
        hostPump_ = std::thread([this] {
            PumpFileRecords(channels_.host(), vorlyn::stream::ViewerToHostKinds(),
                            [this](const FxHeader& header, const std::vector<std::uint8_t>& payload) {
                                host_->Submit(header, payload);
                            });
        });
    }
    // The connection ends as a session's does: the client first, then the server, then the link.
    ~FileLink() {
        if (client_) client_->Stop();
        if (host_) host_->Stop();
        channels_.Shutdown();
        if (viewerPump_.joinable()) viewerPump_.join();
        if (hostPump_.joinable()) hostPump_.join();
    }
    FileLink(const FileLink&) = delete;
    FileLink& operator=(const FileLink&) = delete;

    bool ready() const { return client_ != nullptr; }
    FileXferClient& Client() { return *client_; }
    // Record bytes both ends have written so far.
    std::uint64_t WireBytes() const { return wireBytes_.load(); }

private:
    bool Send(int fd, const std::vector<std::uint8_t>& record) {
        wireBytes_ += record.size();
        return ChannelSendAll(fd, record.data(), record.size());
    }

    ChannelLink channels_;
    vorlyn::platform::files::DriveLetters letters_;
    std::atomic<std::uint64_t> wireBytes_{0};
    std::unique_ptr<FileXferHost> host_;
    std::shared_ptr<FileXferClient> client_;
    std::thread viewerPump_;
    std::thread hostPump_;
};

JobView Failed(std::wstring why) {
    JobView job;
    job.state = JobState::kFailed;
    job.status = std::move(why);
    return job;
}

// The only job once it has finished; a job whose bytes stop moving for 30 s counts as failed.
JobView WaitForJob(FileXferClient& client) {
    std::uint64_t lastBytes = 0;
    auto lastMove = std::chrono::steady_clock::now();
    for (;;) {
        const std::vector<JobView> jobs = client.Snapshot();
        if (jobs.size() != 1) return Failed(L"not the one job queued");
        if (vorlyn::fx::IsTerminal(jobs.front().state)) return jobs.front();
        const auto now = std::chrono::steady_clock::now();
        if (jobs.front().bytesDone != lastBytes) {
            lastBytes = jobs.front().bytesDone;
            lastMove = now;
        } else if (now - lastMove > 30s) {
            return Failed(L"stalled");
        }
        std::this_thread::sleep_for(1ms);
    }
}

// One file of range(0) ? text : random bytes copied down or up once per iteration, the copy removed in between.
void RunTransfer(benchmark::State& state, Side from, std::uint64_t size, std::chrono::milliseconds delay) {
    const Content content = state.range(0) != 0 ? Content::kText : Content::kRandom;
    vorlyn::test::TempDir dir;
    const fs::path hostRoot = dir.path() / "host";
    const fs::path local = dir.path() / "local";
    fs::create_directories(hostRoot / "in");
    fs::create_directories(local / "in");
    const bool upload = from == Side::kLocal;
    const fs::path source = (upload ? local : hostRoot) / "file.bin";
    const fs::path copy = (upload ? hostRoot : local) / "in" / "file.bin";
    WriteContent(source, size, content);
    const auto stat = vorlyn::fx::disk::Stat(Wide(source));
    if (!stat) {
        state.SkipWithError("the source file could not be made");
        return;
    }
    const vorlyn::fx::Source item{upload ? Wide(source) : L"C:\\file.bin", false, size, stat->mtime};
    const std::wstring destFolder = upload ? L"C:\\in" : Wide(local / "in");

    FileLink link(hostRoot, dir.path().filename().string(), delay);
    if (!link.ready()) {
        state.SkipWithError("the secure channel could not be set up");
        return;
    }
    std::uint64_t wireBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(copy);
        link.Client().ClearFinished();
        const std::uint64_t wireBefore = link.WireBytes();
        state.ResumeTiming();
        link.Client().Enqueue(from, {item}, destFolder, false);
        const JobView job = WaitForJob(link.Client());
        state.PauseTiming();
        wireBytes += link.WireBytes() - wireBefore;
        std::error_code error;
        if (job.state != JobState::kDone || fs::file_size(copy, error) != size) {
            state.SkipWithError(("the transfer failed: " + vorlyn::fx::ToUtf8(job.status)).c_str());
            break;
        }
        state.ResumeTiming();
    }
    const auto fileBytes = static_cast<double>(state.iterations()) * static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(fileBytes));
    state.counters["MB_per_s"] = benchmark::Counter(fileBytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["wire_per_file_byte"] = fileBytes > 0 ? static_cast<double>(wireBytes) / fileBytes : 0;
    if (delay > 0ms) state.counters["ceiling_MB_per_s"] = kWindowCeiling / 1e6;
}

void BM_FileDownload(benchmark::State& state) { RunTransfer(state, Side::kRemote, kFileBytes, 0ms); }
void BM_FileUpload(benchmark::State& state) { RunTransfer(state, Side::kLocal, kFileBytes, 0ms); }
void BM_FileDownloadDelayed(benchmark::State& state) {
    RunTransfer(state, Side::kRemote, kDelayedFileBytes, kRelayDelay);
}
void BM_FileUploadDelayed(benchmark::State& state) { RunTransfer(state, Side::kLocal, kDelayedFileBytes, kRelayDelay); }

// Baseline: the bare channel carrying records of an incompressible chunk's size one way, as many as a file's worth
// of chunks per iteration, read whole on the other end; counted by the chunks' file bytes.
void BM_ChunkRecordsOverChannel(benchmark::State& state) {
    constexpr std::size_t kRecords = kFileBytes / vorlyn::fx::kMaxChunkBytes;
    ChannelLink link(0ms);
    if (!link.ready()) {
        state.SkipWithError("handshake failed");
        return;
    }
    const std::vector<std::uint8_t> record(kChunkRecordBytes, 0x5a);
    std::vector<std::uint8_t> received(kChunkRecordBytes);
    for (auto _ : state) {
        bool read = true;
        std::thread receiver([&] {
            for (std::size_t i = 0; i < kRecords && read; ++i) {
                read = ChannelRecvAll(link.host(), received.data(), received.size());
            }
        });
        bool sent = true;
        for (std::size_t i = 0; i < kRecords && sent; ++i) {
            sent = ChannelSendAll(link.viewer(), record.data(), record.size());
        }
        if (!sent) link.Shutdown();
        receiver.join();
        if (!sent || !read) {
            state.SkipWithError("the channel failed");
            break;
        }
    }
    const auto fileBytes = static_cast<double>(state.iterations()) * static_cast<double>(kFileBytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(fileBytes));
    state.counters["MB_per_s"] = benchmark::Counter(fileBytes / 1e6, benchmark::Counter::kIsRate);
}

// The file benchmarks' argument: 0 random bytes, 1 text-like.
void Contents(benchmark::internal::Benchmark* bench) {
    bench->Setup(SilenceLogger)->ArgName("text")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ChunkRecordsOverChannel)
    ->Setup(SilenceLogger)
    ->Iterations(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDownload)->Apply(Contents)->Iterations(3);
BENCHMARK(BM_FileUpload)->Apply(Contents)->Iterations(3);
BENCHMARK(BM_FileDownloadDelayed)->Apply(Contents)->Iterations(1);
BENCHMARK(BM_FileUploadDelayed)->Apply(Contents)->Iterations(1);

}  // namespace
