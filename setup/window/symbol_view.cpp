/*
 * Draws one tinted symbol over its whole bounds. It keeps its own copy of the name, so the string
 * behind the constructor's view need not outlive the call.
 */
#include "setup/window/symbol_view.h"

#include "platform/ui/draw/symbols.h"

namespace vorlyn::setupwindow {

SymbolView::SymbolView(platform::ui::ViewRect frame, std::string_view symbol, platform::ui::Color tint,
                       double pixelSize)
    : symbol_(symbol), tint_(tint), pixelSize_(pixelSize) {
    SetFrame(frame);
}

void SymbolView::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect b = Bounds();
    platform::ui::DrawSymbol(*context, symbol_, {0, 0, b.width, b.height}, tint_, pixelSize_);
}

}  // namespace vorlyn::setupwindow
