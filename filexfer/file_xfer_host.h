#pragma once

// The host's file server of one viewer connection. Requests queue for one worker thread, which answers each
// against this computer's volumes (each a drive letter, C: the root file system). Deleting moves to the trash;
// uploads grow in part files beside their targets that take the target's name only when complete.

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "filexfer/fx_disk_volumes.h"
#include "filexfer/fx_errors.h"
#include "filexfer/fx_header.h"
#include "filexfer/fx_host_paths.h"
#include "filexfer/fx_protocol.h"
#include "platform/files/drive_letters.h"
#include "platform/mutex.h"

namespace vorlyn::fx {

class FileXferHost {
public:
    // Writes one whole "FXFR" record on the connection; false when it could not. Called from the worker and from
    // the connection's receive thread.
    using Send = std::function<bool(const std::vector<std::uint8_t>& record)>;
    // Called between the chunks of a transfer so that the screen stream keeps its share of the link.
    using Pace = std::function<void()>;

    // Where the server finds the volumes and their letters: the process's own, or temporary folders in tests.
    struct Disks {
        std::function<std::vector<disk::Volume>()> volumes;  // the root volume first
        platform::files::DriveLetters* letters = nullptr;
    };
    // This process's mount table and its drive letters.
    static Disks ProcessDisks();

    static constexpr std::size_t kMaxWaiting = 96;
    // The most a whole listing may take on the wire.
    static constexpr std::size_t kMaxListingBytes = 64u << 20;

    FileXferHost(Send send, Pace pace, std::string label, Disks disks);
    ~FileXferHost();
    FileXferHost(const FileXferHost&) = delete;
    FileXferHost& operator=(const FileXferHost&) = delete;

    // Queues one request; with kMaxWaiting already waiting it is refused at once as busy. After Stop, requests
    // are dropped without a reply.
    void Submit(const FxHeader& header, std::span<const std::uint8_t> payload);
    // Answers the request with code 5 and `message`.
    void Refuse(const FxHeader& header, std::string_view message);
    // Drops the waiting requests and ends the worker; for good.
    void Stop();

private:
    struct Request {
        FxHeader header;
        std::vector<std::uint8_t> payload;
    };
    // A wire path the server found a volume for.
    struct Resolved {
        std::wstring wire;
        std::wstring posix;
        bool driveRoot = false;
    };

    void Run();
    void Handle(const Request& request);

    void OnListRoots(std::uint32_t id);
    void OnListDir(std::uint32_t id, const Resolved& folder);
    void OnStat(std::uint32_t id, const Resolved& item);
    void OnReadChunk(const FxHeader& header, const Resolved& file);
    void OnWriteChunk(const FxRequest& request);
    void OnQueryPartial(const FxRequest& request);
    void OnCommit(const FxRequest& request);
    void OnAbort(const FxRequest& request);
    void OnMakeDir(std::uint32_t id, const Resolved& folder);
    void OnRename(const FxRequest& request);
    void OnDelete(std::uint32_t id, const Resolved& item);

    std::expected<Resolved, FxError> Resolve(std::wstring_view wirePath);
    // The target of an upload, never a drive root nor a name the server will not make.
    std::expected<Resolved, FxError> ResolveUpload(const UploadPrefix& prefix);
    void RefreshMounts();
    std::vector<MountedDrive> MountedDrives() const;
    // A folder reached again through a link further down its own path.
    bool LoopsBack(const Resolved& folder) const;

    int ReadFdFor(const std::wstring& posix);
    int WriteFdFor(const std::wstring& part);
    void CloseRead();
    void CloseWrite();
    void CloseWriteIf(const std::wstring& part);

    bool SendRecord();
    void SendOk(std::uint32_t id, std::uint64_t value = 0);
    void SendError(std::uint32_t id, const FxError& error);

    const Send send_;
    const Pace pace_;
    const std::string label_;
    const Disks disks_;

    Mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> waiting_ VORLYN_GUARDED_BY(mutex_);
    bool stopping_ VORLYN_GUARDED_BY(mutex_) = false;

    // The worker's own.
    std::vector<disk::Volume> volumes_;
    int readFd_ = -1;
    std::wstring readPath_;
    int writeFd_ = -1;
    std::wstring writePart_;
    Record record_;
    std::vector<std::uint8_t> page_;
    std::vector<std::uint8_t> chunk_;
    std::vector<std::uint8_t> frame_;

    std::thread worker_;
};

}  // namespace vorlyn::fx
