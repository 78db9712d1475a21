#pragma once

// The viewer's file-transfer client of one session. Requests and the panel's worker are not built
// yet: the client keeps the host's replies in a bounded inbox for that worker to take.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "filexfer/fx_header.h"
#include "platform/mutex.h"

namespace vorlyn::fx {

class FileXferClient {
public:
    // Writes one whole "FXFR" record to the host; false when it could not.
    using Send = std::function<bool(const std::vector<std::uint8_t>& record)>;

    struct Reply {
        FxHeader header;
        std::vector<std::uint8_t> payload;
    };

    // Replies beyond this many are dropped until the worker takes some.
    static constexpr std::size_t kMaxQueuedReplies = 64;

    FileXferClient(std::string name, Send send) : name_(std::move(name)), send_(std::move(send)) {}
    FileXferClient(const FileXferClient&) = delete;
    FileXferClient& operator=(const FileXferClient&) = delete;

    const std::string& Name() const { return name_; }

    // Takes one reply from the host; dropped after Stop.
    void OnMessage(const FxHeader& header, std::vector<std::uint8_t> payload);
    // Ends the client: pending replies are dropped and later ones ignored.
    void Stop();
    bool Stopped() const;

    std::vector<Reply> TakeReplies();

private:
    const std::string name_;
    const Send send_;
    mutable vorlyn::Mutex mutex_;
    std::deque<Reply> replies_ VORLYN_GUARDED_BY(mutex_);
    bool stopped_ VORLYN_GUARDED_BY(mutex_) = false;
};

}  // namespace vorlyn::fx
