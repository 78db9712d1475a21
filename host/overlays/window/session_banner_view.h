#pragma once

// The session banner's bar: who is watching, and the controls of the person at this machine (dock
// at the top or bottom, chat with an unread badge, a two-click Disconnect, collapse to a pill).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/draw/fonts.h"
#include "platform/ui/view.h"

namespace vorlyn::sessionbanner {

// The parts of the bar a pointer can be over.
enum BannerPart : int { kNoPart = 0, kDockToggle = 1, kChat = 2, kDisconnect = 3, kCollapse = 4, kExpand = 5 };

// The bar is at least kBannerWidth wide and widens, up to kBannerMaxWidth, until both lines show whole.
inline constexpr double kBannerWidth = 468;
inline constexpr double kBannerMaxWidth = 640;
inline constexpr double kBannerHeight = 44;
inline constexpr double kPillWidth = 56;
inline constexpr double kPillHeight = 22;

class SessionBannerView : public platform::ui::View {
public:
    SessionBannerView();

    std::string title;
    std::string sub;
    bool collapsed = false;
    bool recording = false;  // collapsing is refused while set
    bool atBottom = false;   // the chevrons point towards the other edge
    // Called after the view changed its own size or docking.
    std::function<void()> relayout;

    // The fonts of the two lines.
    static platform::ui::FontSpec TitleFont();
    static platform::ui::FontSpec SubFont();
    // The bar's width for its title and sub-line, measured in their fonts.
    double ExpandedWidth() const;
    // Where the two lines are drawn in a bar of the view's current width.
    platform::ui::RectF TitleBox() const;
    platform::ui::RectF SubBox() const;

    bool Armed() const { return armed_; }
    int Hot() const { return hot_; }
    // The part at a point of the view; the whole pill when collapsed.
    int HitTestPoint(platform::ui::ViewPoint point) const;
    // Arms (or disarms) Disconnect; an armed one falls back by itself after 4 s.
    void SetArmedState(bool armed);

    void Draw(platform::ui::ViewRect dirty) override;
    void MouseMoved(const platform::ui::MouseEvent& event) override;
    void MouseEntered(const platform::ui::MouseEvent& event) override;
    void MouseExited(const platform::ui::MouseEvent& event) override;
    void MouseDown(const platform::ui::MouseEvent& event) override;
    void MouseUp(const platform::ui::MouseEvent& event) override;

private:
    // How much wider than kBannerWidth the bar is.
    double Extra() const;
    void SetHotPart(int part);
    void Relayout();

    bool armed_ = false;
    int hot_ = kNoPart;
    int pressed_ = kNoPart;
    std::uint64_t armGeneration_ = 0;
    // Ties a pending automatic disarm to this view's life.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vorlyn::sessionbanner
