/*
 * Builds the pane's controls, places them for a width and turns presses and typing into calls.
 * Buttons share one handler, Pressed, which tells them apart by tag. Keypad presses rewrite the ID
 * field's text and then take the same path as typing, through ControlTextDidChange, so the field
 * is the only place that holds the digits. FitWidth stores the card rectangles, margin and width
 * mode that the drawing code reads, so it has to run after a change of contacts or page. Calls
 * leave through StartCallTo, which checks the blocking state once more.
 */
#include "calls/callspane/vy_calls_view.h"

#include <algorithm>
#include <utility>

#include "app/ui/fonts.h"
#include "app/ui/theme.h"
#include "calls/callspane/call_tags.h"
#include "calls/callspane/calls_layout.h"
#include "calls/callspane/id_digits.h"
#include "calls/callspane/keypad.h"

namespace vorlyn::callspane {

namespace {

// Both sizes are needed: "123 456 789" has nine digits but eleven characters, and "12345678a" has
// nine characters but eight digits.
bool IsNineDigitId(const std::string& deviceId) {
    return deviceId.size() == kIdDigits && IdDigits(deviceId).size() == kIdDigits;
}

}  // namespace

VyCallsView::VyCallsView(platform::ui::ViewRect frame) {
    SetFrame(frame);
    id_.SetBordered(false);
    id_.SetAlignment(platform::ui::TextAlignment::Centre);
    id_.SetPlaceholder("9-digit VorlYN ID");
    id_.SetAccessibilityLabel("VorlYN ID to call");
    // The handlers capture `this`, so they hold only while the view stays at its address.
    id_.SetChangeHandler([this] { ControlTextDidChange(); });
    id_.SetReturnAction([this] { DialFromKeyboard(); });
    AddSubview(id_);
    ApplyFieldLook();

    voice_ = Button("Call", kTagCall);
    voice_->SetSymbol("phone");
    voice_->SetCallStyle(VyCallAction::kPrimary);
    voice_->SetClickedByReturn(true);
    video_ = Button("Video", kTagVideo);
    video_->SetSymbol("video");
    resume_ = Button("Return to conversation", kTagResume);
    keypadTab_ = Button("Keypad", kTagKeypadTab);
    contactsTab_ = Button("Contacts", kTagContactsTab);
    // The tag doubles as the index in `keys_`. FitWidth dereferences every entry, so the loop has
    // to fill the whole array.
    for (int tag = 0; tag < kKeyCount; ++tag) {
        KeypadKey key = KeypadKeyAt(tag);
        auto& button = keys_[static_cast<std::size_t>(tag)] = Button(key.title, tag);
        button->SetKeyLetters(std::move(key.keyLetters));
        button->SetSymbol(key.symbol);
        button->SetAccessibilityLabel(kKeypadLabels[static_cast<std::size_t>(tag)]);
    }
    // Comes last because SetContacts ends in FitWidth, which dereferences all the buttons made
    // above.
    Refresh();
}

VyCallsView::~VyCallsView() = default;

// The caller owns the button through the returned pointer; AddSubview receives only a reference.
std::unique_ptr<VyCallAction> VyCallsView::Button(std::string_view title, int tag) {
    auto button = std::make_unique<VyCallAction>(title, tag);
    button->SetAction([this](VyCallAction& sender) { Pressed(sender); });
    AddSubview(*button);
    return button;
}

std::string VyCallsView::Digits() const { return IdDigits(id_.Text()); }

void VyCallsView::Refresh() {
    AddressBook& book = AddressBook::Instance();
    book.Load();
    SetContacts(book.Snapshot());
}

void VyCallsView::SetContacts(std::vector<AddressBook::Entry> contacts) {
    // Filtering comes before the buttons are built, so that the buttons at 2i and 2i + 1 belong to
    // contact i.
    std::erase_if(contacts, [](const AddressBook::Entry& entry) { return !IsNineDigitId(entry.deviceId); });
    contacts_ = std::move(contacts);
    contactButtons_.clear();
    contactButtons_.reserve(contacts_.size() * 2);
    for (std::size_t i = 0; i < contacts_.size(); ++i) {
        // Two tags per contact: contact 3 gets kTagFirstContact + 6 for voice and + 7 for video.
        // Pressed reads the kind from the tag's parity, which needs an even kTagFirstContact.
        const int voiceTag = kTagFirstContact + 2 * static_cast<int>(i);
        auto& voice = contactButtons_.emplace_back(Button("Call", voiceTag));
        voice->SetSymbol("phone");
        auto& video = contactButtons_.emplace_back(Button("", voiceTag + 1));
        video->SetSymbol("video");
        video->SetAccessibilityLabel("Video call saved contact");
    }
    // The layout depends on the number of contacts, and the new buttons have no frame or enabled
    // state until this runs.
    FitWidth(Bounds().width, minimumHeight_);
}

void VyCallsView::FitWidth(double width, double minimumHeight) {
    minimumHeight_ = minimumHeight;
    const CallsLayout layout = LayOutCalls(width, minimumHeight, contacts_.size());
    wide_ = layout.wide;
    margin_ = layout.margin;
    dialCard_ = layout.dialCard;
    contactsCard_ = layout.contactsCard;
    // The origin is kept; the height is the layout's result, not the caller's minimum.
    const platform::ui::ViewRect frame = Frame();
    SetFrame({frame.x, frame.y, width, layout.height});

    id_.SetFrame(layout.idField);
    voice_->SetFrame(layout.voice);
    video_->SetFrame(layout.video);
    resume_->SetFrame(layout.resume);
    keypadTab_->SetFrame(layout.keypadTab);
    contactsTab_->SetFrame(layout.contactsTab);
    keypadTab_->SetHidden(wide_);
    contactsTab_->SetHidden(wide_);
    keypadTab_->SetCallStyle(contactsPage_ ? VyCallAction::kSecondary : VyCallAction::kPrimary);
    contactsTab_->SetCallStyle(contactsPage_ ? VyCallAction::kPrimary : VyCallAction::kSecondary);

    // In a wide pane this and `contactsHidden` are both false, so both cards show; in a narrow one
    // exactly one of them is true.
    const bool dialHidden = !wide_ && contactsPage_;
    id_.SetHidden(dialHidden);
    voice_->SetHidden(dialHidden);
    video_->SetHidden(dialHidden);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        keys_[i]->SetFrame(layout.keys[i]);
        keys_[i]->SetHidden(dialHidden);
    }
    const bool contactsHidden = !wide_ && !contactsPage_;
    for (std::size_t i = 0; i < contactButtons_.size(); ++i) {
        const std::size_t contact = i / 2;
        // Even indexes are voice and odd ones video: button 5 is the video button of contact 2.
        contactButtons_[i]->SetFrame(i % 2 == 0 ? ContactVoiceFrame(layout, contact) : ContactVideoFrame(layout, contact));
        contactButtons_[i]->SetHidden(contactsHidden);
    }
    RefreshAvailability();
    SetNeedsDisplay();
}

