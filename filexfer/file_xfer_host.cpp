/*
 * Serves one connection's file requests from a single worker thread, so that work on folders and
 * open files needs no locking of its own. Submit queues a request under the mutex, Run takes them
 * in arrival order, and Handle decodes each one, turns its wire path into a POSIX path through the
 * drive letters and passes it to the matching On... method. Those methods do the disk work and
 * answer through record_ and page_, buffers that belong to the worker and are refilled for each
 * reply. The only reply sent from another thread is a refusal, which builds a record of its own.
 * Stop ends the worker for good.
 */
#include "filexfer/file_xfer_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "filexfer/fx_disk_entries.h"
#include "filexfer/fx_disk_ops.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_wire_strings.h"
#include "foundation/logger.h"

namespace vorlyn::fx {

namespace {

constexpr std::string_view kBusy = "The remote PC is busy - too many file requests at once.";

// The room an entry takes in a listing: 30 fixed bytes plus both strings, counted in UTF-8 bytes
// and not in wide characters. An entry named "a.txt" without a label counts 35.
std::size_t PackedBytes(const FxEntry& entry) {
    return 1 + 1 + 8 + 8 + 8 + 2 + ToUtf8(entry.name).size() + 2 + ToUtf8(entry.label).size();
}

FxError DriveCannotBeMoved() { return {kErrorAccessDenied, L"A drive cannot be moved or replaced."}; }

}  // namespace

// The volumes come as a function, not a list, so that every refresh reads them anew. The letters
// are borrowed and must outlive the server.
FileXferHost::Disks FileXferHost::ProcessDisks() {
    return {[] { return disk::Volumes(); }, &platform::files::ProcessDriveLetters()};
}

FileXferHost::FileXferHost(Send send, Pace pace, std::string label, Disks disks)
    : send_(std::move(send)), pace_(std::move(pace)), label_(std::move(label)), disks_(std::move(disks)) {
    // Started only once the callbacks and disks are in place, because the worker may use them at
    // once.
    worker_ = std::thread([this] { Run(); });
}

FileXferHost::~FileXferHost() { Stop(); }

// Runs on the caller's thread. The payload is copied because the span is only borrowed, while the
// request may wait long after this returns.
void FileXferHost::Submit(const FxHeader& header, std::span<const std::uint8_t> payload) {
    {
        MutexLock lock(mutex_);
        if (stopping_) return;
        // The request being handled has already left the queue and does not count: with 96
        // waiting, the next one is refused.
        if (waiting_.size() < kMaxWaiting) {
            waiting_.push_back(Request{header, std::vector<std::uint8_t>(payload.begin(), payload.end())});
            wake_.notify_one();
            return;
        }
    }
    // Sent after the lock is released, so that a slow connection does not keep the worker from its
    // queue.
    Refuse(header, kBusy);
}

// Must not touch record_, which the worker may be filling at this moment.
void FileXferHost::Refuse(const FxHeader& header, std::string_view message) {
    send_(ErrorReply(header.id, kErrorAccessDenied, message));
}

// A request already being handled runs to its end before the join returns. Calling this again is
// harmless, and a call from the worker itself skips the join, since a thread cannot join itself.
void FileXferHost::Stop() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        waiting_.clear();
        wake_.notify_all();
    }
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void FileXferHost::Run() {
    for (;;) {
        Request request;
        {
            MutexLock lock(mutex_);
            wake_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return stopping_ || !waiting_.empty(); });
            // Stopping wins over requests still in the queue.
            if (stopping_) break;
            request = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Handled without the lock, so that Submit can go on queueing during long disk work.
        Handle(request);
    }
    // Closed here because the open files belong to the worker.
    CloseRead();
    CloseWrite();
}

void FileXferHost::Handle(const Request& request) {
    const std::uint32_t id = request.header.id;
    auto decoded = DecodeRequest(request.header, request.payload);
    if (!decoded) {
        SendError(id, decoded.error());
        return;
    }
    const FxRequest& fx = *decoded;
    // The operations in this first switch need no path or find their own; the rest share the
    // single lookup below.
    switch (static_cast<FxOp>(request.header.op)) {
        case FxOp::kListRoots:
            return OnListRoots(id);
        case FxOp::kWriteChunk:
            return OnWriteChunk(fx);
        case FxOp::kQueryPartial:
            return OnQueryPartial(fx);
        case FxOp::kCommit:
            return OnCommit(fx);
        case FxOp::kAbort:
            return OnAbort(fx);
        case FxOp::kRename:
            return OnRename(fx);
        default:
            break;
    }
    const auto resolved = Resolve(fx.path);
    if (!resolved) {
        SendError(id, resolved.error());
        return;
    }
    switch (static_cast<FxOp>(request.header.op)) {
        case FxOp::kListDir:
            return OnListDir(id, *resolved);
        case FxOp::kReadChunk:
            return OnReadChunk(request.header, *resolved);
        case FxOp::kMakeDir:
            return OnMakeDir(id, *resolved);
        case FxOp::kDelete:
            return OnDelete(id, *resolved);
        case FxOp::kStat:
            return OnStat(id, *resolved);
        default:
            return SendError(id, UnsupportedRequest());
    }
}

