/*
 * Runs a polling loop that moves encoded sound from the process-wide AudioBroadcaster to one
 * viewer's socket. Each turn checks whether the viewer may have sound, subscribes if needed,
 * reports the sound state, waits briefly for a frame, and sends it unless it has gone stale or
 * permission has changed. The flags are atomics owned by the caller and are read afresh on each
 * turn, so other threads steer the loop without signalling it. Sends take the caller's mutex, and
 * a failed send ends the loop, after which the subscription is given back.
 */
#include "host/session/media/audio_push_loop.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "calls/audio/steady_micros.h"
#include "calls/camera/camera_call_voice.h"
#include "calls/registry/call_registry.h"
#include "foundation/lasting_condition.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "host/session/media/audio_broadcaster.h"
#include "host/session/media/audio_record.h"
#include "host/session/media/computer_sound_status.h"
#include "host/session/registry/send_all_bytes.h"
#include "host/session/stream/notice_record.h"
#include "host/session/stream/record_sizes.h"
#include "managed/machine_client.h"
#include "platform/clock.h"

namespace vorlyn {

namespace {

using namespace std::chrono_literals;
using hostaudio::ComputerSoundStatus;

constexpr auto kIdlePoll = 100ms;
constexpr auto kNoDeviceWait = 2s;
constexpr std::uint32_t kFrameWaitMs = 200;
// A frame captured at 1,000,000 µs is still sent at 1,250,000 µs but skipped at 1,250,001 µs,
// because the comparison is strict.
constexpr std::uint64_t kStaleUs = 250'000;

auto Log() { return common::Logger::GetCoreLogger(); }

// Call voices may be playing here, which a capture that includes our own playback would pick up.
bool CallVoiceMayPlay() {
    return remotecamera::VoiceMayPlay() || hostcall::CallRegistry::Instance().AnyRemoteMicOn();
}

// Holds the label, flags and mutex by reference, so the caller's objects must outlive Run(). The
// counters and the subscription are plain members, used only by the thread that runs the loop.
class SoundPusher {
public:
    SoundPusher(int socket, const std::string& label, const std::atomic<bool>& running, std::mutex& sendMutex,
                const std::atomic<bool>& audioWanted, const std::atomic<bool>& meetingOrCall,
                const std::atomic<bool>& shareCapable)
        : socket_(socket),
          label_(label),
          running_(running),
          sendMutex_(sendMutex),
          audioWanted_(audioWanted),
          meetingOrCall_(meetingOrCall),
          shareCapable_(shareCapable) {}

    void Run() {
        while (g_appRunning.load() && running_.load()) {
            if (!Step()) break;
        }
        // Reached on each way out of the loop. The subscription may be 0 here, which the
        // broadcaster ignores.
        broadcaster_.Unsubscribe(subscription_);
        if (framesSent_ > 0) {
            Log()->info("{}: audio push ended - {} frames, {} KB.", label_, framesSent_, bytesSent_ / 1024);
        }
    }

private:
    // Outside a meeting or call, wanting the sound is enough. Inside one, the host must also be
    // the presenter and the participant must be able to show the share.
    bool WantedAndAllowed() const {
        if (!audioWanted_.load()) return false;
        if (!meetingOrCall_.load()) return true;
        return hostcall::CallRegistry::Instance().PresenterId() == hostcall::CallRegistry::kHostMember &&
               shareCapable_.load();
    }