// Contact buttons need no digit check, since SetContacts kept only nine-digit IDs. The resume
// button depends on the conversation alone, so it stays visible while the pane is unavailable.
void VyCallsView::RefreshAvailability() {
    const bool open = !CallingBlocked();
    const bool dialable = open && Digits().size() == kIdDigits;
    voice_->SetEnabled(dialable);
    video_->SetEnabled(dialable);
    for (const auto& button : contactButtons_) button->SetEnabled(open);
    resume_->SetHidden(!conversationActive_);
}

void VyCallsView::SetConversationActive(bool active) {
    conversationActive_ = active;
    RefreshAvailability();
}

void VyCallsView::SetAvailable(bool available) {
    available_ = available;
    RefreshAvailability();
}

void VyCallsView::SetExplanation(std::string explanation) {
    explanation_ = std::move(explanation);
    SetNeedsDisplay();
}

void VyCallsView::ControlTextDidChange() {
    // SetText below may report its own change through the handler; the flag ends such a nested
    // call at once.
    if (formatting_) return;
    formatting_ = true;
    const std::string text = id_.Text();
    const bool editing = id_.IsFirstResponder();
    // Without focus, as after a keypad press, the end of the text stands in for the caret and the
    // returned caret is ignored.
    const RegroupedId regrouped = RegroupId(text, editing ? id_.CursorPosition() : text.size());
    // Rewriting an unchanged text would cost the field its undo steps.
    if (regrouped.text != text) {
        id_.SetText(regrouped.text);
        // The caret counts in the regrouped text, so it can be set only once that text is in the
        // field.
        if (editing) id_.SetCursorPosition(regrouped.caret);
    }
    formatting_ = false;
    ApplyFieldLook();
    RefreshAvailability();
    SetNeedsDisplay();
}

