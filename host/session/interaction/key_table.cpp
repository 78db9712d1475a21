/*
 * Holds one table of keys and answers lookups from it in two directions, by virtual key and by Mac
 * key code. Each direction has its own hash index, built from the table on first use and unchanged
 * afterwards, so lookups need no lock. The modifier flags are kept apart from the table in a
 * switch, which has to stay in step with its modifier rows.
 */
#include "host/session/interaction/key_table.h"

#include <X11/keysym.h>

#include <array>
#include <unordered_map>

namespace vorlyn {

namespace {

// Virtual key, Mac key code (ANSI layout), keysym.
constexpr std::array<KeyEntry, 104> kKeys = {{
    {65, 0, XK_a},          {66, 11, XK_b},         {67, 8, XK_c},          {68, 2, XK_d},
    {69, 14, XK_e},         {70, 3, XK_f},          {71, 5, XK_g},          {72, 4, XK_h},
    {73, 34, XK_i},         {74, 38, XK_j},         {75, 40, XK_k},         {76, 37, XK_l},
    {77, 46, XK_m},         {78, 45, XK_n},         {79, 31, XK_o},         {80, 35, XK_p},
    {81, 12, XK_q},         {82, 15, XK_r},         {83, 1, XK_s},          {84, 17, XK_t},
    {85, 32, XK_u},         {86, 9, XK_v},          {87, 13, XK_w},         {88, 7, XK_x},
    {89, 16, XK_y},         {90, 6, XK_z},          {48, 29, XK_0},         {49, 18, XK_1},
    {50, 19, XK_2},         {51, 20, XK_3},         {52, 21, XK_4},         {53, 23, XK_5},
    {54, 22, XK_6},         {55, 26, XK_7},         {56, 28, XK_8},         {57, 25, XK_9},
    {13, 36, XK_Return},    {9, 48, XK_Tab},        {32, 49, XK_space},     {8, 51, XK_BackSpace},
    {27, 53, XK_Escape},    {46, 117, XK_Delete},   {36, 115, XK_Home},     {35, 119, XK_End},
    {33, 116, XK_Prior},    {34, 121, XK_Next},     {37, 123, XK_Left},     {39, 124, XK_Right},
    {40, 125, XK_Down},     {38, 126, XK_Up},       {45, 114, XK_Insert},   {20, 57, XK_Caps_Lock},
    {16, 56, XK_Shift_L},   {160, 56, XK_Shift_L},  {161, 60, XK_Shift_R},  {17, 59, XK_Control_L},
    {162, 59, XK_Control_L}, {163, 62, XK_Control_R}, {18, 58, XK_Alt_L},    {164, 58, XK_Alt_L},
    {165, 61, XK_Alt_R},    {91, 55, XK_Super_L},   {92, 54, XK_Super_R},   {186, 41, XK_semicolon},
    {187, 24, XK_equal},    {188, 43, XK_comma},    {189, 27, XK_minus},    {190, 47, XK_period},
    {191, 44, XK_slash},    {192, 50, XK_grave},    {219, 33, XK_bracketleft}, {220, 42, XK_backslash},
    {221, 30, XK_bracketright}, {222, 39, XK_apostrophe}, {112, 122, XK_F1}, {113, 120, XK_F2},
    {114, 99, XK_F3},       {115, 118, XK_F4},      {116, 96, XK_F5},       {117, 97, XK_F6},
    {118, 98, XK_F7},       {119, 100, XK_F8},      {120, 101, XK_F9},      {121, 109, XK_F10},
    {122, 103, XK_F11},     {123, 111, XK_F12},     {96, 82, XK_KP_0},      {97, 83, XK_KP_1},
    {98, 84, XK_KP_2},      {99, 85, XK_KP_3},      {100, 86, XK_KP_4},     {101, 87, XK_KP_5},
    {102, 88, XK_KP_6},     {103, 89, XK_KP_7},     {104, 91, XK_KP_8},     {105, 92, XK_KP_9},
    {110, 65, XK_KP_Decimal}, {106, 67, XK_KP_Multiply}, {107, 69, XK_KP_Add}, {109, 78, XK_KP_Subtract},
    {111, 75, XK_KP_Divide}, {175, 72, 0x1008FF13}, {174, 73, 0x1008FF11}, {173, 74, 0x1008FF12},
}};
// The last three are XF86AudioRaiseVolume, XF86AudioLowerVolume and XF86AudioMute.

const std::unordered_map<std::uint16_t, KeyEntry>& ByVk() {
    // Built once, under the language's guarantee that a local static is initialised by one thread
    // while others wait. The map is never deleted, so lookups still work while static objects are
    // being destroyed at exit.
    static const auto* const map = [] {
        auto* built = new std::unordered_map<std::uint16_t, KeyEntry>();
        // emplace keeps the first row of a virtual key, so a second row for the same one would
        // have no effect on this lookup.
        for (const KeyEntry& entry : kKeys) built->emplace(entry.vk, entry);
        return built;
    }();
    return *map;
}

const std::unordered_map<std::uint16_t, std::uint16_t>& ByMacKeyCode() {
    static const auto* const map = [] {
        auto* built = new std::unordered_map<std::uint16_t, std::uint16_t>();
        for (const KeyEntry& entry : kKeys) {
            auto [it, inserted] = built->emplace(entry.macKeyCode, entry.vk);
            // Makes the result independent of row order: key code 56 belongs to 16 and 160 and
            // yields 16, the general Shift instead of the left one.
            if (!inserted && entry.vk < it->second) it->second = entry.vk;
        }
        return built;
    }();
    return *map;
}

}  // namespace

std::optional<KeyEntry> VkToKeyCode(std::uint16_t vk) {
    // The row is handed out as a copy, so callers cannot alter the shared index.
    const auto found = ByVk().find(vk);
    if (found == ByVk().end()) return std::nullopt;
    return found->second;
}

std::uint16_t MacKeyCodeToVk(std::uint16_t keyCode) {
    const auto found = ByMacKeyCode().find(keyCode);
    // 0 can mean not found because no row has virtual key 0. As an input, however, 0 is a real key
    // code: it yields 65, the A key.
    return found == ByMacKeyCode().end() ? 0 : found->second;
}

// The general, left and right forms of a modifier share one flag. A modifier row added to the
// table needs a case here too, or InjectKey would track it as an ordinary key and PressChord would
// not see it as held.
std::uint64_t ModifierFlag(std::uint16_t vk) {
    switch (vk) {
        case 16:
        case 160:
        case 161: return kFlagShift;
        case 17:
        case 162:
        case 163: return kFlagControl;
        case 18:
        case 164:
        case 165: return kFlagOption;
        case 91:
        case 92: return kFlagCommand;
        case 20: return kFlagCapsLock;
        default: return 0;
    }
}

}  // namespace vorlyn
