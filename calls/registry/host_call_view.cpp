/*
 * Passes call media and camera questions to whichever view is installed at that moment. The view
 * sits in one atomic shared pointer, which the forwarding functions read once per call. They then
 * run the view's method on the caller's own thread, with no lock held, so calls from several
 * threads can be inside the view at once.
 */
#include "calls/registry/host_call_view.h"

#include <atomic>

#include "foundation/logger.h"

namespace vorlyn::hostcall {

namespace {

std::atomic<std::shared_ptr<HostCallView>>& InstalledView() {
    static auto* const view = new std::atomic<std::shared_ptr<HostCallView>>();
    return *view;
}

// The returned pointer shares ownership, so a view replaced during a call lives until that call
// returns; the last holder to let go destroys it on its own thread.
std::shared_ptr<HostCallView> View() { return InstalledView().load(); }

}  // namespace

void SetHostCallView(std::shared_ptr<HostCallView> view) { InstalledView().store(std::move(view)); }

void HostCallVideoReceived(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload) {
    // Spans are passed on without copying, so the view sees the caller's own buffers.
    if (const auto view = View()) view->VideoReceived(header, payload);
}

void HostCallShareReceived(std::span<const std::uint8_t> header, std::span<const std::uint8_t> payload) {
    if (const auto view = View()) view->ShareReceived(header, payload);
}

void HostCallChatReceived(std::span<const std::uint8_t> header, std::span<const std::uint8_t> text) {
    if (const auto view = View()) view->ChatReceived(header, text);
}

void HostCallVoiceReceived(std::uint16_t member, const MicrophoneFormat& format, std::span<const std::uint8_t> opus) {
    if (const auto view = View()) view->VoiceReceived(member, format, opus);
}

void AskCameraPermission(std::uint16_t member) {
    if (const auto view = View()) {
        view->AskCameraPermission(member);
        return;
    }
    common::Logger::GetCoreLogger()->warn(
        "[CALL] No UI available to ask about participant {}'s camera - denying by default.", member);
}

}  // namespace vorlyn::hostcall
