#pragma once

// A session's recording as the user interface drives it: where movies go, handing presented pictures to the
// session's recorder, starting a recording after the host was told, and the once-a-second follow-up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/pixel_buffer.h"
#include "platform/preferences.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

inline constexpr const char* kRecordingFolderKey = "VyRecordingFolder";
inline constexpr const char* kAskRecordingKey = "VyAskRecording";
inline constexpr const char* kRecordingStartedNotice = "Recording this remote screen \xC2\xB7 MP4 \xC2\xB7 no audio";
inline constexpr const char* kRecordingFinishingNotice = "Finishing recording in your recordings folder\xE2\x80\xA6";

// A short session notice for the user; called on any thread (the caller posts it to the main queue).
using RecordingNotice = std::function<void(std::string text)>;

// The "VyRecordingFolder" preference when it is set, else the videos folder's "VorlYn-Remote"; empty when the
// user has no home folder.
std::filesystem::path RecordingsFolder(const platform::Preferences& preferences);

// True while the session's recorder takes pictures.
bool SessionRecords(const ViewerSession& session);
// True while it takes pictures or finishes its movie.
bool SessionRecordingBusy(const ViewerSession& session);

// Hands a presented picture to the session's recorder, when there is one.
void OfferRecordingPicture(ViewerSession& session, const std::uint32_t* pixels, std::uint32_t width,
                           std::uint32_t height);
void OfferRecordingSurface(ViewerSession& session, std::shared_ptr<const platform::PixelBuffer> surface,
                           std::uint32_t width, std::uint32_t height);

// Starts a recording of the session on a detached thread: tells the host (1270), starts a new recorder in
// `folder` and stores it in the session, then reports the outcome through `notice`. Nothing happens for a session
// that cannot record now or while a start is under way. True when the thread was started.
bool StartRecordingSession(const std::shared_ptr<ViewerSession>& session, std::string folder,
                           RecordingNotice notice);

// Stops a recording that runs (telling the user the movie is being finished); otherwise starts one.
void ToggleSessionRecording(const std::shared_ptr<ViewerSession>& session, std::string folder,
                            const RecordingNotice& notice);

// The once-a-second follow-up of one session: withdraws the host's notice (on a detached thread) once the
// recorder stopped, and shows a recording error once.
void TickSessionRecording(const std::shared_ptr<ViewerSession>& session, const RecordingNotice& notice);

// Before the application quits: stops the recorder of every listed session and waits, polling every `poll`, until
// every movie of the process is finished or `limit` has passed. True when none is left unfinished.
bool FinishRecordingsBeforeQuit(std::chrono::milliseconds limit = std::chrono::seconds(10),
                                std::chrono::milliseconds poll = std::chrono::milliseconds(50));

// True once per session when the user should be asked whether to record it ("VyAskRecording" on, the session
// accepted and able to record).
bool ShouldAskToRecord(ViewerSession& session, bool askPreference);

}  // namespace vorlyn