void VyCallsView::DialFromKeyboard() {
    // The enabled state already stands for nine digits and no block on calling, so Return can do
    // no more than a click on Call.
    if (voice_->IsEnabled()) Pressed(*voice_);
}

void VyCallsView::Pressed(const VyCallAction& sender) {
    const int tag = sender.Tag();
    if (tag == kTagKeypadTab || tag == kTagContactsTab || tag == kTagContactsKey) {
        // The keypad's contacts key acts like the Contacts tab. In a wide pane the choice changes
        // no visibility, but it decides which card shows once the pane is narrow.
        contactsPage_ = tag != kTagKeypadTab;
        FitWidth(Bounds().width, minimumHeight_);
    } else if (tag == kTagResume) {
        if (resumeCall) resumeCall();
    } else if (const std::optional<char> digit = KeypadDigit(tag)) {
        std::string digits = Digits();
        // With nine digits present a further key adds nothing; the same digits are written back
        // and grouped again.
        if (digits.size() < kIdDigits) digits.push_back(*digit);
        SetDigits(digits);
    } else if (tag == kTagEraseKey) {
        std::string digits = Digits();
        // Works on the bare digits, so one press removes a digit and never just a grouping
        // character.
        if (!digits.empty()) digits.pop_back();
        SetDigits(digits);
    } else if (tag == kTagCall || tag == kTagVideo) {
        const std::string digits = Digits();
        if (digits.size() == kIdDigits) StartCallTo(digits, tag == kTagVideo);
    } else if (tag >= kTagFirstContact) {
        // This range has no upper end, so the fixed tags are tested first. Offsets 6 and 7 both
        // halve to contact 3, and a tag past the last contact is ignored.
        const auto index = static_cast<std::size_t>((tag - kTagFirstContact) / 2);
        if (index < contacts_.size()) StartCallTo(contacts_[index].deviceId, tag % 2 == 1);
    }
}

// A pointer to a contact button is valid only until the next SetContacts, which destroys those
// buttons.
VyCallAction* VyCallsView::ButtonWithTag(int tag) {
    for (VyCallAction* button : {voice_.get(), video_.get(), resume_.get(), keypadTab_.get(), contactsTab_.get()}) {
        if (button->Tag() == tag) return button;
    }
    for (const auto& button : keys_) {
        if (button->Tag() == tag) return button.get();
    }
    for (const auto& button : contactButtons_) {
        if (button->Tag() == tag) return button.get();
    }
    return nullptr;
}

bool VyCallsView::CallingBlocked() const { return !available_ || conversationActive_; }

void VyCallsView::StartCallTo(const std::string& target, bool video) {
    // Calling an empty std::function would throw, so a pane without a `startCall` handler does
    // nothing.
    if (CallingBlocked() || !startCall) return;
    startCall(target, video);
}

void VyCallsView::SetDigits(const std::string& digits) {
    id_.SetText(digits);
    // Called directly so that grouping and button states follow even if SetText does not report
    // the change; a second run finds the text already grouped.
    ControlTextDidChange();
}

void VyCallsView::ApplyFieldLook() {
    const bool dark = ui::IsDark();
    // An empty optional differs from both true and false, so the first call sets the colours, and
    // later ones only after a theme change.
    if (fieldDark_ != dark) {
        fieldDark_ = dark;
        const ui::Palette& p = ui::P();
        id_.SetTextColour(p[ui::kText]);
        id_.SetPlaceholderColour(p[ui::kTextMuted]);
        // The field sits on the inset fill of its frame, which the pane draws.
        id_.SetBackgroundColour(p[ui::kInset]);
    }
    // The placeholder reads in the body font, the ID itself in the display font.
    const bool empty = id_.Text().empty();
    if (fieldEmpty_ != empty) {
        fieldEmpty_ = empty;
        id_.SetFont(ui::Fnt(empty ? ui::FontRole::Body : ui::FontRole::Display));
    }
}

}  // namespace vorlyn::callspane
