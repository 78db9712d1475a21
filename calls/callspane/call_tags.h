#pragma once

// The tags of the pane's buttons, which also say what pressing them does.

namespace vorlyn::callspane {

// 0 to 11 are the keypad's keys in keypad order.
inline constexpr int kTagContactsKey = 9;
inline constexpr int kTagZeroKey = 10;
inline constexpr int kTagEraseKey = 11;
inline constexpr int kKeyCount = 12;

inline constexpr int kTagCall = 100;
inline constexpr int kTagVideo = 101;
inline constexpr int kTagResume = 102;
inline constexpr int kTagKeypadTab = 103;
inline constexpr int kTagContactsTab = 104;
// Contact i has the voice button 200 + 2i and the video button 201 + 2i.
inline constexpr int kTagFirstContact = 200;

}  // namespace vorlyn::callspane
