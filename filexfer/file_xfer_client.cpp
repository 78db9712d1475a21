#include "filexfer/file_xfer_client.h"

#include <iterator>
#include <utility>

namespace vorlyn::fx {

void FileXferClient::OnMessage(const FxHeader& header, std::vector<std::uint8_t> payload) {
    vorlyn::MutexLock lock(mutex_);
    if (stopped_ || replies_.size() >= kMaxQueuedReplies) return;
    replies_.push_back({header, std::move(payload)});
}

void FileXferClient::Stop() {
    vorlyn::MutexLock lock(mutex_);
    stopped_ = true;
    replies_.clear();
}

bool FileXferClient::Stopped() const {
    vorlyn::MutexLock lock(mutex_);
    return stopped_;
}

std::vector<FileXferClient::Reply> FileXferClient::TakeReplies() {
    vorlyn::MutexLock lock(mutex_);
    std::vector<Reply> taken(std::make_move_iterator(replies_.begin()), std::make_move_iterator(replies_.end()));
    replies_.clear();
    return taken;
}

}  // namespace vorlyn::fx
