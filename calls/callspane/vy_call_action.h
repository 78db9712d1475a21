#pragma once

// The pane's self-drawn button: a styled push button for plain titles, or a rounded face with a symbol and title,
// or a keypad key with its digit over its letters. It is highlighted while pressed, runs its action on a click (or
// Space while it has the keyboard focus, which only Tab gives it), and draws a focus mark while focused.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ui/view.h"

namespace vorlyn::callspane {

class VyCallAction final : public platform::ui::View {
public:
    // The values of ui::ButtonStyle.
    static constexpr int kPrimary = 0;
    static constexpr int kSecondary = 1;

    VyCallAction(std::string_view title, int tag);

    const std::string& Title() const { return title_; }
    void SetTitle(std::string_view title);
    int Tag() const { return tag_; }
    int CallStyle() const { return callStyle_; }
    void SetCallStyle(int callStyle);
    // A symbol's name (platform/ui/draw/symbols.h); empty for none.
    const std::string& Symbol() const { return symbol_; }
    void SetSymbol(std::string_view symbol);
    // The letters under a keypad digit; none on every other button.
    const std::optional<std::string>& KeyLetters() const { return keyLetters_; }
    void SetKeyLetters(std::optional<std::string> keyLetters);
    // What assistive technologies announce; the title unless set otherwise.
    const std::string& AccessibilityLabel() const { return accessibilityLabel_; }
    void SetAccessibilityLabel(std::string_view label);
    // Return (and keypad Enter) in the button's window clicks it while it is shown and enabled.
    void SetClickedByReturn(bool clickedByReturn) { clickedByReturn_ = clickedByReturn; }
    bool IsHighlighted() const { return highlighted_; }

    void SetAction(std::function<void(VyCallAction&)> action) { action_ = std::move(action); }
    // Runs the action when the button is enabled, as a click does.
    void PerformClick();

    void Draw(platform::ui::ViewRect dirty) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    void MouseDragged(const platform::ui::MouseEvent& event) override;
    void MouseUp(const platform::ui::MouseEvent& event) override;
    bool KeyDown(const platform::ui::KeyEvent& event) override;
    bool PerformKeyEquivalent(const platform::ui::KeyEvent& event) override;

private:
    void SetHighlighted(bool highlighted);

    std::string title_;
    int tag_;
    int callStyle_ = kSecondary;
    std::string symbol_;
    std::optional<std::string> keyLetters_;
    std::string accessibilityLabel_;
    bool clickedByReturn_ = false;
    bool highlighted_ = false;
    std::function<void(VyCallAction&)> action_;
};

}  // namespace vorlyn::callspane