// Keeps volumes_ in step with the letters: the letters learn only the mount paths, while
// OnListRoots takes labels and sizes from volumes_.
void FileXferHost::RefreshMounts() {
    volumes_ = disks_.volumes();
    std::vector<platform::files::Volume> mounted;
    mounted.reserve(volumes_.size());
    for (const disk::Volume& volume : volumes_) {
        platform::files::Volume native;
        native.path = disk::Native(volume.path);
        mounted.push_back(std::move(native));
    }
    disks_.letters->Update(mounted);
}

std::vector<MountedDrive> FileXferHost::MountedDrives() const {
    std::vector<MountedDrive> drives;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const auto drive = disks_.letters->Lookup(letter);
        if (drive.state != platform::files::DriveLetters::State::Mounted) continue;
        drives.push_back(MountedDrive{static_cast<wchar_t>(letter), FromUtf8(std::string_view(drive.mount_point))});
    }
    return drives;
}

// Looks the letter up first and refreshes the mounts only when it is not mounted, so the usual
// request costs no new reading of the volumes. A letter never known is an invalid path; one whose
// volume went away gets its own message.
std::expected<FileXferHost::Resolved, FxError> FileXferHost::Resolve(std::wstring_view wirePath) {
    if (!IsServablePath(wirePath)) return std::unexpected(InvalidPath());
    using State = platform::files::DriveLetters::State;
    const char letter = static_cast<char>(wirePath[0]);
    auto drive = disks_.letters->Lookup(letter);
    if (drive.state != State::Mounted) {
        // A volume mounted since the last look.
        RefreshMounts();
        drive = disks_.letters->Lookup(letter);
    }
    if (drive.state == State::Unknown) return std::unexpected(InvalidPath());
    if (drive.state == State::Vanished) {
        return std::unexpected(FxError{kErrorPathNotFound, L"The drive " + std::wstring(wirePath.substr(0, 2)) +
                                                               L" is no longer there."});
    }
    const std::wstring mount = FromUtf8(std::string_view(drive.mount_point));
    // Skips the letter, colon and backslash, so IsServablePath must have ensured those three
    // characters. "D:\docs" leaves "docs"; "D:\" and "D:\\" leave nothing and count as the drive
    // root.
    std::wstring_view rest = wirePath.substr(3);
    while (rest.ends_with(L'\\')) rest.remove_suffix(1);
    return Resolved{std::wstring(wirePath), ToPosix(wirePath, mount), rest.empty()};
}

// Walks the path from "/" and notes the identity of each folder reached; meeting one twice means a
// link led back. With /a/link pointing to /a, the path /a/link visits the root, a and a again, so
// it loops. A folder that cannot be opened ends the walk with false, leaving the error to the
// listing itself.
bool FileXferHost::LoopsBack(const Resolved& folder) const {
    const std::string posix = disk::Native(folder.posix);
    std::vector<std::pair<dev_t, ino_t>> chain;
    // Each folder of the path opened from the one before it, links followed, as a listing reaches it.
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    bool loops = false;
    while (fd >= 0 && !loops) {
        struct stat info{};
        if (::fstat(fd, &info) != 0) break;
        // Device and inode together, since inode numbers repeat between file systems.
        const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
        loops = std::find(chain.begin(), chain.end(), identity) != chain.end();
        chain.push_back(identity);
        while (start < posix.size() && posix[start] == '/') ++start;
        // Checked after the identity, so that the last folder of the path is compared too.
        if (start >= posix.size()) break;
        const std::size_t end = std::min(posix.find('/', start), posix.size());
        const std::string name = posix.substr(start, end - start);
        start = end;
        const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) ::close(fd);
    return loops;
}

void FileXferHost::OnListRoots(std::uint32_t id) {
    // Comes first, so that newly mounted volumes have letters before the drives are collected.
    RefreshMounts();
    const std::vector<MountedDrive> drives = MountedDrives();
    page_.clear();
    for (FxEntry& entry : disk::KnownFolders()) {
        entry.name = ToVirtual(entry.name, drives);
        // A known folder without a path on any drive is left out.
        if (!entry.name.empty()) (void)PackEntry(page_, entry);
    }
    for (const MountedDrive& drive : drives) {
        FxEntry entry;
        entry.kind = EntryKind::kDrive;
        entry.name = {drive.letter, L':', L'\\'};
        for (const disk::Volume& volume : volumes_) {
            if (volume.path != drive.path) continue;
            entry.label = volume.label;
            entry.size = volume.totalBytes;
            entry.freeBytes = volume.availableBytes;
        }
        if (entry.label.empty()) entry.label = L"Volume";
        (void)PackEntry(page_, entry);
    }
    BuildEntries(record_, id, page_, false);
    SendRecord();
}

