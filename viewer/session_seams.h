#pragma once

// Where the receive loop and the session reach the user interface above them: the canvas's pointer shapes, picture
// resets and the session's canvas. Each is an installable hook; without one nothing happens.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vorlyn {

class ViewerSession;

// A pointer-shape payload ("CURS") for the session's canvas; called on the main thread.
using CursorShapeHook = std::function<void(std::uint64_t session, const std::vector<std::uint8_t>& shape)>;
void SetCursorShapeHook(CursorShapeHook hook);
// Posts the shape to the main queue for the installed hook.
void PostCursorShape(std::uint64_t session, std::vector<std::uint8_t> shape);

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
