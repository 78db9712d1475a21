/*
 * Copies one file at a time between this machine and the remote host, with each reply driving the
 * next request. A download loops between IssueDownload and OnChunk until its part file is complete
 * and renamed; an upload first asks how much the host already holds, loops between IssueUpload and
 * OnWritten, and ends with a commit. Both share one descriptor, the list of ids in flight and two
 * offsets: nextOffset_ is where the next request starts, doneOffset_ how far data is confirmed.
 * Calls into the request table can run a reply handler before they return, so state is checked
 * again after each one.
 */
#include "filexfer/client_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "filexfer/fx_disk_entries.h"
#include "filexfer/fx_disk_failure.h"
#include "filexfer/fx_disk_ops.h"
#include "filexfer/fx_error_payload.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_wire_strings.h"
#include "foundation/logger.h"

namespace vorlyn::fx {

namespace {

constexpr std::wstring_view kOutOfOrder = L"The remote file changed or data arrived out of order.";
constexpr std::wstring_view kLocalChanged = L"The local file changed while copying.";

bool Is(const Response& reply, FxOp op) { return reply.header.op == static_cast<std::uint16_t>(op); }

std::wstring ErrnoText(std::wstring_view prefix, std::wstring_view path, int error) {
    return disk::FromErrno(prefix, path, error).text;
}

// True when `path` lies below `root` through names that are each one plain component: a name from the host can
// neither climb out of the chosen folder nor reach into another one.
bool LiesBelow(std::wstring_view root, std::wstring_view path) {
    while (root.size() > 1 && root.back() == L'/') root.remove_suffix(1);
    // With root "/data/in/" the trailing slash is dropped first. "/data/in/a/b.txt" then leaves
    // "/a/b.txt" and passes name by name, while "/data/inbox" leaves "box", which does not start
    // with a slash, and fails. The root itself and a path ending in a slash fail too.
    if (!IsPosixPath(root) || !path.starts_with(root)) return false;
    std::wstring_view rest = path.substr(root.size());
    if (root != L"/") {
        if (!rest.starts_with(L'/')) return false;
        rest.remove_prefix(1);
    }
    if (rest.empty()) return false;
    while (!rest.empty()) {
        const std::size_t slash = rest.find(L'/');
        if (!IsPlainLeafName(rest.substr(0, slash))) return false;
        rest = slash == std::wstring_view::npos ? std::wstring_view{} : rest.substr(slash + 1);
        if (slash != std::wstring_view::npos && rest.empty()) return false;
    }
    return true;
}

}  // namespace

void ChunkPipeline::Forget(std::uint32_t id) { std::erase(inFlight_, id); }

// The pipeline is made idle before StepFinished is called, because the job may begin its next step
// from inside that call. Callers must return straight afterwards: the members may already describe
// another step.
void ChunkPipeline::Finish(bool ok, std::wstring text) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    for (const std::uint32_t id : inFlight_) requests_.Cancel(id);
    inFlight_.clear();
    active_ = false;
    jobs_.StepFinished(job_, ok, std::move(text));
}

void ChunkPipeline::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // The handlers of these requests hold `this`, and the destructor comes through here too, so
    // they are taken out of the table before the object goes away. No job is told.
    for (const std::uint32_t id : inFlight_) requests_.Cancel(id);
    inFlight_.clear();
    active_ = false;
}

