#pragma once

// The numbers of the card's commands: its buttons, its volume slider and the items of its menu.

namespace vorlyn::remotecamera {

inline constexpr int kTagAccept = 1;
inline constexpr int kTagCamera = 2;
inline constexpr int kTagMicrophone = 3;
inline constexpr int kTagVoice = 4;
inline constexpr int kTagEnd = 5;
inline constexpr int kTagVolume = 7;
// The size buttons are numbered by their percentage.
inline constexpr int kSizePercents[] = {100, 125, 150, 200};
inline constexpr int kTagAboveChat = 801;
inline constexpr int kTagFreeFloating = 802;

}  // namespace vorlyn::remotecamera
