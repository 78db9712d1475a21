#pragma once

// The content of the host's chat window: a rounded card with a 1-point border that holds the chat box.

#include "calls/chatviews/vy_chat_box_view.h"
#include "platform/ui/view.h"

namespace vorlyn::macchat {

inline constexpr double kPanelCornerRadius = 12;

class HostChatPanelView : public platform::ui::View {
public:
    HostChatPanelView();

    chat::VyChatBoxView& Box() { return box_; }

    void Draw(platform::ui::ViewRect dirty) override;
    void DidResize(platform::ui::ViewSize size) override;

private:
    chat::VyChatBoxView box_;
};

}  // namespace vorlyn::macchat
