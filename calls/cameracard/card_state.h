#pragma once

// Everything the card shows of a call besides the picture: which parts are shown, their texts and their states.

#include <string>

#include "calls/cameracall/call_card.h"

namespace vorlyn::remotecamera {

struct CardState {
    bool active = false;   // the call is accepted and media flows
    bool ringing = false;  // the peer invited and the user has not answered
    bool controlsVisible = true;
    bool docked = false;
    int sizePercent = 100;

    std::string peerName;  // UTF-8
    std::string status;
    bool statusShown = true;
    std::string toolTip;  // the card's own

    std::string endTitle;
    std::string micTitle;
    std::string micToolTip;
    bool micOn = false;
    bool micWarning = false;
    std::string voiceTitle;
    std::string voiceToolTip;
    bool voiceOn = false;
};

// The card's face for the call; `pictureShown`: the peer's picture is on the card.
CardState DescribeCard(const CallSnapshot& call, bool pictureShown, bool controlsVisible, bool docked,
                       int sizePercent);

}  // namespace vorlyn::remotecamera