void FileXferHost::OnListDir(std::uint32_t id, const Resolved& folder) {
    if (LoopsBack(folder)) {
        return SendError(id, {kErrorLinkLoop,
                              L"Cannot open " + LeafName(folder.posix) + L": the folder is inside itself through a link."});
    }
    auto listed = disk::List(folder.posix);
    if (!listed) return SendError(id, listed.error());
    // Measured before the first page goes out, so that an oversized folder gets one error instead
    // of a listing broken off midway.
    std::size_t total = 0;
    for (const FxEntry& entry : *listed) total += PackedBytes(entry);
    if (total > kMaxListingBytes) {
        return SendError(id, {kErrorInvalidFunction, L"Cannot list " + LeafName(folder.posix) +
                                                         L": the folder holds too many items to show."});
    }
    page_.clear();
    for (const FxEntry& entry : *listed) {
        if (entry.name.find(L'\\') != std::wstring::npos) continue;  // cannot be named in a wire path
        (void)PackEntry(page_, entry);
        if (page_.size() >= kListingPageBytes) {
            // True announces further pages. A page goes out once it reaches the limit, so it may
            // exceed it by part of its last entry.
            BuildEntries(record_, id, page_, true);
            if (!SendRecord()) return;
            page_.clear();
        }
    }
    // Sent even when empty, for an empty folder or one whose last entry just filled a page: only
    // this record tells the viewer that the listing is complete.
    BuildEntries(record_, id, page_, false);
    SendRecord();
}

// Answers in the form of a listing with a single entry.
void FileXferHost::OnStat(std::uint32_t id, const Resolved& item) {
    const auto entry = disk::Stat(item.posix);
    if (!entry) return SendError(id, entry.error());
    page_.clear();
    (void)PackEntry(page_, *entry);
    BuildEntries(record_, id, page_, false);
    SendRecord();
}

void FileXferHost::OnMakeDir(std::uint32_t id, const Resolved& folder) {
    if (auto named = CheckNewName(folder.wire); !named) return SendError(id, named.error());
    const auto made = disk::MakeDir(folder.posix);
    if (!made) return SendError(id, made.error());
    common::Logger::GetCoreLogger()->info("{}: [FILES] created folder {}.", label_, ToUtf8(ShownName(folder.posix)));
    SendOk(id);
}

void FileXferHost::OnRename(const FxRequest& request) {
    const std::uint32_t id = request.header.id;
    const auto from = Resolve(request.path);
    // The second path is resolved only if the first was; a failure of either is answered as an
    // invalid path, whatever its cause.
    const auto to = from ? Resolve(request.to) : from;
    if (!from || !to) return SendError(id, InvalidPath());
    if (from->driveRoot || to->driveRoot) return SendError(id, DriveCannotBeMoved());
    if (auto named = CheckNewName(to->wire); !named) return SendError(id, named.error());
    // The file kept open for reading is remembered by its path, which may name something else
    // after the move.
    CloseRead();
    const auto moved = disk::Rename(from->posix, to->posix, (request.header.flags & kFlagReplace) != 0);
    if (!moved) return SendError(id, moved.error());
    common::Logger::GetCoreLogger()->info("{}: [FILES] moved {} -> {}.", label_, ToUtf8(ShownName(from->posix)),
                                          ToUtf8(ShownName(to->posix)));
    SendOk(id);
}

void FileXferHost::OnDelete(std::uint32_t id, const Resolved& item) {
    // Checked before anything is closed or moved, so a refused request leaves the open file as it
    // was.
    if (item.driveRoot) return SendError(id, {kErrorAccessDenied, L"A drive cannot be deleted."});
    CloseRead();
    const auto trashed = disk::Trash(item.posix);
    if (!trashed) return SendError(id, trashed.error());
    common::Logger::GetCoreLogger()->info("{}: [FILES] moved to the trash: {}.", label_, ToUtf8(ShownName(item.posix)));
    SendOk(id);
}

bool FileXferHost::SendRecord() { return send_(record_); }

void FileXferHost::SendOk(std::uint32_t id, std::uint64_t value) {
    BuildOk(record_, id, value);
    SendRecord();
}

void FileXferHost::SendError(std::uint32_t id, const FxError& error) {
    BuildError(record_, id, error);
    SendRecord();
}

}  // namespace vorlyn::fx
