/*
 * Installs a responder that records each alert before it takes the next scripted answer.
 */
#include "platform/ui/testing/scripted_alert_responder.h"

namespace vorlyn::platform::ui::testing {

ScriptedAlertResponder::ScriptedAlertResponder() {
    SetAlertResponder([this](const AlertSpec& spec) -> std::optional<int> {
        answered_.push_back(spec);
        if (script_.empty()) return 0;
        const int index = script_.front();
        script_.pop_front();
        return index;
    });
}

// The responder captured this, so it must not outlive the object.
ScriptedAlertResponder::~ScriptedAlertResponder() { SetAlertResponder({}); }

}  // namespace vorlyn::platform::ui::testing
