#pragma once

// The dashboard's dial card: the dial and password fields, starting a dial, filling in and forgetting saved
// passwords, the show-password button, disconnecting, and the connect card that follows a dial (what the card's
// painter draws). Main thread only; the dial itself runs on a detached thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/connect/connect_phase.h"
#include "viewer/secret_text.h"

namespace vorlyn::viewer {

// The card's state as the painter draws it: phase 0 no card, 1 to 4 the steps, 6 failed; `failedStep` the phase that
// was current when the failure came.
struct ConnectCardState {
    int phase = 0;
    std::string target;
    std::string detail;
    int failedStep = 0;
};

// One report of the connect-phase hook (the numbers of ConnectPhase). Phase 6 keeps the phase reached as the failed step; phase 5 (connected) closes
// the card at once. True for phase 5: the dashboard then reloads its recent-connection and device lists.
bool ApplyConnectPhase(ConnectCardState& card, int phase, const std::string& detail);

// Where a dial comes from. A dial from the directory or from a list row dials only a device ID; what the user typed
// may also be an address.
enum class DialSource { kTyped, kDirectory, kRow };

inline constexpr const char* kNotADeviceIdStatus = "This entry has no valid 9-digit device ID; nothing was dialled.";
inline constexpr const char* kSessionClosedStatus = "Session closed.";
inline constexpr const char* kNothingConnectedStatus = "Nothing is connected.";

// A 9-digit device ID, as nine digits or as the dashboard groups them ("123 456 789"); empty otherwise. The nine
// digits come back.
std::optional<std::string> DeviceIdOfListedTarget(const std::string& target);

// The dashboard's dial and password fields.
class DialFields {
public:
    virtual ~DialFields() = default;
    virtual std::string DialText() const = 0;
    virtual std::string PinText() const = 0;
    // Fills the secure and the plain variant of the password field.
    virtual void SetPinValue(const std::string& text) = 0;
    virtual bool PinVisible() const = 0;
    // Swaps the secure field for a plain one or back.
    virtual void SetPinVisible(bool visible) = 0;
    virtual bool PinFocused() const = 0;
    virtual void FocusPin() = 0;
};

// The neighbours of the card; each has the production default.
struct DialServices {
    // Runs vorlyn::DialTarget on a detached thread.
    std::function<void(const std::string& target)> startDial;
    // The saved connection passwords.
    std::function<bool()> rememberPasswords;
    std::function<std::string(const std::string& target)> savedPassword;
    std::function<void(const std::string& target)> forgetPassword;
    std::function<void(const std::string& text)> statusLine;
    // Lays the window out again after the card changed.
    std::function<void()> relayout;
};

// `fields` and `card` outlive the controller.
class DialController {
public:
    DialController(DialFields& fields, ConnectCardState& card, DialServices services = {});
    DialController(const DialController&) = delete;
    DialController& operator=(const DialController&) = delete;

    // The password for the next dial; Dial takes it.
    void SetPendingDialPassword(const std::string& password) { pending_.Set(password); }
    // Starts a connection to `target`, handing over the pending password. False when nothing was dialled: an empty
    // target, or one from the directory or a row that is not a device ID (the status line says so).
    bool Dial(const std::string& target, DialSource source = DialSource::kTyped);
    // Return in the dial field or the card's connect button: chooses the password to hand over and dials.
    void OnDialFieldEnter();
    // The dial text changed: withdraws a filled-in password that no longer fits and fills in the saved one.
    void AutofillPinForDialTarget();
    // The eye button. Shows only what the user typed: while the field holds a filled-in saved password it stays
    // hidden.
    void OnTogglePinVisible();
    // Ends the active session, telling the host the user closed it.
    void OnDisconnect();
    // The card's Cancel or Close button.
    void OnDismissConnectCard();

    bool HasFilledInPassword() const { return !autofilledPin_.Empty(); }

private:
    bool FieldHoldsFilledInPassword() const;
    void ClearAutofill();
    void Status(const std::string& text);
    void Relayout();

    DialFields& fields_;
    ConnectCardState& card_;
    DialServices services_;
    SecretText pending_;
    SecretText autofilledPin_;
    std::string autofilledTarget_;
};

}  // namespace vorlyn::viewer
