/*
 * Builds the sign-in panel on first use and shows it as a sheet over a parent window. Edits and
 * clicks go to the PaneModel, and its sheet state comes back through Sync, which also ends the
 * sheet once the model has marked it closed. Until Show has built the panel there are no widgets,
 * so Sync and ApplyTheme return at once and the widget accessors must not be used.
 */
#include "directory/pane/account_sheet.h"

#include "app/ui/fonts.h"
#include "app/ui/primitives.h"
#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "app/ui/window_chrome.h"

namespace vorlyn::company {

namespace {

// Frames are given from the panel's bottom left; the views are placed from its top left.
platform::ui::ViewRect FromBottom(double x, double y, double width, double height) {
    // The heading at y 248 with height 26 gets the top 300 - 248 - 26 = 26.
    return {x, AccountSheet::kHeight - y - height, width, height};
}

}  // namespace

// The panel's background and heading.
class AccountSheet::Content final : public platform::ui::View {
public:
    void Draw(platform::ui::ViewRect) override {
        const platform::ui::ViewRect bounds = Bounds();
        ui::FillSolid({0, 0, bounds.width, bounds.height}, ui::P()[ui::kBg]);
        const platform::ui::ViewRect heading = FromBottom(24, 248, 470, 26);
        ui::DrawLine({heading.x, heading.y, heading.x + heading.width, heading.y + heading.height},
                     "Sign in with your email code", ui::FontRole::Display, ui::P()[ui::kText], 0);
    }
};

AccountSheet::AccountSheet(PaneModel& model, std::function<platform::ui::Window*()> parent)
    : model_(model), parent_(std::move(parent)) {}

AccountSheet::~AccountSheet() {
    // The sheet has to end before panel_ is destroyed, or the parent would keep a destroyed window
    // attached. attachedTo_ is a plain pointer, so that parent must still exist here.
    if (attachedTo_ != nullptr && panel_ && attachedTo_->AttachedSheet() == panel_.get()) {
        attachedTo_->EndSheet(*panel_, 0);
    }
}

void AccountSheet::Build() {
    panel_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, kWidth, kHeight},
                                                    platform::ui::kWindowTitled);
    panel_->SetTitle("VorlYn-Remote account");
    content_ = std::make_unique<Content>();
    content_->SetFrame({0, 0, kWidth, kHeight});
    panel_->SetContentView(*content_);

    email_ = std::make_unique<platform::ui::TextField>();
    email_->SetFrame(FromBottom(24, 199, 300, 28));
    email_->SetPlaceholder("Account email");
    email_->SetChangeHandler([this] { model_.SetEmailText(email_->Text()); });
    code_ = std::make_unique<platform::ui::SecureTextField>();
    code_->SetFrame(FromBottom(24, 153, 300, 28));
    code_->SetPlaceholder("6-digit code");
    code_->SetChangeHandler([this] { model_.SetCodeText(code_->Text()); });
    status_ = std::make_unique<platform::ui::Label>();
    status_->SetFrame(FromBottom(24, 62, 472, 74));
    status_->SetWraps(true);
    status_->SetFont(ui::Fnt(ui::FontRole::Body));
    for (platform::ui::Widget* widget : {static_cast<platform::ui::Widget*>(email_.get()),
                                         static_cast<platform::ui::Widget*>(code_.get()),
                                         static_cast<platform::ui::Widget*>(status_.get())}) {
        content_->AddSubview(*widget);
    }
    // Content gets only a reference; the returned pointer is stored in a member, which owns the
    // button and must keep it while the panel is in use.
    const auto button = [this](std::string_view title, platform::ui::ViewRect frame, std::function<void()> action) {
        auto made = std::make_unique<platform::ui::PushButton>(title);
        made->SetFrame(frame);
        made->SetAction(std::move(action));
        content_->AddSubview(*made);
        return made;
    };
    codeButton_ = button("Send email code", FromBottom(334, 197, 164, 32), [this] { model_.RequestCode(); });
    activateButton_ = button("Sign in", FromBottom(334, 151, 164, 32), [this] { model_.Activate(); });
    signOutButton_ = button("Sign out", FromBottom(24, 18, 100, 32), [this] { model_.SignOut(); });
    doneButton_ = button("Done", FromBottom(396, 18, 100, 32), [this] { model_.CloseAccount(); });
    // "\x1b" is the escape character, so the Escape key works as Done.
    doneButton_->SetKeyEquivalent("\x1b");
    ApplyTheme();
}

bool AccountSheet::Attached() const {
    // The parent is asked too, so a sheet that was ended elsewhere counts as detached and Show can
    // open it again.
    return attachedTo_ != nullptr && panel_ && attachedTo_->AttachedSheet() == panel_.get();
}

void AccountSheet::Show() {
    if (Attached()) return;
    platform::ui::Window* parent = parent_ ? parent_() : nullptr;
    // Checked before Build, so without a window neither the panel nor the model's open state
    // changes.
    if (parent == nullptr) return;
    if (!panel_) Build();
    // Opens the sheet in the model before the panel is attached. The Sync at the end would
    // otherwise find it closed and take the panel down again.
    model_.ShowAccount();
    email_->SetText(model_.Sheet().email);
    ApplyTheme();
    attachedTo_ = parent;
    parent->BeginSheet(*panel_, [](int) {});
    email_->MakeFirstResponder();
    Sync();
}

void AccountSheet::Sync() {
    if (!panel_) return;
    const SheetState& sheet = model_.Sheet();
    // An equal text is left alone, so a Sync during typing does not replace what is in the field.
    // A code wiped by the model differs and empties the code field.
    if (email_->Text() != sheet.email) email_->SetText(sheet.email);
    if (code_->Text() != sheet.code) code_->SetText(sheet.code);
    status_->SetText(sheet.status);
    // "Sign out" and "Done" are not in this list and stay usable during an account call; Done
    // makes the pending answer stale.
    for (platform::ui::Widget* widget : {static_cast<platform::ui::Widget*>(codeButton_.get()),
                                         static_cast<platform::ui::Widget*>(activateButton_.get()),
                                         static_cast<platform::ui::Widget*>(email_.get()),
                                         static_cast<platform::ui::Widget*>(code_.get())}) {
        widget->SetEnabled(!sheet.busy);
    }
    // Done and a successful sign-in both end here by way of the model's open flag. The panel and
    // its widgets are kept for the next Show.
    if (!sheet.open && Attached()) {
        attachedTo_->EndSheet(*panel_, 0);
        attachedTo_ = nullptr;
    }
}

void AccountSheet::ApplyTheme() {
    if (!panel_) return;
    ui::ApplyWindowChrome(panel_.get());
    // The cast gives both list elements one pointer type, which the initializer list needs.
    for (platform::ui::TextField* field : {email_.get(), static_cast<platform::ui::TextField*>(code_.get())}) {
        field->SetFont(ui::Fnt(ui::FontRole::Body));
        field->SetTextColour(ui::P()[ui::kText]);
        field->SetPlaceholderColour(ui::P()[ui::kTextMuted]);
    }
    status_->SetTextColour(ui::P()[ui::kTextDim]);
    // The background and heading take their colours from the theme while drawing, so a redraw is
    // enough for them.
    content_->SetNeedsDisplay();
}

}  // namespace vorlyn::company
