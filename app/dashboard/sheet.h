#pragma once

// A small sheet that asks for one or more pieces of text: a heading, an explanation, labelled fields and two or
// three buttons, in the application's palette. It can check the values before "OK" closes it, showing the problem
// in place of the explanation, and hands the values to a done handler once. Main thread only; whoever begins a
// sheet keeps its controller alive until the done handler has run.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/label.h"
#include "platform/ui/push_button.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace vorlyn {

// The sheet's content: the heading and the explanation (or a validation message) over the palette's background.
class VySheetView : public platform::ui::View {
public:
    std::string heading;
    std::string explain;

    void Draw(platform::ui::ViewRect dirty) override;
};

struct VySheetField {
    std::string label;
    std::unique_ptr<platform::ui::Label> labelView;
    std::unique_ptr<platform::ui::TextField> field;  // a secure field for secure sheets
};

class VySheetController {
public:
    // An error text keeps the sheet open and is shown in place of the explanation; nullopt accepts.
    using Validate = std::function<std::optional<std::string>(const std::vector<std::string>& values)>;
    using Done = std::function<void(bool ok, std::vector<std::string> values, bool tertiary)>;

    static constexpr double kWidth = 470;

    // Placeholders and prefills may be shorter than the labels; an empty tertiary title shows two buttons.
    static std::unique_ptr<VySheetController> SheetWithHeading(std::string_view heading, std::string_view explain,
                                                               const std::vector<std::string>& fieldLabels,
                                                               const std::vector<std::string>& placeholders,
                                                               const std::vector<std::string>& prefills, bool secure,
                                                               std::string_view okTitle,
                                                               std::string_view tertiaryTitle);
    ~VySheetController();
    VySheetController(const VySheetController&) = delete;
    VySheetController& operator=(const VySheetController&) = delete;

    Validate validate;
    Done onDone;

    platform::ui::Window& window() { return *window_; }
    VySheetView& view() { return *view_; }
    const std::vector<VySheetField>& fields() const { return fields_; }

    // Shows the sheet on `parent`.
    void BeginOn(platform::ui::Window& parent);
    std::vector<std::string> Values() const;
    // OK (ok, not tertiary) runs the check first; the others close at once.
    void Finish(bool ok, bool tertiary);
    void OnOk() { Finish(true, false); }
    void OnCancel() { Finish(false, false); }
    void OnTertiary() { Finish(true, true); }

private:
    VySheetController() = default;

    std::unique_ptr<platform::ui::Window> window_;
    std::unique_ptr<VySheetView> view_;
    std::vector<VySheetField> fields_;
    std::vector<std::unique_ptr<platform::ui::PushButton>> buttons_;
    platform::ui::Window* parent_ = nullptr;
    bool finished_ = false;
};

}  // namespace vorlyn
