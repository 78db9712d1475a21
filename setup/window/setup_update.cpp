// Applying what the window shows for the controller's state to its views, then feeding the guide.

#include "platform/ui/draw/fonts.h"
#include "setup/look/setup_colours.h"
#include "setup/window/presentation.h"
#include "setup/window/setup_window_parts.h"

namespace vorlyn::setupwindow {
namespace {

constexpr int kSemibold = 600;

// Rounds a white level to the nearest byte: 0.92 gives 234.6, plus 0.5 is 235.1, cut to 235. The
// argument must lie between 0 and 1 to fit the byte.
platform::ui::Color Grey(double white) {
    const auto level = static_cast<std::uint8_t>(white * 255 + 0.5);
    return {level, level, level};
}

}  // namespace

// Safe to repeat after any change, since it rewrites the views from a fresh Presentation and keeps
// no record of what was shown before.
void SetupWindow::Parts::UpdatePresentation() {
    // The views are null until Build has made them, and Build sets this flag as its last step.
    if (!built) return;
    const Presentation p = Present(State());
    const SetupState& s = State();
    const Flow& flow = s.flow;

    // Must come before the single settings below: backButton, for one, is in this list too and
    // gets its own enabled state afterwards.
    for (platform::ui::Widget* control : mutationControls) control->SetEnabled(p.mutationControlsEnabled);
    window.SetTitle(p.windowTitle);
    guide->ModeLabel().SetText(p.modeLabel);
    // Rail entry i belongs to step i, so p.rail must not be longer than views.stepButtons.
    for (std::size_t i = 0; i < p.rail.size(); ++i) {
        const RailEntry& entry = p.rail[i];
        TitleButton& button = *views.stepButtons[i];
        button.SetEnabled(entry.enabled);
        button.SetHidden(entry.hidden);
        // Present chooses the height on the rail, which replaces the position Build gave the
        // button.
        button.SetFrame({24, static_cast<double>(entry.y), 272, 26});
        const platform::ui::Color colour = entry.tone == RailTone::Current     ? setup::kSetupGold
                                           : entry.tone == RailTone::Reachable ? Grey(0.92)
                                                                               : Grey(0.48);
        button.SetTitle(entry.title, colour, platform::ui::SystemFont(14, kSemibold));
        button.SetAccessibilityLabel(entry.accessibilityLabel);
    }
    views.laterButton->SetTitle(p.laterTitle, Grey(0.86), platform::ui::SystemFont(13, platform::ui::kWeightMedium));
    views.laterButton->SetEnabled(p.laterEnabled);
    views.backButton->SetHidden(p.backHidden);
    views.backButton->SetEnabled(p.backEnabled);
    views.nextButton->SetTitle(p.nextTitle);
    views.nextButton->SetEnabled(p.nextEnabled);
    views.eyebrow->SetText(p.eyebrow);
    views.heading->SetText(p.heading);
    views.subtitle->SetText(p.subtitle);
    // The status line is taken straight from the state; Present has no part in it.
    views.feedback->SetText(s.feedback);
    views.password->SetPlaceholder(p.passwordPlaceholder);
    views.progress->SetSpinning(p.spinning);

    views.installationLabel->SetText(p.installationText);
    views.installButton->SetTitle(p.installTitle);
    views.installButton->SetHidden(p.installHidden);
    views.openAfterInstallation->SetHidden(p.openAfterInstallationHidden);
    views.identityLabel->SetText(p.identityText);
    views.disableButton->SetHidden(p.disableHidden);
    views.disableButton->SetEnabled(p.disableEnabled);
    // The casts give the braced list a single element type, so one loop can serve all three
    // controls.
    for (platform::ui::Widget* control : {static_cast<platform::ui::Widget*>(views.deployment.get()),
                                          static_cast<platform::ui::Widget*>(views.registerButton.get()),
                                          static_cast<platform::ui::Widget*>(views.retryButton.get())}) {
        control->SetEnabled(p.companyControlsEnabled);
    }
    views.companyHint->SetText(p.companyHint);
    views.companyLabel->SetText(p.companyLabel);
    // Labels, buttons and cards share one index, and GuideWidget uses kScreenCard and kInputCard
    // on the same buttons, so the order must agree everywhere.
    for (std::size_t i = 0; i < p.permissionCards.size(); ++i) {
        const PermissionCard& card = p.permissionCards[i];
        views.permissionLabels[i]->SetText(card.status);
        views.permissionLabels[i]->SetTextColour(setup::Packed(card.success ? kSuccess : kSecondaryText));
        views.permissionButtons[i]->SetTitle(card.button);
    }
    views.summary->SetText(p.summary);

    views.consent->SetChecked(s.boxes.consent);
    views.background->SetChecked(s.boxes.background);
    views.keepAwake->SetChecked(s.boxes.keepAwake);
    views.menuBarOnly->SetChecked(s.boxes.menuBarOnly);
    views.openAfterInstallation->SetChecked(s.boxes.openAfterInstallation);
    // A page shows only if it is the current step and no detail card is open. With step 3 and
    // kNoDetail only pages[3] is visible; with step 3 and kScreenDetail all five are hidden.
    for (std::int64_t i = 0; i < kStepCount; ++i) {
        views.pages[static_cast<std::size_t>(i)]->SetHidden(i != flow.step || flow.permissionDetailKind != kNoDetail);
    }

    // The kind alone is not enough to present a card, because its views are held by a pointer that
    // can be null.
    if (flow.permissionDetailKind == kBackgroundDetail && views.backgroundDetail) {
        PresentBackgroundCard();
    } else if (flow.permissionDetailKind != kNoDetail && views.permissionDetail) {
        PresentPermissionCard();
    } else {
        // The SetText calls above change only the words, so the normal heading look and the Back
        // title are put back here whenever no card is presented.
        views.heading->SetFont(platform::ui::SystemFont(29, kSemibold));
        views.heading->SetTextColour(setup::Packed(setup::kSetupInk));
        views.backButton->SetTitle("Back");
    }
    // Reads the button and not p.nextEnabled because a card's presenter may have run since that
    // value was applied.
    UpdateGuide(views.nextButton->IsEnabled());
}

// Translates the guide's abstract target into a live widget, which stays owned by views. A target
// on a detail card gives nullptr while that card does not exist, so the guide then has no widget
// to point at.
platform::ui::Widget* SetupWindow::Parts::GuideWidget(GuideTarget target) {
    PermissionDetailViews* permission = views.permissionDetail.get();
    switch (target) {
        case GuideTarget::None: return nullptr;
        case GuideTarget::InstallButton: return views.installButton.get();
        case GuideTarget::Consent: return views.consent.get();
        case GuideTarget::NextButton: return views.nextButton.get();
        case GuideTarget::Password: return views.password.get();
        case GuideTarget::Deployment: return views.deployment.get();
        case GuideTarget::ScreenCardButton: return views.permissionButtons[kScreenCard].get();
        case GuideTarget::InputCardButton: return views.permissionButtons[kInputCard].get();
        case GuideTarget::PermissionCheckButton: return permission ? permission->checkButton.get() : nullptr;
        case GuideTarget::PermissionContinueButton: return permission ? permission->continueButton.get() : nullptr;
        // Only the card is tested for null, so a permission card must have its example before the
        // guide is updated.
        case GuideTarget::ExampleSwitch: return permission ? &permission->example->SwitchExample() : nullptr;
        case GuideTarget::BackgroundAccessButton:
            return views.backgroundDetail ? views.backgroundDetail->accessButton.get() : nullptr;
        case GuideTarget::RailAccess: return views.stepButtons[kAccess].get();
        case GuideTarget::RailPermissions: return views.stepButtons[kPermissions].get();
    }
    // The switch has no default, which lets a compiler warn about an enumerator without a case;
    // this return covers values outside the enumeration.
    return nullptr;
}

// GuideFor picks the texts and the target from the state, and GuideWidget resolves the target. It
// runs after the views are updated so that the guide matches what is on screen.
void SetupWindow::Parts::UpdateGuide(bool nextEnabled) {
    const GuideTexts texts = GuideFor(State(), nextEnabled);
    guide->SetStep(texts.heading, texts.detail, texts.task, texts.instruction, GuideWidget(texts.target));
}

}  // namespace vorlyn::setupwindow