void ChunkPipeline::BeginDownload(std::uint64_t job, const FileStep& step, bool replace) {
    Close();
    active_ = true;
    job_ = job;
    download_ = true;
    step_ = step;
    replace_ = replace;
    // The tag comes from the source's size and time and goes into the part file's name, so an
    // attempt on a changed source looks for a different part file instead of continuing the old
    // one.
    tag_ = static_cast<std::uint32_t>(SourceTag(step.size, step.mtime));
    nextOffset_ = doneOffset_ = 0;
    if (!LiesBelow(step.root, step.dst)) {
        Finish(false, L"Cannot write " + LeafName(step.dst) + L": the name leads outside the chosen folder.");
        return;
    }
    fd_ = disk::OpenReadWrite(PartPath(step.dst, tag_));
    if (fd_ < 0) {
        Finish(false, ErrnoText(L"Cannot write", step.dst, errno));
        return;
    }
    // The part file's length is the resume point, which works because OnChunk writes strictly from
    // front to back. A part longer than the source cannot be its beginning, so it is emptied and
    // the copy starts at 0.
    std::uint64_t offset = disk::FileSize(fd_);
    if (offset > step.size) {
        if (::ftruncate(fd_, 0) != 0) {
            Finish(false, ErrnoText(L"Cannot write", step.dst, errno));
            return;
        }
        offset = 0;
    }
    nextOffset_ = doneOffset_ = offset;
    if (offset > 0) {
        common::Logger::GetCoreLogger()->info("[FILES] resuming download of {} at {} of {} bytes.",
                                              ToUtf8(ShownName(step.src)), offset, step.size);
    }
    jobs_.Progress(job, offset, 0);
    IssueDownload();
}

void ChunkPipeline::Issue() {
    if (!active_) return;
    if (download_) {
        IssueDownload();
    } else {
        IssueUpload();
    }
}

void ChunkPipeline::IssueDownload() {
    if (!active_ || !download_ || !jobs_.Running(job_)) return;
    // An empty file, or a part file that was already complete, gets here without a single request.
    // A paused job returns above even when all its data has arrived; Issue brings it here after
    // the resume.
    if (doneOffset_ >= step_.size && inFlight_.empty()) {
        ::close(fd_);
        fd_ = -1;
        const std::wstring part = PartPath(step_.dst, tag_);
        // The time is set before the rename, so the target does not first show up under its final
        // name without it.
        disk::SetMtime(part, step_.mtime);
        const auto moved = disk::Rename(part, step_.dst, replace_);
        Finish(moved.has_value(), moved ? std::wstring() : L"Cannot save " + LeafName(step_.dst) + L": " + moved.error().text);
        return;
    }
    const std::uint64_t job = job_;
    // With 64 KiB chunks, a file of 150000 bytes is asked for as 65536, 65536 and 18928 bytes. The
    // job is compared each time round because a request that fails at once can end this step and
    // start another job's.
    while (active_ && job_ == job && inFlight_.size() < kWindow && nextOffset_ < step_.size) {
        const std::uint64_t offset = nextOffset_;
        const std::uint64_t wanted = std::min<std::uint64_t>(step_.size - offset, kMaxChunkBytes);
        nextOffset_ += wanted;
        const std::uint32_t id = requests_.Request(
            [&](Record& record, std::uint32_t id) { return BuildReadChunk(record, id, step_.src, offset, wanted); },
            [this, offset](Response reply) { OnChunk(offset, reply); }, clock_());
        // A request that could not be built or sent has already been answered by now. Recording
        // its id would leave an entry that no reply removes, and the step would never see an empty
        // window.
        if (active_ && job_ == job && requests_.Waits(id)) inFlight_.push_back(id);
    }
}

