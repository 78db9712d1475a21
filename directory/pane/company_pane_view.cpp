/*
 * Turns the state of a PaneModel into a drawn pane and turns clicks, keys and scrolling into calls
 * on that model. LayOutPane gives the rectangles from size and mode alone, and both drawing and
 * hit testing ask for them afresh, so what is seen and what reacts stay in step. Sync is the
 * meeting point after a change: it updates the search field and customer menu, limits both scroll
 * offsets and asks for a repaint. A timer polls the model, while the view keeps no rows or
 * selection of its own.
 */
#include "directory/pane/company_pane_view.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>

#include "app/ui/form_buttons.h"
#include "app/ui/fonts.h"
#include "app/ui/text.h"
#include "app/ui/theme.h"
#include "directory/pane/pane_texts.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/key_codes.h"

namespace vorlyn::company {

namespace {

// Indexed by PaneButton, so the order here must follow the enum. Draw replaces the first title
// with the model's refreshTitle.
constexpr std::array<std::string_view, static_cast<std::size_t>(PaneButton::Count)> kTitles = {
    "Refresh", "Manage online", "Computers", "Technicians", "Connect", "Sign in"};

ui::Rect At(double x, double y, double width, double height) { return {x, y, x + width, y + height}; }
// A negative distance grows the rectangle, which DrawTable uses to put its frame outside the
// table.
ui::Rect Inset(const ui::Rect& r, double d) { return {r.left + d, r.top + d, r.right - d, r.bottom - d}; }
std::size_t Index(PaneButton button) { return static_cast<std::size_t>(button); }

}  // namespace

// All sizes that depend on the view are held at 1 or more, so a tiny window gives no inverted
// rectangle. At a width of 940 the menu is 220 wide and ends at 244, and the search field runs
// from 262 to 798. Its drawn frame adds 8 on both sides, leaving gaps of 10 to the menu and to
// Connect at 816. The technicians table starts at 174, in the place of the filter row.
PaneLayout LayOutPane(double width, double height, bool technicians) {
    const double inner = std::max(width - 48, 1.0);
    const double menu = std::min(inner / 3, 220.0);
    const double tableTop = technicians ? 174 : 222;
    PaneLayout layout;
    layout.buttons[Index(PaneButton::Refresh)] = At(width - 122, 24, 98, 36);
    layout.buttons[Index(PaneButton::Manage)] = At(width - 260, 24, 128, 36);
    layout.buttons[Index(PaneButton::Computers)] = At(24, 124, 150, 36);
    layout.buttons[Index(PaneButton::Technicians)] = At(184, 124, 130, 36);
    layout.buttons[Index(PaneButton::Connect)] = At(width - 124, 174, 100, 36);
    layout.buttons[Index(PaneButton::SignIn)] = At(24, 260, 140, 36);
    layout.customer = At(24, 174, menu, 36);
    layout.search = At(menu + 42, 182, std::max(width - menu - 184, 1.0), 22);
    layout.table = At(24, tableTop, inner, std::max(height - 54 - tableTop, 1.0));
    return layout;
}

// Only the first two computer columns follow the table width; the others keep their fixed widths,
// so the sum can exceed `inner` and the table then scrolls sideways. With an inner width of 892 a
// quarter is 223, which gives 220 and 190; with 480 it is 120, which gives 130 and 120.
std::vector<double> ColumnWidths(bool technicians, double inner) {
    std::vector<double> widths;
    if (technicians) {
        for (const Column& column : kTechnicianColumns) widths.push_back(column.width);
        return widths;
    }
    for (const Column& column : kComputerColumns) widths.push_back(column.width);
    widths[0] = std::clamp(inner * 0.25, 130.0, 220.0);
    widths[1] = std::clamp(inner * 0.25, 120.0, 190.0);
    return widths;
}

// The timer is started last, after ApplyTheme and Sync, so the first poll meets a finished view.
// Nothing in this class installs the model's changed handler, so whoever connects the two has to
// call Sync when the model changes.
CompanyPaneView::CompanyPaneView(PaneModel& model, std::function<bool()> visible, std::function<void()> showAccount)
    : model_(model),
      visible_(std::move(visible)),
      showAccount_(std::move(showAccount)),
      customerMenu_(std::make_unique<platform::ui::Menu>()),
      timer_(std::chrono::milliseconds(250), true, [this] { PollOnce(); }) {
    SetFrame({0, 0, 940, 734});
    SetAcceptsFirstResponder(true);
    search_.SetBordered(false);
    search_.SetFont(ui::Fnt(ui::FontRole::Body));
    search_.SetPlaceholder("Search computers, customers or IDs");
    search_.SetChangeHandler([this] { model_.SetSearchText(search_.Text()); });
    search_.SetReturnAction([this] { model_.ConnectSelected(); });
    AddSubview(search_);
    ApplyTheme();
    Sync();
    timer_.Start();
}

// The timer's callback uses this view, so polling ends before the members go.
CompanyPaneView::~CompanyPaneView() { timer_.Stop(); }

// The model is polled even when the pane cannot be seen, with false, so that it still takes in the
// client's news. A missing `visible_` function counts as not visible.
void CompanyPaneView::PollOnce() { model_.Poll(visible_ && visible_() && !IsHidden()); }

PaneLayout CompanyPaneView::Layout() const {
    const platform::ui::ViewRect bounds = Bounds();
    return LayOutPane(bounds.width, bounds.height, model_.TechniciansMode());
}

// Safe to repeat at any time, as it works only from the model, the bounds and the current offsets.
// Call it after anything that alters the rows, the mode, the size or an offset.
void CompanyPaneView::Sync() {
    const PaneControls controls = model_.Controls();
    const ui::Rect search = Layout().search;
    search_.SetHidden(controls.connectHidden);
    if (!controls.connectHidden) search_.SetFrame({search.left, search.top, search.Width(), search.Height()});
    // While the model holds the text just typed, both sides are equal and the field is left alone;
    // only a differing text is written back.
    if (search_.Text() != model_.SearchText()) search_.SetText(model_.SearchText());
    if (menuItems_ != model_.CustomerItems()) RebuildCustomerMenu();
    const std::size_t rows = model_.Rows().size();
    const double visibleRows = std::max(Layout().table.Height() - kHeaderHeight, 0.0);
    // Fewer rows or a taller view can leave the offset past the end. Twenty rows take 720, and a
    // table 458 high shows 430 of them below the header, so the offset may reach 290. When all
    // rows fit, the inner max makes the limit 0 and also keeps the clamp's upper bound from
    // falling below its lower one.
    scrollY_ = std::clamp(scrollY_, 0.0, std::max(static_cast<double>(rows) * kRowHeight - visibleRows, 0.0));
    const double tableWidth = Layout().table.Width();
    const std::vector<double> widths = ColumnWidths(model_.TechniciansMode(), tableWidth);
    const double columns = std::accumulate(widths.begin(), widths.end(), 0.0);
    scrollX_ = std::clamp(scrollX_, 0.0, std::max(columns - tableWidth, 0.0));
    SetNeedsDisplay();
}

// The search field is handed its colours here, whereas the rest of the pane reads the palette on
// each Draw. After a change of theme this has to be called, or the field keeps the old colours.
void CompanyPaneView::ApplyTheme() {
    search_.SetTextColour(ui::P()[ui::kText]);
    search_.SetPlaceholderColour(ui::P()[ui::kTextMuted]);
    search_.SetBackgroundColour(ui::P()[ui::kInset]);
    SetNeedsDisplay();
}

// Each item carries its position, which is the index SelectCustomer expects, so the items must be
// added in the model's order. The old menu is destroyed here: a reference taken earlier from
// CustomerMenu() is no longer valid.
void CompanyPaneView::RebuildCustomerMenu() {
    menuItems_ = model_.CustomerItems();
    customerMenu_ = std::make_unique<platform::ui::Menu>();
    for (std::size_t i = 0; i < menuItems_.size(); ++i) {
        customerMenu_->AddItem(menuItems_[i].second, [this, i](platform::ui::MenuItem&) { model_.SelectCustomer(i); });
    }
}

bool CompanyPaneView::ButtonHidden(PaneButton button, const PaneControls& c) const {
    switch (button) {
        case PaneButton::Refresh: return false;
        case PaneButton::Manage: return c.manageHidden;
        case PaneButton::Computers: return c.computersHidden;
        case PaneButton::Technicians: return c.techniciansHidden;
        case PaneButton::Connect: return c.connectHidden;
        case PaneButton::SignIn: return c.signInHidden;
        case PaneButton::Count: break;
    }
    return true;
}

// Computers and Sign in have no enabled flag in PaneControls; they work whenever they are shown.
bool CompanyPaneView::ButtonEnabled(PaneButton button, const PaneControls& c) const {
    switch (button) {
        case PaneButton::Refresh: return c.refreshEnabled;
        case PaneButton::Manage: return c.manageEnabled;
        case PaneButton::Technicians: return c.techniciansEnabled;
        case PaneButton::Connect: return c.connectEnabled;
        case PaneButton::Computers:
        case PaneButton::SignIn: return true;
        case PaneButton::Count: break;
    }
    return false;
}

// The controls are read anew here, so a call that does not come from MouseDown meets the same
// conditions. Sign in goes to the view's own callback, not to the model.
void CompanyPaneView::Press(PaneButton button) {
    const PaneControls controls = model_.Controls();
    if (ButtonHidden(button, controls) || !ButtonEnabled(button, controls)) return;
    switch (button) {
        case PaneButton::Refresh: model_.Refresh(); break;
        case PaneButton::Manage: model_.Manage(); break;
        case PaneButton::Computers: model_.ShowComputers(); break;
        case PaneButton::Technicians: model_.ShowTechnicians(); break;
        case PaneButton::Connect: model_.ConnectSelected(); break;
        case PaneButton::SignIn:
            if (showAccount_) showAccount_();
            break;
        case PaneButton::Count: break;
    }
}

// Inverse of the row positions in DrawTable, so both must use the same heights and offset. With
// the table top at 222, a scroll offset of 50 and a point at y 300, the distance is 300 - 222 - 28
// + 50 = 100, which is row 2. The header and the blank space below the last row give none. Sync
// keeps the offset at 0 or more, so the value cast is not negative.
std::optional<std::size_t> CompanyPaneView::RowAt(ui::Point point) const {
    const PaneControls controls = model_.Controls();
    const ui::Rect table = Layout().table;
    if (controls.tableHidden || !ui::PtInRect(table, point) || point.y < table.top + kHeaderHeight) return std::nullopt;
    const double offset = point.y - table.top - kHeaderHeight + scrollY_;
    const auto row = static_cast<std::size_t>(offset / kRowHeight);
    if (row >= model_.Rows().size()) return std::nullopt;
    return row;
}

void CompanyPaneView::DidResize(platform::ui::ViewSize) { Sync(); }

// Buttons are tried first, then the customer menu, then the rows, and the first hit ends the
// search.
void CompanyPaneView::MouseDown(const platform::ui::MouseEvent& event) {
    const ui::Point point{event.location.x, event.location.y};
    const PaneLayout layout = Layout();
    const PaneControls controls = model_.Controls();
    for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
        // Sign in lies inside the area of the table, so a hidden button must let the click pass on
        // to the row below it. A visible but disabled button still takes the click, and Press then
        // does nothing.
        if (ui::PtInRect(layout.buttons[i], point) && !ButtonHidden(static_cast<PaneButton>(i), controls)) {
            Press(static_cast<PaneButton>(i));
            return;
        }
    }
    if (!controls.connectHidden && ui::PtInRect(layout.customer, point)) {
        customerMenu_->PopUp(*this, {layout.customer.left, layout.customer.bottom});
        return;
    }
    // A click that hits no row leaves the selection as it is. Taking the focus lets Return and
    // Enter reach KeyDown afterwards.
    if (const std::optional<std::size_t> row = RowAt(point)) {
        MakeFirstResponder();
        model_.Select(row);
        // The row is selected first, because ConnectSelected works on the selection. Testing for
        // exactly 2 keeps a third quick click from asking again.
        if (event.clickCount == 2) model_.ConnectSelected();
    }
}

