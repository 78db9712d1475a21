/*
 * Computes every part's frame and visibility from the bounds and state alone, so equal input gives
 * an equal layout. Parts along the bottom are measured from h, and centred groups from w.
 */
#include "calls/cameracard/card_layout.h"

namespace vorlyn::remotecamera {

CardLayout LayoutCard(platform::ui::ViewSize bounds, const CardState& state) {
    const double w = bounds.width;
    const double h = bounds.height;
    const bool activeControls = state.active && state.controlsVisible;
    CardLayout layout;
    layout.video = {{8, 8, w - 16, h - 16}, true};
    layout.controlBar = {{8, h - 52, w - 16, 44}, state.controlsVisible};
    layout.peerName = {{12, 8, w - 24, 24}, !state.active};
    layout.status = {state.active ? platform::ui::ViewRect{16, 43, w - 32, 42}
                                  : platform::ui::ViewRect{20, 42, w - 40, h - 100},
                     state.statusShown};
    // The ringing pair is 130 + 8 + 84 = 222 wide. At w = 236 accept starts at 7 and end at 145;
    // without ringing, end is centred alone at 76.
    layout.accept = {{(w - 222) / 2, h - 48, 130, 40}, state.ringing};
    layout.end = {{state.ringing ? (w - 222) / 2 + 138 : (w - 84) / 2, h - 48, 84, 40}, !state.active};
    layout.mic = {{12, h - 48, 40, 40}, activeControls};
    layout.voice = {{56, h - 48, 40, 40}, activeControls};
    layout.volume = {{104, h - 36, w - 120, 24}, activeControls};
    for (std::size_t i = 0; i < layout.sizes.size(); ++i) {
        layout.sizes[i] = {{(w - 192) / 2 + 48 * double(i), 12, 46, 26}, activeControls && !state.docked};
    }
    return layout;
}

}  // namespace vorlyn::remotecamera
