#include "tools/lan_peer/transfer_follow.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "filexfer/panel/panel_model.h"
#include "filexfer/file_xfer_client.h"
#include "filexfer/fx_disk_failure.h"
#include "filexfer/fx_times.h"
#include "filexfer/fx_wire_strings.h"
#include "tools/lan_peer/peer_process.h"
#include "viewer/viewer_sessions.h"

namespace vorlyn::lanpeer {

namespace {

using Steady = std::chrono::steady_clock;

// The file client of the newest session that has one attached. The session stores its client before attaching it
// to the panel, which takes the panel's lock, so once Available says so the pointer is safe to read here.
std::shared_ptr<fx::FileXferClient> NewestClient() {
    const auto sessions = ViewerSessionsSnapshot();
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        if (files::Available((*it)->id)) return (*it)->fileClient;
    }
    return nullptr;
}

std::optional<fx::Source> LocalSource(const std::wstring& path, std::string& error) {
    struct stat info {};
    if (::lstat(fx::disk::Native(path).c_str(), &info) != 0) {
        error = std::string("cannot read the source: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
        error = "the source is neither a file nor a folder";
        return std::nullopt;
    }
    const bool folder = S_ISDIR(info.st_mode);
    return fx::Source{path, folder, folder ? 0 : static_cast<std::uint64_t>(info.st_size),
                      fx::UnixToFileTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)};
}

// What the main loop's passes share with the replies posted to the main thread.
struct Follow {
    explicit Follow(const TransferRequest& request) : request(request) {}

    const TransferRequest& request;
    std::shared_ptr<fx::FileXferClient> client;
    std::shared_ptr<fx::TransferQueue> queue;  // held, so that every later client of the target takes it over
    std::optional<fx::Source> source;
    bool asking = false;
    std::string error;
    std::uint64_t job = 0;
    std::optional<fx::JobView> last;
    std::uint64_t reportedBytes = 0;
    Steady::time_point nextReport{};

    // One pass of the main loop; true once the job ended or cannot start.
    bool Step(const std::shared_ptr<Follow>& self) {
        if (auto fresh = NewestClient(); fresh && fresh != client) {
            client = std::move(fresh);
            if (!queue) queue = fx::TransferQueue::ForTarget(client->Name());
            Report("transfer client " + client->Name());
            // A job an address's earlier connection left waits for the user; one of a device ID goes on by itself.
            if (job != 0) client->Resume(job);
        }
        if (!error.empty()) return true;
        if (!client) return false;
        if (job == 0) return Start(self);
        return Watch();
    }

    bool Start(const std::shared_ptr<Follow>& self) {
        if (!source && !request.download) {
            source = LocalSource(request.source, error);
            if (!source) return true;
        }
        if (!source) {
            if (!asking) {
                asking = true;
                client->Stat(request.source, [self, asked = client](bool found, fx::FxEntry entry) {
                    self->asking = false;
                    if (found) {
                        self->source = fx::Source{self->request.source, entry.kind == fx::EntryKind::kFolder,
                                                  entry.size, entry.mtime};
                    } else if (!asked->Stopped()) {
                        self->error = "the source was not found on the remote PC";
                    }
                });
            }
            return false;
        }
        {
            vorlyn::MutexLock lock(queue->mutex);
            queue->standingAnswer = fx::Conflict::kReplaceAll;
        }
        const fx::Side from = request.download ? fx::Side::kRemote : fx::Side::kLocal;
        job = client->Enqueue(from, {*source}, request.destination, false).front();
        Report(std::string("transfer queued ") + (source->isFolder ? "folder " : "file ") + fx::ToUtf8(source->path));
        return false;
    }

    bool Watch() {
        for (const fx::JobView& view : queue->Snapshot()) {
            if (view.id == job) last = view;
        }
        if (!last) return false;
        const auto now = Steady::now();
        if (last->bytesTotal > 0 && last->bytesDone != reportedBytes && now >= nextReport) {
            reportedBytes = last->bytesDone;
            nextReport = now + kProgressInterval;
            Report("transfer progress " + std::to_string(last->bytesDone) + " " + std::to_string(last->bytesTotal));
        }
        return fx::IsTerminal(last->state);
    }
};

}  // namespace

int RunTransfer(const TransferRequest& request, std::chrono::milliseconds limit) {
    const auto follow = std::make_shared<Follow>(request);
    const bool ended = RunMainLoop(limit, [&follow] { return follow->Step(follow); });
    if (!follow->error.empty()) {
        Report("transfer failed " + follow->error);
        return kExitTransferFailed;
    }
    if (!ended || !follow->last) {
        Report("transfer failed stopped before the transfer ended");
        return kExitTransferFailed;
    }
    const fx::JobView& view = *follow->last;
    if (view.state != fx::JobState::kDone) {
        Report("transfer failed " + fx::ToUtf8(view.status));
        return kExitTransferFailed;
    }
    Report("transfer done " + std::to_string(view.bytesDone) + " files " + std::to_string(view.filesDone) +
           " skipped " + std::to_string(view.skipped));
    return kExitOk;
}

}  // namespace vorlyn::lanpeer