    // One turn of the loop; false ends it.
    bool Step() {
        if (!WantedAndAllowed()) {
            // Resetting the id to 0 makes the next permitted turn subscribe again. Later idle
            // turns then pass 0, which does nothing, and releasing the subscription lets the
            // capture stop if nobody else uses it.
            broadcaster_.Unsubscribe(std::exchange(subscription_, 0));
            std::this_thread::sleep_for(kIdlePoll);
            return true;
        }
        if (subscription_ == 0) {
            subscription_ = broadcaster_.Subscribe();
            // Check is given successes as well as failures, so the condition can end when a device
            // turns up. It must therefore run before the early return below.
            if (noDevice_.Check(subscription_ == 0, platform::SteadyNanoseconds())) {
                Log()->warn("{}: audio requested but no capture device is available.", label_);
            }
            if (subscription_ == 0) {
                if (!Report(ComputerSoundStatus::Unavailable)) return false;
                SleepWhileRunning(kNoDeviceWait);
                return true;
            }
        }
        // Reported before waiting for a frame, so the viewer learns of a state change even when no
        // frames arrive.
        if (!Report(CurrentStatus())) return false;

        hostaudio::EncodedAudioFrame frame;
        // A time-out is not an error: returning true makes the loop look at the run flags and
        // permissions again after at most about 200 ms of silence.
        if (!broadcaster_.WaitForFrame(subscription_, frame, kFrameWaitMs)) return true;
        if (frame.payload.empty() || frame.payload.size() > stream::kMaxAudioBytes) return true;
        const std::uint64_t now = audio::SteadyMicros();
        // A capture time of 0 skips the age test. The test for a later `now` comes before the
        // subtraction because the values are unsigned: a capture time slightly ahead would
        // otherwise wrap to a huge age and drop the frame.
        if (frame.captureTimeUs != 0 && now > frame.captureTimeUs && now - frame.captureTimeUs > kStaleUs) {
            ++staleSkipped_;
            return true;
        }
        const std::vector<std::uint8_t> record = hostaudio::EncodeAudioRecord(frame);
        {
            // The lock covers both the second check and the send. Waiting for it can take long
            // when another sender is blocked on the same socket, so a check made before the lock
            // could be outdated by the time the bytes go out.
            std::lock_guard lock(sendMutex_);
            // Checked again at the moment of sending: the viewer or a call may have changed meanwhile.
            if (!WantedAndAllowed() || !OwnCapture(frame) || (!frame.playbackExcluded && CallVoiceMayPlay())) {
                return true;
            }
            if (!SendAllBytes(socket_, record.data(), record.size())) return false;
        }
        ++framesSent_;
        bytesSent_ += frame.payload.size();
        // Stale frames are only counted while they are skipped. The first frame sent afterwards
        // logs the total and resets it, giving one line per stall instead of one per frame.
        if (staleSkipped_ > 0) {
            Log()->info("{}: audio recovered - skipped {} stale frame(s) older than 250 ms after a socket stall.",
                        label_, staleSkipped_);
            staleSkipped_ = 0;
        }
        return true;
    }

    static bool OwnCapture(const hostaudio::EncodedAudioFrame& frame) {
        // Process id 0 marks a frame without a capture process, such as a microphone frame, and is
        // refused along with frames captured by another process.
        return frame.capturePid != 0 && frame.capturePid == static_cast<std::int32_t>(::getpid());
    }

    // Matches the send rule in Step: HeldForVoice is reported under the same conditions that make
    // Step drop frames, so the two must be changed together.
    ComputerSoundStatus CurrentStatus() const {
        if (!broadcaster_.CaptureAvailable()) return ComputerSoundStatus::Unavailable;
        if (broadcaster_.PlaybackExcluded()) return ComputerSoundStatus::Clean;
        return CallVoiceMayPlay() ? ComputerSoundStatus::HeldForVoice : ComputerSoundStatus::Mixed;
    }

    // Sends the status notice when it differs from the last one sent; false when the send failed.
    bool Report(ComputerSoundStatus status) {
        // No status has the value 0, which lastStatus_ starts with, so the first call sends a
        // notice whatever the state is.
        if (status == lastStatus_) return true;
        const auto notice = stream::EncodeNoticeRecord(
            {.code = stream::kNoticeSoundStatus, .value = static_cast<std::uint32_t>(status)});
        std::lock_guard lock(sendMutex_);
        if (!SendAllBytes(socket_, notice.data(), notice.size())) return false;
        // Recorded only after the whole notice went out, so a failed send is not remembered as
        // delivered.
        lastStatus_ = status;
        return true;
    }

    // Sleeps in 100 ms slices, so a cleared run flag ends a 2 s wait within about one slice.
    void SleepWhileRunning(std::chrono::milliseconds duration) const {
        const auto until = std::chrono::steady_clock::now() + duration;
        while (running_.load() && g_appRunning.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(kIdlePoll);
        }
    }

    hostaudio::AudioBroadcaster& broadcaster_ = hostaudio::AudioBroadcaster::Instance();
    const int socket_;
    const std::string& label_;
    const std::atomic<bool>& running_;
    std::mutex& sendMutex_;
    const std::atomic<bool>& audioWanted_;
    const std::atomic<bool>& meetingOrCall_;
    const std::atomic<bool>& shareCapable_;
    std::uint64_t subscription_ = 0;
    ComputerSoundStatus lastStatus_{0};
    std::uint64_t framesSent_ = 0;
    std::uint64_t bytesSent_ = 0;
    std::uint64_t staleSkipped_ = 0;
    // Retried every 2 s: logged when it starts and when a capture device is found.
    const std::string noDeviceName_ = label_ + ": no audio capture device";
    // Must stay declared after noDeviceName_, which in turn needs label_: members are initialised
    // in declaration order.
    common::LastingCondition noDevice_{noDeviceName_};
};

}  // namespace

void AudioPushLoop(int socket, const std::string& label, const std::atomic<bool>& running, std::mutex& sendMutex,
                   const std::atomic<bool>& audioWanted, const std::atomic<bool>& meetingOrCall,
                   const std::atomic<bool>& shareCapable) {
    // At the login window the function returns before subscribing, so the viewer gets neither
    // sound nor a status notice from it.
    if (machineclient::LoginWindow()) return;
    SoundPusher(socket, label, running, sendMutex, audioWanted, meetingOrCall, shareCapable).Run();
}

}  // namespace vorlyn
