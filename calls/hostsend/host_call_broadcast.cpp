/*
 * Runs one push loop for each device on its own thread, both watching the same stop signal. The
 * mutex makes start and stop take turns, and the camera thread's joinable state stands for both
 * threads, since they are started and joined together.
 */
#include "calls/hostsend/host_call_broadcast.h"

#include <thread>

#include "calls/hostsend/host_media_push.h"
#include "calls/hostsend/host_media_traits.h"
#include "host/session/camera/camera_broadcaster.h"
#include "host/session/media/mic_broadcaster.h"

namespace vorlyn::hostcall {

namespace {

struct Senders {
    std::mutex mutex;  // Start and Stop
    StopSignal stop;
    std::thread camera;
    std::thread microphone;
};

Senders& TheSenders() {
    static Senders* const senders = new Senders();
    return *senders;
}

}  // namespace

void StartHostCallBroadcast() {
    Senders& senders = TheSenders();
    std::lock_guard lock(senders.mutex);
    if (senders.camera.joinable()) return;
    // The signal stays set after a stop, so without this the new loops would end at once.
    senders.stop.Reset();
    senders.camera = std::thread([&senders] {
        RunHostPushLoop<CameraPushTraits>(camera::CameraBroadcaster::Instance(), CallRegistry::Instance(),
                                          media::MediaGate::Instance(), senders.stop);
    });
    senders.microphone = std::thread([&senders] {
        RunHostPushLoop<MicPushTraits>(hostaudio::MicBroadcaster::Instance(), CallRegistry::Instance(),
                                       media::MediaGate::Instance(), senders.stop);
    });
}

void StopHostCallBroadcast() {
    Senders& senders = TheSenders();
    std::lock_guard lock(senders.mutex);
    if (!senders.camera.joinable()) return;
    // Requested once for both loops before either join. Joining under the lock keeps a new start
    // from resetting the signal before both have seen it.
    senders.stop.Request();
    senders.camera.join();
    senders.microphone.join();
}

}  // namespace vorlyn::hostcall
