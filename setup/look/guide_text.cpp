/*
 * Builds a wrapping label in the setup style and adds it to the parent by reference; the returned
 * pointer owns the label, so the caller has to keep it while the label is in use.
 */
#include "setup/look/guide_text.h"

#include "platform/ui/draw/fonts.h"
#include "setup/look/setup_colours.h"

namespace vorlyn::setup {

std::unique_ptr<platform::ui::Label> MakeSetupText(platform::ui::Widget& parent, std::string_view text,
                                                   platform::ui::ViewRect frame, double pointSize, bool bold) {
    constexpr int kSemibold = 600;
    auto label = std::make_unique<platform::ui::Label>(text);
    label->SetWraps(true);
    label->SetFont(platform::ui::SystemFont(pointSize, bold ? kSemibold : platform::ui::kWeightRegular));
    label->SetTextColour(Packed(kSetupNavy));
    label->SetFrame(frame);
    parent.AddSubview(*label);
    return label;
}

}  // namespace vorlyn::setup
