#pragma once

#include <memory>

#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace vorlyn::setup {

// Which check of this desktop a permission example pictures.
enum class PermissionCheck {
    ScreenCapture,  // screen capture of this display works
    InputInjection,  // input can be injected through XTest
};

// The pictured indicator of a permission example, in its "not yet" position; clicks pass through it.
class ExampleSwitch : public platform::ui::View {
public:
    ExampleSwitch();
    void Draw(platform::ui::ViewRect dirty) override;
};

// An inert card that shows what the setup window checks for a permission on this desktop and what a person does
// to pass it. Its switch is what the guide points at while the example is shown. Made with a 616 x 280 frame.
class PermissionExample : public platform::ui::View {
public:
    PermissionExample(platform::ui::ViewRect frame, PermissionCheck check);

    ExampleSwitch& SwitchExample() { return switch_; }
    platform::ui::Label& PermissionName() { return *name_; }

    void Draw(platform::ui::ViewRect dirty) override;

private:
    ExampleSwitch switch_;
    std::unique_ptr<platform::ui::Label> caption_;
    std::unique_ptr<platform::ui::Label> name_;
    std::unique_ptr<platform::ui::Label> row_;
    std::unique_ptr<platform::ui::Label> instruction_;
    std::unique_ptr<platform::ui::Label> disclaimer_;
};

}  // namespace vorlyn::setup
