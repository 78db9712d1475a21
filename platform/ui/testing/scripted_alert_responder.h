#pragma once

#include <deque>
#include <vector>

#include "platform/ui/alert.h"

namespace vorlyn::platform::ui::testing {

// Answers every alert while it lives, without showing any: with the scripted button indexes in order, then
// with the first button. Remembers the alerts it answered.
class ScriptedAlertResponder {
public:
    ScriptedAlertResponder();
    ~ScriptedAlertResponder();
    ScriptedAlertResponder(const ScriptedAlertResponder&) = delete;
    ScriptedAlertResponder& operator=(const ScriptedAlertResponder&) = delete;

    // The next alert presses the button at this index.
    void Press(int buttonIndex) { script_.push_back(buttonIndex); }
    const std::vector<AlertSpec>& Answered() const { return answered_; }

private:
    std::deque<int> script_;
    std::vector<AlertSpec> answered_;
};

}  // namespace vorlyn::platform::ui::testing