void ChunkPipeline::OnChunk(std::uint64_t offset, const Response& reply) {
    Forget(reply.header.id);
    if (!active_ || !download_) return;
    if (!Is(reply, FxOp::kChunkData)) {
        Finish(false, UnpackError(reply.payload).text);
        return;
    }
    const std::optional<ChunkPayload> chunk = ReadChunkPayload(reply.payload);
    // The reply must name the offset it was asked for, and that offset must be the next one to
    // write. A gap would make the part file's length useless as a resume point.
    if (!chunk || reply.header.a != offset || offset != doneOffset_) {
        Finish(false, std::wstring(kOutOfOrder));
        return;
    }
    const auto raw = OpenChunk(*chunk, (reply.header.flags & kFlagCompressed) != 0, reply.header.b, frame_);
    if (!raw) {
        Finish(false, raw.error() == ChunkFault::kDamaged ? L"Damaged data from the remote PC."
                                                          : L"A chunk failed its integrity check.");
        return;
    }
    // Each chunk holds exactly what was asked for: fewer bytes mean the file got shorter, more that it changed.
    const std::uint64_t asked = std::min<std::uint64_t>(step_.size - offset, kMaxChunkBytes);
    if (raw->size() != asked) {
        Finish(false, raw->size() < asked ? std::wstring(L"The remote file got shorter while copying.")
                                          : std::wstring(kOutOfOrder));
        return;
    }
    std::size_t written = 0;
    while (written < raw->size()) {
        const ssize_t n = ::pwrite(fd_, raw->data() + written, raw->size() - written,
                                   static_cast<off_t>(doneOffset_ + written));
        // An interrupted write is repeated and a short one continues where it stopped. A write of
        // zero bytes sets no errno, so it is reported as a full disk instead of looping forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Finish(false, ErrnoText(L"Cannot write", step_.dst, n < 0 ? errno : ENOSPC));
            return;
        }
        written += static_cast<std::size_t>(n);
    }
    doneOffset_ += raw->size();
    jobs_.Progress(job_, doneOffset_, raw->size());
    IssueDownload();
}

void ChunkPipeline::BeginUpload(std::uint64_t job, const FileStep& step, bool replace) {
    Close();
    const int fd = disk::OpenRead(step.src);
    if (fd < 0) {
        // errno is copied at once, before another call can change it. Nothing has been opened or
        // sent yet, so the job is told directly, without Finish.
        const int error = errno;
        job_ = job;
        jobs_.StepFinished(job, false, ErrnoText(L"Cannot open", step.src, error));
        return;
    }
    active_ = true;
    job_ = job;
    download_ = false;
    step_ = step;
    replace_ = replace;
    tag_ = static_cast<std::uint32_t>(SourceTag(step.size, step.mtime));
    nextOffset_ = doneOffset_ = 0;
    fd_ = fd;
    prefix_ = {tag_, step.dst};
    if (!Unchanged()) {
        Finish(false, std::wstring(kLocalChanged));
        return;
    }
    const std::uint64_t size = step.size;
    const std::uint32_t id = requests_.Request(
        [&](Record& record, std::uint32_t id) { return BuildQueryPartial(record, id, prefix_, size); },
        [this](Response reply) { OnPartial(reply); }, clock_());
    if (active_ && requests_.Waits(id)) inFlight_.push_back(id);
}

bool ChunkPipeline::Unchanged() const {
    const auto now = disk::Stat(step_.src);
    // Both checks are needed: the path may by now name a different file, while the descriptor
    // still reads the one opened at the start.
    return now && now->size == step_.size && now->mtime == step_.mtime && disk::FileSize(fd_) == step_.size;
}

void ChunkPipeline::OnPartial(const Response& reply) {
    Forget(reply.header.id);
    if (!active_ || download_) return;
    // Anything but a size, an error included, starts from the beginning.
    const std::uint64_t start = Is(reply, FxOp::kPartialSize) ? std::min(step_.size, reply.header.a) : 0;
    nextOffset_ = doneOffset_ = start;
    if (start > 0) {
        common::Logger::GetCoreLogger()->info("[FILES] resuming upload of {} at {} of {} bytes.",
                                              ToUtf8(ShownName(step_.src)), start, step_.size);
    }
    jobs_.Progress(job_, start, 0);
    IssueUpload();
}

