#pragma once

#include <memory>
#include <utility>

#include "platform/mutex.h"

namespace vorlyn::macrecording {

class Recorder;

// A session's recorder, replaced by each recording start; empty while the session never recorded.
class RecordingSlot {
public:
    std::shared_ptr<Recorder> load() const {
        MutexLock lock(mutex_);
        return recorder_;
    }
    void store(std::shared_ptr<Recorder> recorder) {
        MutexLock lock(mutex_);
        recorder_ = std::move(recorder);
    }

private:
    mutable Mutex mutex_;
    std::shared_ptr<Recorder> recorder_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::macrecording
