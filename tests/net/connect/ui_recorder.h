#pragma once

// What the connect road shows the user, collected through the user-interface hooks. The hooks run
// on the main queue, which the test thread pumps, so the recorder needs no lock.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/activity_log.h"
#include "net/connect/ui_hooks.h"
#include "platform/main_queue.h"

namespace vorlyn::test {

struct Phase {
    int phase;
    std::string text;
    bool operator==(const Phase&) const = default;
};

struct Status {
    std::string text;
    bool failure;
    bool operator==(const Status&) const = default;
};

class UiRecorder {
public:
    UiRecorder() {
        Pump();  // blocks left over from earlier tests
        SetConnectPhaseCallback([this](ConnectPhase phase, const std::string& text) {
            phases.push_back({static_cast<int>(phase), text});
        });
        SetStatusCallback([this](const std::string& text, bool failure) { statuses.push_back({text, failure}); });
        SetLogCallback([this](const std::string& line) { activity.push_back(line); });
    }
    ~UiRecorder() {
        SetConnectPhaseCallback(nullptr);
        SetStatusCallback(nullptr);
        SetLogCallback(nullptr);
    }
    UiRecorder(const UiRecorder&) = delete;
    UiRecorder& operator=(const UiRecorder&) = delete;

    void Pump() { platform::MainQueue::Instance().RunPending(); }

    bool Logged(const std::string& line) const { return std::ranges::find(activity, line) != activity.end(); }
    bool Showed(const Phase& phase) const { return std::ranges::find(phases, phase) != phases.end(); }

    std::vector<Phase> phases;
    std::vector<Status> statuses;
    std::vector<std::string> activity;
};

}  // namespace vorlyn::test
