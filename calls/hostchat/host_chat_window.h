#pragma once

// The host's support-chat window: a floating panel in the bottom-right corner of the main screen. It opens by
// itself, without taking the keyboard focus, when a viewer's message arrives, opens with the focus from the
// session banner's Chat button, and closes when the last viewer leaves. It is part of the shared desktop, so the
// viewers see it too. While it is visible everything in it counts as seen. Main thread, except where noted.

namespace vorlyn::platform::ui {
class Window;
}

namespace vorlyn::chat {
class VyChatBoxView;
}

namespace vorlyn::macchat {

// Follows the host conversation: its changes (from any thread) collapse into one refresh on the main queue, and a
// half-second ticker updates the typing line and marks lines seen while the window is visible.
void InstallHostWindow();
// Opens the window and gives its composer the focus, on the main queue. Any thread.
void ShowHostWindow();
// Takes the current theme, if the window exists.
void ApplyHostWindowTheme();

// The window and its chat box once the first opening made them, else null. For tests.
platform::ui::Window* HostWindow();
chat::VyChatBoxView* HostChatBox();

}  // namespace vorlyn::macchat
