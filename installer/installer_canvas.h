#pragma once

#include <functional>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/view.h"

namespace vorlyn::installer {

// A plain fill of one colour (the installer's page, its separator), or a white card with a rounded grey edge.
class InstallerCanvas : public platform::ui::View {
public:
    explicit InstallerCanvas(platform::ui::Color fill);
    // The white card.
    InstallerCanvas();

    // Return or Enter pressed anywhere in the canvas's window runs it, before the focused control sees the key.
    void SetReturnAction(std::function<void()> action) { returnAction_ = std::move(action); }

    void Draw(platform::ui::ViewRect dirty) override;
    bool PerformKeyEquivalent(const platform::ui::KeyEvent& event) override;

private:
    bool card_;
    platform::ui::Color fill_;
    std::function<void()> returnAction_;
};

}  // namespace vorlyn::installer
