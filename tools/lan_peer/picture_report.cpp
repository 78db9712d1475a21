/*
 * Presents a session's pictures without a window and keeps the newest one in a file. A presenter
 * thread drives the renderer, whose delivery callback copies pixels and tile mask into a shared
 * LatestPicture. The main loop polls that object's count for progress reports and encodes its
 * content for the file. Its mutex is what lets the two sides meet.
 */
#include "tools/lan_peer/picture_report.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/byte_writer.h"
#include "platform/atomic_file.h"
#include "tools/lan_peer/peer_process.h"
#include "viewer/dual_plane_renderer.h"
#include "viewer/viewer_session.h"

namespace vorlyn::lanpeer {

namespace {

constexpr auto kDisplayInterval = std::chrono::milliseconds(16);

// The newest presented picture, handed from the presenter thread to the main thread.
struct LatestPicture {
    // Guards all the fields below, so that pixels, mask, size and count belong to the same
    // picture.
    std::mutex mutex;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> mask;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t count = 0;  // pictures presented so far

    // Copies the pixels, so the source buffer need not outlive the call. An unread older picture
    // is overwritten but still counted.
    bool Take(const std::uint32_t* source, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> tiles) {
        std::lock_guard lock(mutex);
        pixels.assign(source, source + std::size_t{w} * h);
        mask = std::move(tiles);
        width = w;
        height = h;
        ++count;
        return true;
    }
    std::uint64_t Count() {
        std::lock_guard lock(mutex);
        return count;
    }
    // The file's bytes and the number of the picture they hold.
    std::pair<std::vector<std::uint8_t>, std::uint64_t> Encode() {
        std::lock_guard lock(mutex);
        // The cast below exposes the words as bytes in memory order, which is B, G, R, A only on a
        // little-endian machine.
        static_assert(std::endian::native == std::endian::little, "packed BGRA words are B, G, R, A in memory");
        const std::span bgra(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 4);
        return {EncodePictureReport(width, height, bgra, mask), count};
    }
};

// Presents as the canvas's display link does, and marks each shown picture presented.
void Present(ClientD3D11Renderer& renderer, const std::atomic<bool>& stop) {
    // The flag is tested once per interval, so a join waits for the current present and a sleep of
    // about 16 ms.
    while (!stop.load()) {
        if (renderer.PresentLatestFrame()) renderer.MarkPicturePresented(renderer.Picture().id);
        std::this_thread::sleep_for(kDisplayInterval);
    }
}

}  // namespace

std::vector<std::uint8_t> EncodePictureReport(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> bgra, std::span<const std::uint8_t> tiles) {
    std::vector<std::uint8_t> bytes;
    // The 12 bytes are the three u32 fields: width, height and tile count.
    bytes.reserve(12 + bgra.size() + tiles.size());
    ByteWriter writer(bytes);
    writer.U32(width).U32(height).Bytes(bgra).U32(static_cast<std::uint32_t>(tiles.size())).Bytes(tiles);
    return bytes;
}

bool IsPictureReportPath(std::string_view text) {
    return !text.empty() && text.front() == '/' && text.size() <= kMaxPictureReportPath &&
           text.find('\0') == std::string_view::npos;
}

void RunPictureReport(const std::shared_ptr<ViewerSession>& session, const std::string& path,
                      std::chrono::milliseconds limit, const std::function<void()>& alongside) {
    ClientD3D11Renderer& renderer = *session->renderer;
    // Process-wide: the renderer keeps the callback for as long as the session lives.
    static auto* const latest = new LatestPicture;
    renderer.SetFrameDeliveryCallback(
        [&renderer](const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::uint64_t,
                    render::RowSpan) {
            // The mask is fetched within the delivery and stored with the pixels under one lock,
            // so the file doesn't pair one picture with a later one's tiles.
            return latest->Take(pixels, width, height, renderer.PresentedMask());
        });
    std::atomic<bool> stop{false};
    std::thread presenter(Present, std::ref(renderer), std::cref(stop));

    std::uint64_t reported = 0;
    std::uint64_t written = 0;
    auto lastWrite = std::chrono::steady_clock::time_point{};
    const auto write = [&] {
        auto [bytes, number] = latest->Encode();
        // Also covers the start: with nothing presented both numbers are 0, and no empty file is
        // written.
        if (number == written) return;
        if (!platform::WriteFileAtomically(path, std::span<const std::uint8_t>(bytes), 0600)) {
            Report("error picture not written");
            return;
        }
        // Set only after a successful write. A failure leaves both values as they were, so the
        // next turn tries again without waiting for the interval.
        written = number;
        lastWrite = std::chrono::steady_clock::now();
        Report("picture written " + std::to_string(number));
    };
    RunMainLoop(limit, [&] {
        const std::uint64_t count = latest->Count();
        // Catches up when several pictures arrived in one turn: with 5 reported and a count of 17
        // it reports 10 and 15, and the last two wait.
        for (; reported + kPicturesPerReport <= count; reported += kPicturesPerReport) {
            Report("pictures " + std::to_string(reported + kPicturesPerReport));
        }
        if (std::chrono::steady_clock::now() - lastWrite >= kPictureWriteInterval) write();
        if (alongside) alongside();
        // Never ends the loop itself; only the limit or a stop signal does.
        return false;
    });
    stop.store(true);
    // The thread refers to the local stop flag, so it must finish before this function returns.
    // Joining first also lets the final write catch the last picture presented.
    presenter.join();
    write();
}

}  // namespace vorlyn::lanpeer
