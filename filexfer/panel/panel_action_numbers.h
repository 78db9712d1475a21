#pragma once

// The action numbers the panel's buttons and clickable areas carry: the painter registers them with their rects,
// the model's RunAction carries them out.

#include <cstdint>

namespace vorlyn::files::action {

inline constexpr std::int32_t kClose = 1;
inline constexpr std::int32_t kPauseScreen = 2;
inline constexpr std::int32_t kCompare = 3;
inline constexpr std::int32_t kRefresh = 4;
inline constexpr std::int32_t kLeftDrives = 5;
inline constexpr std::int32_t kRightDrives = 6;
inline constexpr std::int32_t kCopy = 7;
inline constexpr std::int32_t kMove = 8;
inline constexpr std::int32_t kNewFolder = 9;
inline constexpr std::int32_t kDelete = 10;
inline constexpr std::int32_t kRename = 11;
inline constexpr std::int32_t kSelectDifferent = 12;
inline constexpr std::int32_t kPauseAll = 13;
inline constexpr std::int32_t kResumeAll = 14;
inline constexpr std::int32_t kClearFinished = 15;

// Ranges: 100 + 10 * pane + column clicks a column header; 1000, 2000 and 3000 + row pause, resume and cancel the
// job on that row of the transfers list; 4000 + v answers the front prompt with v.
inline constexpr std::int32_t kHeaderBase = 100;
inline constexpr std::int32_t kPauseBase = 1000;
inline constexpr std::int32_t kResumeBase = 2000;
inline constexpr std::int32_t kCancelBase = 3000;
inline constexpr std::int32_t kPromptBase = 4000;

}  // namespace vorlyn::files::action
