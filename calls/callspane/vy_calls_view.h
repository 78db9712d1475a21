#pragma once

// The Calls pane: a dial card (the ID field, Call, Video and a telephone keypad) and a card of the saved devices
// that have a 9-digit ID, each with its own call buttons. Narrow panes show one card at a time under two tabs.
// While a conversation runs, calling is disabled and "Return to conversation" is shown. The pane starts nothing
// itself: it hands the ID and a video flag to `startCall`, a return request to `resumeCall`. Main thread only.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/primitives.h"
#include "calls/callspane/vy_call_action.h"
#include "directory/address_book.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

namespace vorlyn::callspane {

class VyCallsView final : public platform::ui::View {
public:
    // Builds the controls and loads the contacts from the address book.
    explicit VyCallsView(platform::ui::ViewRect frame);
    ~VyCallsView() override;

    // The ID field's text with every character other than the ASCII digits removed.
    std::string Digits() const;
    // Loads the contacts again from the address book.
    void Refresh();
    // Keeps the entries whose device ID is exactly nine ASCII digits, in their order, and rebuilds their buttons.
    void SetContacts(std::vector<AddressBook::Entry> contacts);
    // Lays the pane out for the width and sets its own frame's size (at least `minimumHeight` high).
    void FitWidth(double width, double minimumHeight);
    // Enables and shows the controls for `available`, `conversationActive` and the digits.
    void RefreshAvailability();

    bool ConversationActive() const { return conversationActive_; }
    void SetConversationActive(bool active);
    bool Available() const { return available_; }
    void SetAvailable(bool available);
    const std::string& Explanation() const { return explanation_; }
    void SetExplanation(std::string explanation);

    // Receives the ID exactly as the pane has it (nine digits, no blanks) and whether to call with video.
    std::function<void(const std::string& id, bool video)> startCall;
    std::function<void()> resumeCall;

    // The ID field changed: keeps its first nine digits, grouped, with the caret after the same digit.
    void ControlTextDidChange();
    // Return in the ID field: Call when it is enabled.
    void DialFromKeyboard();
    // What every button does, picked by its tag.
    void Pressed(const VyCallAction& sender);

    // For the root view and tests.
    platform::ui::TextField& IdField() { return id_; }
    VyCallAction& Voice() { return *voice_; }
    VyCallAction& Video() { return *video_; }
    VyCallAction& Resume() { return *resume_; }
    VyCallAction& KeypadTab() { return *keypadTab_; }
    VyCallAction& ContactsTab() { return *contactsTab_; }
    VyCallAction& Key(std::size_t index) { return *keys_.at(index); }
    const std::vector<std::unique_ptr<VyCallAction>>& ContactButtons() const { return contactButtons_; }
    // The pane's button with the tag (call_tags.h), or null when it has none.
    VyCallAction* ButtonWithTag(int tag);
    const std::vector<AddressBook::Entry>& Contacts() const { return contacts_; }
    bool ContactsPage() const { return contactsPage_; }
    const ui::Rect& DialCard() const { return dialCard_; }
    const ui::Rect& ContactsCard() const { return contactsCard_; }

    void Draw(platform::ui::ViewRect dirty) override;

private:
    std::unique_ptr<VyCallAction> Button(std::string_view title, int tag);
    bool CallingBlocked() const;
    void StartCallTo(const std::string& target, bool video);
    void SetDigits(const std::string& digits);
    // Fits the field's colours and font to the theme and to whether it shows the placeholder.
    void ApplyFieldLook();
    void DrawDialCard() const;
    void DrawContactsCard() const;

    platform::ui::TextField id_;
    std::unique_ptr<VyCallAction> voice_;
    std::unique_ptr<VyCallAction> video_;
    std::unique_ptr<VyCallAction> resume_;
    std::unique_ptr<VyCallAction> keypadTab_;
    std::unique_ptr<VyCallAction> contactsTab_;
    std::array<std::unique_ptr<VyCallAction>, 12> keys_;
    std::vector<std::unique_ptr<VyCallAction>> contactButtons_;  // voice then video per contact
    std::vector<AddressBook::Entry> contacts_;
    bool contactsPage_ = false;
    bool formatting_ = false;
    ui::Rect dialCard_;
    ui::Rect contactsCard_;
    double minimumHeight_ = 0;
    bool wide_ = false;
    double margin_ = 0;
    bool conversationActive_ = false;
    bool available_ = true;
    std::string explanation_;
    // The theme and emptiness the field's look was last fitted to.
    std::optional<bool> fieldDark_;
    std::optional<bool> fieldEmpty_;
};

}  // namespace vorlyn::callspane
