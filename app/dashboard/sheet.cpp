/*
 * Builds a text-entry sheet, shows it on a parent window and turns its buttons into one result.
 * SheetWithHeading lays out the window, fields and buttons; the caller then sets validate and
 * onDone and calls BeginOn. The buttons lead to Finish, which reads the fields, may keep the sheet
 * open with a message from validate, and otherwise ends the sheet before it calls onDone. The
 * controller owns the window and its contents, so destroying it while the sheet is attached ends
 * the sheet without calling onDone.
 */
#include "app/dashboard/sheet.h"

#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "app/ui/window_chrome.h"
#include "platform/ui/secure_text_field.h"

namespace vorlyn {

namespace {

// Vertical distance from one label to the next: a 16-high label, its field at 20 to 46, then a gap
// of 12.
constexpr double kFieldPitch = 58;
// With a margin of 24 on both sides this fills kWidth: 24 + 422 + 24 = 470.
constexpr double kFieldWidth = 422;
constexpr double kButtonHeight = 30;

// Null past the end of the list, which lets placeholders and prefills be shorter than the labels.
// The pointer refers into the caller's list.
const std::string* At(const std::vector<std::string>& list, std::size_t i) { return i < list.size() ? &list[i] : nullptr; }

}  // namespace

// Repaints the full bounds whatever part is dirty, so a longer old explanation leaves nothing
// behind when Finish swaps in a message.
void VySheetView::Draw(platform::ui::ViewRect) {
    const platform::ui::ViewRect bounds = Bounds();
    ui::FillSolid({0, 0, bounds.width, bounds.height}, ui::P()[ui::kBg]);
    ui::DrawLine({24, 20, bounds.width - 24, 46}, heading, ui::FontRole::Title, ui::P()[ui::kText], 0);
    if (!explain.empty()) {
        ui::DrawTrackedText({24, 50, bounds.width - 24, 90}, explain, ui::FontRole::Small, ui::P()[ui::kTextDim], 0,
                            ui::kTextWrap);
    }
}

std::unique_ptr<VySheetController> VySheetController::SheetWithHeading(
    std::string_view heading, std::string_view explain, const std::vector<std::string>& fieldLabels,
    const std::vector<std::string>& placeholders, const std::vector<std::string>& prefills, bool secure,
    std::string_view okTitle, std::string_view tertiaryTitle) {
    std::unique_ptr<VySheetController> sheet(new VySheetController());
    // Without an explanation the fields move up into its place.
    const double top = explain.empty() ? 62 : 96;
    // The 66 below the fields holds the button row. Two fields with an explanation give 2 * 58 +
    // 96 + 66 = 278, which puts the buttons at 278 - 46 = 232, below the last field's end at 200.
    const double height = static_cast<double>(fieldLabels.size()) * kFieldPitch + top + 66;
    sheet->window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, kWidth, height},
                                                            platform::ui::kWindowTitled);
    sheet->view_ = std::make_unique<VySheetView>();
    sheet->view_->heading = heading;
    sheet->view_->explain = explain;
    sheet->view_->SetFrame({0, 0, kWidth, height});
    sheet->window_->SetContentView(*sheet->view_);
    ui::ApplyWindowChrome(sheet->window_.get());

    for (std::size_t i = 0; i < fieldLabels.size(); ++i) {
        const double y = top + static_cast<double>(i) * kFieldPitch;
        VySheetField entry;
        entry.label = fieldLabels[i];
        entry.field = secure ? std::make_unique<platform::ui::SecureTextField>()
                             : std::make_unique<platform::ui::TextField>();
        entry.field->SetFrame({24, y + 20, kFieldWidth, 26});
        entry.field->SetFont(ui::Fnt(ui::FontRole::Body));
        entry.field->SetBordered(false);
        entry.field->SetBackgroundColour(ui::P()[ui::kInset]);
        entry.field->SetTextColour(ui::P()[ui::kText]);
        if (const std::string* placeholder = At(placeholders, i)) entry.field->SetPlaceholder(*placeholder);
        if (const std::string* prefill = At(prefills, i); prefill != nullptr && !prefill->empty()) {
            entry.field->SetText(*prefill);
        }
        entry.labelView = std::make_unique<platform::ui::Label>(fieldLabels[i]);
        entry.labelView->SetFrame({24, y, kFieldWidth, 16});
        entry.labelView->SetFont(ui::Fnt(ui::FontRole::Caption));
        entry.labelView->SetTextColour(ui::P()[ui::kTextDim]);
        sheet->view_->AddSubview(*entry.field);
        sheet->view_->AddSubview(*entry.labelView);
        sheet->fields_.push_back(std::move(entry));
    }

    // The button actions hold the plain pointer, which stays valid when the unique_ptr is returned
    // because the controller itself does not move, and the controller owns the buttons.
    VySheetController* controller = sheet.get();
    const auto addButton = [&](std::string_view title, double x, double width, std::function<void()> action) {
        auto button = std::make_unique<platform::ui::PushButton>(title);
        button->SetFrame({x, height - 46, width, kButtonHeight});
        button->SetAction(std::move(action));
        controller->view_->AddSubview(*button);
        controller->buttons_.push_back(std::move(button));
        return controller->buttons_.back().get();
    };
    addButton(okTitle, 346, 96, [controller] { controller->OnOk(); })->SetKeyEquivalent("\r");
    addButton("Cancel", 240, 96, [controller] { controller->OnCancel(); });
    if (!tertiaryTitle.empty()) addButton(tertiaryTitle, 24, 170, [controller] { controller->OnTertiary(); });
    if (!sheet->fields_.empty()) sheet->fields_.front().field->MakeFirstResponder();
    return sheet;
}

// Reads parent_, so a parent passed to BeginOn has to outlive the controller. The comparison keeps
// it from ending some other sheet attached there.
VySheetController::~VySheetController() {
    if (parent_ != nullptr && parent_->AttachedSheet() == window_.get()) parent_->EndSheet(*window_, 0);
}

void VySheetController::BeginOn(platform::ui::Window& parent) {
    parent_ = &parent;
    // The end code is ignored here because Finish delivers the result through onDone.
    parent.BeginSheet(*window_, [](int) {});
}

std::vector<std::string> VySheetController::Values() const {
    std::vector<std::string> values;
    values.reserve(fields_.size());
    for (const VySheetField& entry : fields_) values.push_back(entry.field->Text());
    return values;
}

// Cancel and the tertiary button skip validate, and both still pass the field values on.
void VySheetController::Finish(bool ok, bool tertiary) {
    if (finished_) return;
    std::vector<std::string> values = Values();
    if (ok && !tertiary && validate) {
        // Returning with finished_ still false lets the user correct the text and press OK again.
        if (std::optional<std::string> problem = validate(values)) {
            view_->explain = std::move(*problem);
            view_->SetNeedsDisplay();
            return;
        }
    }
    // Set before EndSheet and onDone, so a second call made from within either returns at once.
    finished_ = true;
    if (parent_ != nullptr) parent_->EndSheet(*window_, ok ? 1 : 0);
    // Called after the sheet has ended, so the handler can put an alert on the same parent.
    if (onDone) onDone(ok, std::move(values), tertiary);
}

}  // namespace vorlyn