void ChunkPipeline::IssueUpload() {
    if (!active_ || download_ || !jobs_.Running(job_)) return;
    if (inFlight_.empty() && doneOffset_ >= step_.size && nextOffset_ >= step_.size) {
        // The source must still be the version whose bytes went out, or the host would keep a mixture.
        if (!Unchanged()) {
            Finish(false, std::wstring(kLocalChanged));
            return;
        }
        ::close(fd_);
        fd_ = -1;
        const std::uint32_t id = requests_.Request(
            [&](Record& record, std::uint32_t id) {
                return BuildCommit(record, id, prefix_, step_.size, step_.mtime, replace_);
            },
            [this](Response reply) { OnCommitted(reply); }, clock_());
        // While the commit's id is in the list the window is not empty, so another call to Issue
        // cannot send a second commit.
        if (active_ && requests_.Waits(id)) inFlight_.push_back(id);
        return;
    }
    // One buffer serves all chunks, since Request builds the record and passes it to the sender
    // before it returns.
    buffer_.resize(kMaxChunkBytes);
    const std::uint64_t job = job_;
    while (active_ && job_ == job && inFlight_.size() < kWindow && nextOffset_ < step_.size) {
        const std::uint64_t offset = nextOffset_;
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(step_.size - offset, kMaxChunkBytes));
        std::size_t got = 0;
        while (got < wanted) {
            const ssize_t n = ::pread(fd_, buffer_.data() + got, wanted - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                Finish(false, ErrnoText(L"Cannot read", step_.src, errno));
                return;
            }
            // End of file before `wanted` bytes means the source was cut short after the step
            // began, which the check below reports as a local change.
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < wanted) {
            Finish(false, std::wstring(kLocalChanged));
            return;
        }
        nextOffset_ += wanted;
        const std::span<const std::uint8_t> raw(buffer_.data(), wanted);
        const std::uint32_t id = requests_.Request(
            [&](Record& record, std::uint32_t id) { return BuildWriteChunk(record, id, prefix_, offset, raw, frame_); },
            [this, offset](Response reply) { OnWritten(offset, reply); }, clock_());
        if (active_ && job_ == job && requests_.Waits(id)) inFlight_.push_back(id);
    }
}

void ChunkPipeline::OnWritten(std::uint64_t offset, const Response& reply) {
    Forget(reply.header.id);
    if (!active_ || download_) return;
    if (!Is(reply, FxOp::kOk)) {
        Finish(false, UnpackError(reply.payload).text);
        return;
    }
    // The host acknowledges exactly the end of this chunk, and chunks are acknowledged in order.
    const std::uint64_t length = std::min<std::uint64_t>(step_.size - offset, kMaxChunkBytes);
    // For a file of 100000 bytes the chunk at 65536 is 34464 bytes long, so its acknowledgement
    // must carry 100000. Any other end stops the upload before doneOffset_ moves.
    if (offset != doneOffset_ || reply.header.b != offset + length) {
        Finish(false, std::wstring(kOutOfOrder));
        return;
    }
    doneOffset_ = reply.header.b;
    jobs_.Progress(job_, doneOffset_, length);
    IssueUpload();
}

void ChunkPipeline::OnCommitted(const Response& reply) {
    Forget(reply.header.id);
    if (!active_ || download_) return;
    const bool ok = Is(reply, FxOp::kOk);
    Finish(ok, ok ? std::wstring() : UnpackError(reply.payload).text);
}

void ChunkPipeline::Cancel() {
    if (!active_) return;
    const bool download = download_;
    const std::wstring part = download ? PartPath(step_.dst, tag_) : std::wstring();
    const UploadPrefix prefix = prefix_;
    // Closing first drops the requests in flight, so no late chunk is handled after the part file
    // is gone. StepFinished is not called on this path.
    Close();
    if (download) {
        ::unlink(disk::Native(part).c_str());
        return;
    }
    // Nobody waits for the answer: the host drops its part file either way.
    requests_.Request([&](Record& record, std::uint32_t id) { return BuildAbort(record, id, prefix); },
                      [](const Response&) {}, clock_());
}

}  // namespace vorlyn::fx
