#pragma once

// What the setup window knows and where its walk stands: the machine's facts (from the service's status
// and this desktop's checks), the flow state and the boxes the person ticked. The window draws only what
// Present (presentation.h) makes of this.

#include <cstdint>
#include <string>

namespace vorlyn::setupwindow {

inline constexpr std::int64_t kWelcome = 0;
inline constexpr std::int64_t kAccess = 1;
inline constexpr std::int64_t kCompany = 2;
inline constexpr std::int64_t kPermissions = 3;
inline constexpr std::int64_t kReview = 4;
inline constexpr std::int64_t kStepCount = 5;

inline constexpr std::int64_t kNoDetail = -1;
inline constexpr std::int64_t kScreenDetail = 0;
inline constexpr std::int64_t kInputDetail = 1;
inline constexpr std::int64_t kBackgroundDetail = 2;

// The answer of the per-user identity check.
inline constexpr int kNoUserIdentity = 0;
inline constexpr int kUserIdentity = 1;
inline constexpr int kUserIdentityUnreadable = 2;

struct Facts {
    bool serviceAvailable = false;
    bool configured = false;
    bool unattendedConfigured = false;
    bool registrationEnabled = false;
    bool hostRunning = false;
    bool signallingRegistered = false;
    bool accessBlocked = false;
    bool backgroundEnabled = false;
    bool keepAwakeEnabled = false;
    bool menuBarOnlyEnabled = false;
    bool screenAllowed = false;  // screen capture of this display works
    bool inputAllowed = false;   // input can be injected
    std::string remoteId;
    std::string companyMapping;
    std::string registration = "not_enrolled";
};

struct Flow {
    std::int64_t step = kWelcome;
    std::int64_t furthestStep = kWelcome;
    bool busy = false;
    bool standalone = false;
    bool settingsMode = false;
    bool installationFlow = false;
    bool entryRouted = false;
    bool restoredChoices = false;
    bool refreshing = false;
    std::uint64_t statusGeneration = 0;
    bool returnToBackgroundGuide = false;
    std::int64_t permissionDetailKind = kNoDetail;
    bool showingPermissionExample = false;
};

// The check boxes; the text fields stay in the window.
struct Boxes {
    bool consent = false;
    bool background = false;
    bool keepAwake = false;
    bool menuBarOnly = false;
    bool openAfterInstallation = false;
};

struct SetupState {
    Facts facts;
    Flow flow;
    Boxes boxes;
    // The per-user identity check's last answer, used while the machine is not configured.
    int identityPresence = kNoUserIdentity;
    std::string feedback;  // the status line
};

}  // namespace vorlyn::setupwindow
