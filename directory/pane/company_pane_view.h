#pragma once

// The Company pane drawn with the kit: header, counts, the computers or technicians table, the customer menu, the
// search field and the buttons, all showing a PaneModel and sending it the clicks. The view polls the model four
// times a second. Main thread only; the model outlives the view.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/primitives.h"
#include "directory/pane/company_pane_model.h"
#include "platform/ui/menu.h"
#include "platform/ui/text_field.h"
#include "platform/ui/timer.h"
#include "platform/ui/view.h"

namespace vorlyn::company {

// The pane's self-drawn buttons, in the order they are made.
enum class PaneButton : std::size_t { Refresh, Manage, Computers, Technicians, Connect, SignIn, Count };

// Where the pane's parts go in a view of width and height (flipped, top left origin).
struct PaneLayout {
    std::array<ui::Rect, static_cast<std::size_t>(PaneButton::Count)> buttons;
    ui::Rect customer;
    ui::Rect search;
    ui::Rect table;  // header and rows
};
PaneLayout LayOutPane(double width, double height, bool technicians);

// The column widths of the current mode in a table of inner width `inner`.
std::vector<double> ColumnWidths(bool technicians, double inner);

class CompanyPaneView final : public platform::ui::View {
public:
    static constexpr double kRowHeight = 36;
    static constexpr double kHeaderHeight = 28;

    // `visible` tells the poll whether the pane can be seen (its window shown, the pane selected).
    CompanyPaneView(PaneModel& model, std::function<bool()> visible, std::function<void()> showAccount);
    ~CompanyPaneView() override;

    // Brings the controls and the drawing up to date with the model.
    void Sync();
    void ApplyTheme();
    // One poll as the timer does it.
    void PollOnce();
    // A click on the button as the pointer would give it (nothing when it is hidden or disabled).
    void Press(PaneButton button);
    platform::ui::TextField& SearchField() { return search_; }
    platform::ui::Menu& CustomerMenu() { return *customerMenu_; }
    PaneLayout Layout() const;
    // The table row under a point of the view, if any.
    std::optional<std::size_t> RowAt(ui::Point point) const;
    // How far the table's columns are scrolled to the left: columns wider than the table scroll sideways.
    double ScrollX() const { return scrollX_; }

    void Draw(platform::ui::ViewRect dirty) override;
    void DidResize(platform::ui::ViewSize size) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    bool ScrollWheel(const platform::ui::ScrollEvent& event) override;
    bool KeyDown(const platform::ui::KeyEvent& event) override;

private:
    bool ButtonHidden(PaneButton button, const PaneControls& controls) const;
    bool ButtonEnabled(PaneButton button, const PaneControls& controls) const;
    void RebuildCustomerMenu();
    void DrawTable(const ui::Rect& table);

    PaneModel& model_;
    std::function<bool()> visible_;
    std::function<void()> showAccount_;
    platform::ui::TextField search_;
    std::unique_ptr<platform::ui::Menu> customerMenu_;
    std::vector<std::pair<std::string, std::string>> menuItems_;
    platform::ui::Timer timer_;
    double scrollY_ = 0;
    double scrollX_ = 0;
};

}  // namespace vorlyn::company
