#pragma once

// The file panel's one view, docked at the right of the session area: it paints the state of the session it shows
// and turns the pointer, the wheel, its one text field (a pane's path, or the name a prompt asks for) and drops of
// desktop files into the model's operations. A quarter-second timer runs the model's tick while it is shown.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filexfer/panel/panel_draw.h"
#include "filexfer/panel/panel_layout.h"
#include "filexfer/panel/panel_state.h"
#include "platform/ui/text_field.h"
#include "platform/ui/timer.h"
#include "platform/ui/view.h"

namespace vorlyn::files {

class VyFilePanelView : public platform::ui::View {
public:
    // Installs the model's view hooks; the view is then the one the model redraws.
    VyFilePanelView();
    ~VyFilePanelView() override;

    // Shows or hides the view: the timer runs only while it is shown; hiding takes the text field away.
    void SetShown(bool shown);
    LayoutRects CurrentLayout() const;
    // The model's tick, then a redraw.
    void Tick();
    void HideEdit();

    // 0 no text field, 1 a pane's path is typed, 2 the front prompt's name.
    std::int32_t EditMode() const { return editMode_; }
    std::int32_t EditPane() const { return editPane_; }
    platform::ui::TextField& EditField() { return edit_; }
    const std::vector<PanelHit>& Hits() const { return hits_; }
    std::int32_t HotAction() const { return hotAct_; }
    bool TimerRunning() const { return timer_.IsActive(); }

    // View.
    void Draw(platform::ui::ViewRect dirty) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    void MouseDragged(const platform::ui::MouseEvent& event) override;
    void MouseUp(const platform::ui::MouseEvent& event) override;
    void MouseMoved(const platform::ui::MouseEvent& event) override;
    void MouseExited(const platform::ui::MouseEvent& event) override;
    bool ScrollWheel(const platform::ui::ScrollEvent& event) override;
    bool KeyDown(const platform::ui::KeyEvent& event) override;
    bool DropUriList(std::string_view uriList, platform::ui::ViewPoint location) override;

private:
    void ShowEdit(const ViewRect& rect, const std::wstring& text, std::int32_t mode, std::int64_t selectTo);
    std::wstring EditText() const;
    // Return (true) or Escape in the text field.
    void EditCommand(bool returnKey);
    void GoToTypedPath(State& state, std::int32_t pane, std::wstring text);
    void RunViewAction(State& state, std::int32_t action);
    // Puts the text field into the front prompt when that asks for a name, and keeps the answered flag.
    void SyncPromptEdit();
    void StartThumbDrag(const Pane& pane, std::int32_t index, double y);

    std::vector<PanelHit> hits_;
    std::int32_t hotAct_ = 0;
    platform::ui::TextField edit_;
    platform::ui::Timer timer_;
    bool dragArmed_ = false;
    bool dragActive_ = false;
    std::int32_t dragPane_ = 0;
    platform::ui::ViewPoint dragStart_;
    bool sdragActive_ = false;
    std::int32_t sdragPane_ = 0;
    double sdragGrabY_ = 0;
    std::int32_t sdragStartTop_ = 0;
    std::int32_t editMode_ = 0;
    std::int32_t editPane_ = 0;
    // A prompt was answered since the queue was last empty: a following name prompt selects its whole text.
    bool promptAnswered_ = false;
};

// The one view, made hidden on first use (600 x 400) and never destroyed.
VyFilePanelView& PanelView();
// Shows the panel of the session when it is open for it (and makes it the shown session), else hides the view.
void ShowFor(std::uint64_t session);

}  // namespace vorlyn::files
