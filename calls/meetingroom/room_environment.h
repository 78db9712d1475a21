#pragma once

// What the meeting room reads and runs outside itself. Every member left empty takes the process's own: the host
// call model, the call-voice mixer, the media gate's device flags, the steady clock, the desktop's reduced-motion
// setting, the main queue, the toolkit's menu and alert. Tests fill in their own.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/primitives.h"

namespace vorlyn::call {
class CallState;
}
namespace vorlyn::vieweraudio {
class Player;
}

namespace vorlyn::meetingroom {

// One entry of the host's per-member menu; a separator has no title.
struct PersonMenuItem {
    std::string title;
    int action = 0;  // a MeetingModeration value
    std::uint16_t who = 0;
    bool ban = false;
    std::string name;  // the name the ban confirmation uses
    bool separator = false;
};

struct RoomEnvironment {
    call::CallState* state = nullptr;
    vieweraudio::Player* voices = nullptr;
    std::function<bool()> microphoneOn;
    std::function<bool()> cameraOn;
    std::function<std::uint64_t()> nowMs;
    std::function<bool()> reduceMotion;
    std::function<void(std::function<void()>)> postToMainQueue;
    // Pops the menu up at the point (view coordinates) and calls `chosen` with the item the user picked, if any;
    // empty: the toolkit's menu over the view.
    std::function<void(const std::vector<PersonMenuItem>& items, ui::Point at,
                       std::function<void(const PersonMenuItem&)> chosen)>
        popUpPersonMenu;
    // The modal "Ban %@?" question; true only when the user chose "Ban".
    std::function<bool(const std::string& name)> confirmBan;
};

// The environment with every empty member filled with the process's own.
RoomEnvironment CompleteEnvironment(RoomEnvironment environment);

}  // namespace vorlyn::meetingroom
