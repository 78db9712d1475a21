#include "calls/registry/call_outbox.h"

#include <system_error>
#include <utility>

namespace vorlyn::hostcall {

Outbox::Outbox(SendFunction send) : send_(std::move(send)) {}

std::shared_ptr<Outbox> Outbox::Start(SendFunction send) {
    std::shared_ptr<Outbox> outbox(new Outbox(std::move(send)));
    try {
        outbox->thread_ = std::thread(&Outbox::Run, outbox.get());
    } catch (const std::system_error&) {
        return nullptr;
    }
    return outbox;
}

Outbox::~Outbox() { Stop(); }

bool Outbox::Push(MediaClass /*mediaClass*/, std::uint16_t /*argument*/, Message message, bool /*keyframe*/) {
    if (!message || message->empty()) return false;
    {
        MutexLock lock(mutex_);
        if (stopping_ || queuedBytes_ + message->size() > kMaxQueuedBytes) return false;
        queuedBytes_ += message->size();
        queue_.push_back(std::move(message));
    }
    wake_.notify_one();
    return true;
}

void Outbox::Stop() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        queue_.clear();
        queuedBytes_ = 0;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Outbox::Run() {
    for (;;) {
        Message message;
        {
            MutexLock lock(mutex_);
            wake_.wait(lock.native(), [this]() VORLYN_REQUIRES(mutex_) { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            message = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= message->size();
        }
        send_(message->data(), message->size());
    }
}

}  // namespace vorlyn::hostcall
