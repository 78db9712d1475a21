#pragma once

// The support-chat box: title bar with a close button, the transcript, the peer's typing line, the composer and
// its Send button. It knows nothing of the network: the owner pushes lines, titles, the typing name and whether
// input is possible, and hears of the user's actions through the callbacks.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/primitives.h"
#include "calls/chatviews/chat_transcript.h"
#include "calls/supportchat/chat_line.h"
#include "platform/ui/menu.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

namespace vorlyn::chat {

inline constexpr std::string_view kComposerCue = "Type a message";

class VyChatBoxView : public platform::ui::View {
public:
    VyChatBoxView();

    void SetDrawsLeftRule(bool draws);
    void SetOnSend(std::function<void(const std::string&)> onSend) { onSend_ = std::move(onSend); }
    void SetOnTyping(std::function<void()> onTyping) { onTyping_ = std::move(onTyping); }
    void SetOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    void SetOnClearHistory(std::function<void()> onClearHistory) { onClearHistory_ = std::move(onClearHistory); }

    // Each redraws only when what it shows changed.
    void SetTitle(std::string_view title, std::string_view subtitle);
    // Lines that differ from the shown ones replace them; added lines keep the newest in view.
    void SetLines(const std::vector<supportchat::Line>& lines);
    // The name of the person typing; empty for none.
    void SetTyping(std::string_view name);
    // A disabled composer is emptied and shows the reason as its placeholder.
    void SetInputEnabled(bool enabled, std::string_view reason);
    // The composer takes the keyboard focus, only while input is enabled.
    void FocusInput();
    void ApplyTheme();

    const std::string& Title() const { return title_; }
    const std::string& Subtitle() const { return subtitle_; }
    const std::string& TypingName() const { return typing_; }
    const std::vector<supportchat::Line>& Lines() const { return lines_; }
    bool InputEnabled() const { return inputEnabled_; }
    const std::string& ComposerCue() const { return cue_; }
    platform::ui::TextField& Composer() { return composer_; }
    // How far the transcript is scrolled up from its end, in points.
    double ScrollFromBottom() const { return scrollFromBottom_; }

    // Geometry for a box of the size.
    static ui::Rect CloseRect(double width);
    static ui::Rect TranscriptRect(double width, double height);
    static ui::Rect ComposerFrameRect(double width, double height);
    static ui::Rect SendRect(double width, double height);

    // Sends the composer's text, trimmed of blanks and line breaks, and empties it; nothing while input is
    // disabled or when only blanks remain.
    void SendCurrent();

    // View.
    void Draw(platform::ui::ViewRect dirty) override;
    void DidResize(platform::ui::ViewSize size) override;
    void MouseMoved(const platform::ui::MouseEvent& event) override;
    void MouseExited(const platform::ui::MouseEvent& event) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    bool ScrollWheel(const platform::ui::ScrollEvent& event) override;
    // "Copy" (and "Open link" for a web address) over a bubble, then "Clear chat history with this PC" while a
    // clear-history callback is set; null when empty.
    platform::ui::Menu* MenuForEvent(const platform::ui::MouseEvent& event) override;

private:
    void PlaceComposer();
    double TranscriptHeight() const;
    void ClampScroll();

    std::string title_ = "Chat";
    std::string subtitle_;
    std::string typing_;
    std::vector<supportchat::Line> lines_;
    std::vector<BubbleHit> hits_;
    double scrollFromBottom_ = 0;
    bool inputEnabled_ = true;
    std::string cue_{kComposerCue};
    bool closeHot_ = false;
    bool sendHot_ = false;
    bool drawsLeftRule_ = false;
    platform::ui::TextField composer_{2};
    std::function<void(const std::string&)> onSend_;
    std::function<void()> onTyping_;
    std::function<void()> onClose_;
    std::function<void()> onClearHistory_;
    std::unique_ptr<platform::ui::Menu> menu_;
};

}  // namespace vorlyn::chat