// The offsets may run past their limits here for a moment; Sync brings them back into range and
// repaints. With the table hidden the event is reported as not handled.
bool CompanyPaneView::ScrollWheel(const platform::ui::ScrollEvent& event) {
    if (model_.Controls().tableHidden) return false;
    scrollY_ -= event.deltaY;
    scrollX_ -= event.deltaX;
    Sync();
    return true;
}

bool CompanyPaneView::KeyDown(const platform::ui::KeyEvent& event) {
    if (event.keyCode != platform::ui::key::kReturn && event.keyCode != platform::ui::key::kKeypadEnter) return false;
    model_.ConnectSelected();
    return true;
}

// Paints from back to front: background, title and buttons in every state, then either the status
// message or the company's details.
void CompanyPaneView::Draw(platform::ui::ViewRect) {
    const ui::Palette& p = ui::P();
    const platform::ui::ViewRect bounds = Bounds();
    const double w = bounds.width;
    const double h = bounds.height;
    const PaneControls controls = model_.Controls();
    const PaneLayout layout = Layout();
    const Snapshot& snapshot = model_.CurrentSnapshot();
    const bool ok = snapshot.result.status == kDecoded;
    const Directory& directory = snapshot.result.directory;

    ui::FillSolid({0, 0, w, h}, p[0]);
    // The title ends short of the leftmost button shown: 10 before Manage online, or 14 before
    // Refresh when Manage is hidden.
    const double titleRight = controls.manageHidden ? w - 136 : w - 270;
    ui::DrawLine({24, 24, titleRight, 54}, ok ? std::string_view(directory.companyName) : "Company",
                 ui::FontRole::Title, p[3], 0);
    for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
        const auto button = static_cast<PaneButton>(i);
        if (ButtonHidden(button, controls)) continue;
        const bool primary = button == PaneButton::Connect || button == PaneButton::SignIn ||
                             (button == PaneButton::Computers && controls.computersPrimary) ||
                             (button == PaneButton::Technicians && controls.techniciansPrimary);
        const std::string_view title = button == PaneButton::Refresh ? controls.refreshTitle : kTitles[i];
        ui::DrawPushButton(Inset(layout.buttons[i], 1), title, false, primary, !ButtonEnabled(button, controls));
    }
    // Without a decoded workspace there are no details to show, so only the message follows. Its
    // body ends at 245, above the Sign in button at 260.
    if (!ok) {
        const StatusMessage message = MessageForStatus(snapshot.result.status);
        ui::DrawLine({24, 126, w - 24, 158}, message.heading, ui::FontRole::Heading, p[3], 0);
        ui::DrawLine({24, 174, w - 24, 245}, message.body, ui::FontRole::Body, p[4], ui::kTextWrap);
        return;
    }
    ui::DrawLine({24, 62, w - 24, 84}, directory.viewerEmail + "  /  " + directory.viewerRole, ui::FontRole::Body,
                 p[4], 0);
    ui::DrawLine({24, 88, w - 24, 110}, SummaryText(directory), ui::FontRole::Small, p[5], 0);
    if (!controls.connectHidden) {
        // The text field has no border of its own, so its frame is painted here, larger than the
        // field.
        ui::FrameRoundRectAA({layout.search.left - 8, 174, layout.search.right + 8, 210}, 6, p[2], p[7]);
        const ui::Rect& c = layout.customer;
        ui::FrameRoundRectAA(Inset(c, 1), 6, p[2], p[7]);
        const auto& items = model_.CustomerItems();
        const std::size_t selected = model_.SelectedCustomer();
        if (selected < items.size()) {
            ui::DrawLine({c.left + 10, c.top, c.right - 26, c.bottom}, items[selected].second, ui::FontRole::Body,
                         p[3], 0);
        }
        ui::DrawSymbol("chevron.down", {c.right - 23, c.top, c.right - 8, c.bottom}, p[4], 10);
    }
    if (!controls.tableHidden) DrawTable(layout.table);
    const Device* device = model_.SelectedDevice();
    ui::DrawLine({24, h - 44, w - 24, h - 24}, FooterText(snapshot.refreshing, device, model_.OwnId()),
                 ui::FontRole::Small, p[5], 0);
    // Comes after DrawTable so that the hint lies on top of the empty table.
    if (model_.Rows().empty()) {
        const bool technicians = model_.TechniciansMode();
        ui::DrawLine({32, 242, w - 32, 270}, technicians ? "No technicians to display" : "No computers to display",
                     ui::FontRole::Heading, p[3], 0);
        ui::DrawLine({32, 280, w - 32, 342},
                     technicians ? "Your administrator controls which team details are visible."
                                 : "Try another customer or search. Enrolled computers will appear after the server "
                                   "adds them.",
                     ui::FontRole::Body, p[4], ui::kTextWrap);
    }
}

