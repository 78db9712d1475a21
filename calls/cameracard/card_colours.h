/*
 * Holds the palette that the card's views paint with, so a colour is changed in one place. The
 * control bar repeats the card's fill and the video border repeats the card's edge, but as
 * separate constants: to keep each pair matching, change both. Being inline constexpr, they can be
 * included by several source files.
 */
#pragma once

// The card's colours.

#include "platform/ui/draw/draw_types.h"

namespace vorlyn::remotecamera {

using platform::ui::Color;

inline constexpr Color kCardFill{19, 25, 33};
inline constexpr Color kCardEdge{73, 85, 98};
inline constexpr Color kVideoBackground{10, 14, 20};
inline constexpr Color kVideoBorder{73, 85, 98};
inline constexpr Color kControlBar{19, 25, 33};
inline constexpr Color kPeerNameText{235, 241, 247};
inline constexpr Color kStatusText{203, 217, 228};

inline constexpr Color kButtonEndFill{94, 39, 49};
inline constexpr Color kButtonAcceptFill{36, 156, 129};
inline constexpr Color kButtonOnFill{38, 72, 70};
inline constexpr Color kButtonFill{43, 50, 61};
inline constexpr Color kButtonPressedFill{72, 85, 98};
inline constexpr Color kButtonWarningInk{246, 215, 164};
inline constexpr Color kButtonInk{240, 246, 250};
inline constexpr Color kButtonDisabledInk{108, 119, 133};

inline constexpr Color kVolumeTrack{75, 85, 99};
inline constexpr Color kVolumeLevel{106, 213, 187};
inline constexpr Color kVolumeKnob{236, 247, 245};

}  // namespace vorlyn::remotecamera
