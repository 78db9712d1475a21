#pragma once

// Where the receive loop hands records whose owners are not built yet: the canvas's pointer
// shapes and the call and meeting records. Each is an installable hook that the owner replaces;
// without one the record is dropped after it was read whole.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vorlyn {

class ViewerSession;

// A pointer-shape payload ("CURS") for the session's canvas; called on the main thread.
using CursorShapeHook = std::function<void(std::uint64_t session, const std::vector<std::uint8_t>& shape)>;
void SetCursorShapeHook(CursorShapeHook hook);
// Posts the shape to the main queue for the installed hook.
void PostCursorShape(std::uint64_t session, std::vector<std::uint8_t> shape);

// One call or meeting record (roster, camera, share, chat, camera call): its tag, fixed header and
// payload; called on the receive thread. False ends the session.
using CallRecordHook = std::function<bool(std::uint64_t session, std::uint32_t tag, std::span<const std::uint8_t> header,
                                          std::vector<std::uint8_t> payload)>;
void SetCallRecordHook(CallRecordHook hook);
bool DeliverCallRecord(std::uint64_t session, std::uint32_t tag, std::span<const std::uint8_t> header,
                       std::vector<std::uint8_t> payload);

// The session's picture was reset (a new size, a recreated decoder, a stopped presentation): the connect splash
// covers its canvas again until a new picture is ready. Called on the main thread.
using PictureResetHook = std::function<void(std::uint64_t session)>;
void SetPictureResetHook(PictureResetHook hook);
// Posts the session's id to the main queue for the installed hook.
void NotifyViewerPictureReset(std::uint64_t session);

// The session's canvas in its tab: made on the main thread once the host accepted the session (the receive loop
// waits for it), removed on the main thread when the session ends. Without hooks a session has no canvas.
using CanvasAttachHook = std::function<void(const std::shared_ptr<ViewerSession>& session)>;
using CanvasDetachHook = std::function<void(std::uint64_t session)>;
void SetCanvasHooks(CanvasAttachHook attach, CanvasDetachHook detach);
// Runs the attach hook on the main queue and waits until it ran, at most `timeout`; false without a hook or when the
// main thread did not get to it in time (the session then runs without a canvas).
bool AttachSessionCanvas(const std::shared_ptr<ViewerSession>& session, std::chrono::milliseconds timeout);
// Posts the session's id to the main queue for the detach hook.
void PostCanvasDetach(std::uint64_t session);

}  // namespace vorlyn