// Header and rows share the column widths and the sideways offset, so they move together; only the
// rows use the vertical offset.
void CompanyPaneView::DrawTable(const ui::Rect& table) {
    const ui::Palette& p = ui::P();
    ui::FrameRoundRectAA(Inset(table, -1), 0, p[1], p[6]);
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    // Ends the clipping below when the method returns, so that the footer and the hint drawn
    // afterwards are not cut off.
    const platform::ui::ScopedGraphicsState state(*context);
    context->ClipToRect({table.left, table.top, table.Width(), table.Height()});
    const bool technicians = model_.TechniciansMode();
    const std::vector<double> widths = ColumnWidths(technicians, table.Width());
    double x = table.left - scrollX_;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const ui::Rect cell{x, table.top, x + widths[i], table.top + kHeaderHeight};
        ui::FillSolid(cell, p[2]);
        const double middle = (cell.top + cell.bottom) / 2;
        ui::DrawLine({cell.left + 8, middle - 8.5, cell.right - 8, middle + 8.5},
                     technicians ? kTechnicianColumns[i].header : kComputerColumns[i].header, ui::FontRole::Small,
                     p[4], 0);
        x += widths[i];
    }
    ui::FillSolid({table.left, table.top + kHeaderHeight - 1, table.right, table.top + kHeaderHeight}, p[6]);
    // Keeps a partly scrolled row from painting over the header. With the table top at 222 and an
    // offset of 50, drawing starts at row 1 with its top at 236, and the 14 above the header's
    // lower edge at 250 are cut away.
    context->ClipToRect({table.left, table.top + kHeaderHeight, table.Width(),
                         std::max(table.Height() - kHeaderHeight, 0.0)});
    const std::size_t count = model_.Rows().size();
    const auto first = static_cast<std::size_t>(scrollY_ / kRowHeight);
    for (std::size_t row = first; row < count; ++row) {
        const double top = table.top + kHeaderHeight + static_cast<double>(row) * kRowHeight - scrollY_;
        // Rows below the table are never asked for their cells, so the cost depends on the table's
        // height and not on the number of rows.
        if (top >= table.bottom) break;
        // The highlight spans the table and does not follow sideways scrolling. With no selection
        // the comparison is false for every row.
        if (model_.Selection() == row) ui::FillSolid({table.left, top, table.right, top + kRowHeight}, p[8]);
        const std::vector<std::string> cells = model_.RowCells(row);
        x = table.left - scrollX_;
        for (std::size_t i = 0; i < widths.size() && i < cells.size(); ++i) {
            ui::DrawLine({x + 8, top + 9, x + 8 + std::max(widths[i] - 16, 1.0), top + 28}, cells[i],
                         ui::FontRole::Body, p[3], 0);
            x += widths[i];
        }
    }
}

}  // namespace vorlyn::company
