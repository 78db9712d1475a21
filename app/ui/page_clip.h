#pragma once

// The Settings and Permissions pages scroll below a fixed band that holds their sub tabs.

#include <algorithm>

#include "app/ui/primitives.h"
#include "platform/ui/draw/drawing_context.h"

namespace vorlyn::ui {

// Height of the sub-tab band at the top of the content area.
inline constexpr double kSubTabBand = 56;

// Clips drawing to the page below the sub-tab band for the scope.
class PageClip {
public:
    explicit PageClip(const Rect& content) : context_(platform::ui::CurrentDrawingContext()) {
        if (context_ == nullptr) return;
        context_->Save();
        context_->ClipToRect({content.left, content.top + kSubTabBand, content.Width(),
                              std::max(content.Height() - kSubTabBand, 0.0)});
    }
    ~PageClip() {
        if (context_ != nullptr) context_->Restore();
    }
    PageClip(const PageClip&) = delete;
    PageClip& operator=(const PageClip&) = delete;

private:
    platform::ui::DrawingContext* context_;
};

}  // namespace vorlyn::ui
