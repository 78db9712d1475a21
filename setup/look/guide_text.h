#pragma once

#include <memory>
#include <string_view>

#include "platform/ui/geometry.h"
#include "platform/ui/label.h"
#include "platform/ui/widget.h"

namespace vorlyn::setup {

// A wrapping label of the setup look in `parent` at `frame`: the system font of `pointSize`, semibold when `bold`,
// navy text (callers recolour it as they need).
std::unique_ptr<platform::ui::Label> MakeSetupText(platform::ui::Widget& parent, std::string_view text,
                                                   platform::ui::ViewRect frame, double pointSize, bool bold);

}  // namespace vorlyn::setup
