/*
 * Finds the Windows virtual key for a local key and adapts it to the host's system.
 * VkForKeyPosition searches a table of physical positions, while VkForToolkitKey computes letters,
 * digits and function keys and searches a second table for the rest. Both give 0 for an unknown
 * key, which CanvasInput::Key ignores. WireVk comes last, just before a key is recorded and sent.
 */
#include "viewer/canvas/key_positions.h"

#include <Qt>
#include <array>
#include <utility>

namespace vorlyn::viewer {

namespace {

// X key number (evdev + 8) and virtual key, in the order of the keys on a 105-key board.
constexpr auto kPositions = std::to_array<std::pair<std::uint16_t, std::uint16_t>>({
    {9, 27},    {10, '1'},  {11, '2'},  {12, '3'},  {13, '4'},  {14, '5'},  {15, '6'},  {16, '7'},  {17, '8'},
    {18, '9'},  {19, '0'},  {20, 189},  {21, 187},  {22, 8},    {23, 9},    {24, 'Q'},  {25, 'W'},  {26, 'E'},
    {27, 'R'},  {28, 'T'},  {29, 'Y'},  {30, 'U'},  {31, 'I'},  {32, 'O'},  {33, 'P'},  {34, 219},  {35, 221},
    {36, 13},   {37, 17},   {38, 'A'},  {39, 'S'},  {40, 'D'},  {41, 'F'},  {42, 'G'},  {43, 'H'},  {44, 'J'},
    {45, 'K'},  {46, 'L'},  {47, 186},  {48, 222},  {49, 192},  {50, 16},   {51, 220},  {52, 'Z'},  {53, 'X'},
    {54, 'C'},  {55, 'V'},  {56, 'B'},  {57, 'N'},  {58, 'M'},  {59, 188},  {60, 190},  {61, 191},  {62, 16},
    {63, 106},  {64, 18},   {65, 32},   {66, 20},   {67, 112},  {68, 113},  {69, 114},  {70, 115},  {71, 116},
    {72, 117},  {73, 118},  {74, 119},  {75, 120},  {76, 121},  {77, 144},  {78, 145},  {79, 103},  {80, 104},
    {81, 105},  {82, 109},  {83, 100},  {84, 101},  {85, 102},  {86, 107},  {87, 97},   {88, 98},   {89, 99},
    {90, 96},   {91, 110},  {94, 226},  {95, 122},  {96, 123},  {104, 13},  {105, 17},  {106, 111}, {107, 44},
    {108, 18},  {110, 36},  {111, 38},  {112, 33},  {113, 37},  {114, 39},  {115, 35},  {116, 40},  {117, 34},
    {118, 45},  {119, 46},  {121, 173}, {122, 174}, {123, 175}, {127, 19},  {133, 91},  {134, 92},  {135, 93},
});

// Keys whose code VkForToolkitKey cannot compute. Qt reports Shift+Tab as Key_Backtab, so that
// shares code 9 with Tab; Return and the keypad's Enter likewise share 13.
constexpr auto kToolkitKeys = std::to_array<std::pair<int, std::uint16_t>>({
    {Qt::Key_Escape, 27},     {Qt::Key_Tab, 9},          {Qt::Key_Backtab, 9},      {Qt::Key_Backspace, 8},
    {Qt::Key_Return, 13},     {Qt::Key_Enter, 13},       {Qt::Key_Insert, 45},      {Qt::Key_Delete, 46},
    {Qt::Key_Pause, 19},      {Qt::Key_Print, 44},       {Qt::Key_Home, 36},        {Qt::Key_End, 35},
    {Qt::Key_Left, 37},       {Qt::Key_Up, 38},          {Qt::Key_Right, 39},       {Qt::Key_Down, 40},
    {Qt::Key_PageUp, 33},     {Qt::Key_PageDown, 34},    {Qt::Key_Shift, 16},       {Qt::Key_Control, 17},
    {Qt::Key_Meta, 91},       {Qt::Key_Alt, 18},         {Qt::Key_CapsLock, 20},    {Qt::Key_NumLock, 144},
    {Qt::Key_ScrollLock, 145}, {Qt::Key_Space, 32},      {Qt::Key_Menu, 93},        {Qt::Key_Minus, 189},
    {Qt::Key_Equal, 187},     {Qt::Key_BracketLeft, 219}, {Qt::Key_BracketRight, 221}, {Qt::Key_Semicolon, 186},
    {Qt::Key_Apostrophe, 222}, {Qt::Key_QuoteLeft, 192}, {Qt::Key_Backslash, 220},  {Qt::Key_Comma, 188},
    {Qt::Key_Period, 190},    {Qt::Key_Slash, 191},
});

}  // namespace

// Position 38 gives 'A' whatever letter the layout prints there. Left and right Shift (50 and 62)
// both give 16, and the two Ctrl and Alt positions share a code in the same way; the two Super
// keys stay apart as 91 and 92.
std::uint16_t VkForKeyPosition(std::uint32_t xKeycode) {
    for (const auto& [position, vk] : kPositions) {
        if (position == xKeycode) return vk;
    }
    return 0;
}

std::uint16_t VkForToolkitKey(int qtKey) {
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) {
        return static_cast<std::uint16_t>(qtKey);  // the virtual keys of letters and digits are their ASCII codes
    }
    // Qt numbers F1 to F24 consecutively, as Windows does from 112, so F5 becomes 112 + 4 = 116.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return static_cast<std::uint16_t>(112 + (qtKey - Qt::Key_F1));
    for (const auto& [key, vk] : kToolkitKeys) {
        if (key == qtKey) return vk;
    }
    return 0;
}

// Apply it once per key: a second pass would turn Control (17, sent as 91) back into 17. Both
// Super keys become 17, so the side is lost on a Mac host.
std::uint16_t WireVk(std::uint16_t vk, bool hostIsMac) {
    if (!hostIsMac) return vk;
    if (vk == kVkControl) return kVkLeftWindows;
    if (vk == kVkLeftWindows || vk == kVkRightWindows) return kVkControl;
    return vk;
}

}  // namespace vorlyn::viewer
