#pragma once

// The host that serves the login screen before anybody has logged in: started as root with the single
// argument "--background-host" on a machine where the service is installed. It secures a root-owned
// log folder, waits until the display manager's greeter owns the console, takes the host lease, starts
// the network engine on the greeter's display and serves viewers until the lease ends (or the service
// stops it with SIGTERM).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vorlyn::app {

// Exit codes of RunLoginWindowHost besides the lease's.
inline constexpr int kLoginHostFolderRefused = 74;
inline constexpr int kLoginHostNotLoginWindow = 77;
inline constexpr int kLoginHostUndecided = 75;
inline constexpr int kLoginHostNoIdentity = 65;

// The service may name the greeter's display itself; otherwise logind's seat0 session of class
// "greeter" is looked up.
inline constexpr const char* kLoginDisplayVariable = "VORLYN_LOGIN_DISPLAY";
inline constexpr const char* kLoginAuthorityVariable = "VORLYN_LOGIN_XAUTHORITY";

struct LoginWindowState {
    uid_t uid = 0;
    bool known = false;         // the console's sessions could be read
    bool graphical = false;     // the greeter's display can be opened
    bool remote = false;        // the session is remote
    bool consoleKnown = false;  // whether the console shows the login screen could be determined
    bool onConsole = false;     // the greeter's session is the console's active one
    bool loginDone = false;     // a user has logged in on the console
    std::string display;        // the greeter's DISPLAY
    std::string authority;      // its X authority file; empty when none is needed

    bool Ready() const {
        return known && graphical && consoleKnown && onConsole && !remote && !loginDone && uid == 0;
    }
    // The state rules the login screen out for good (exit 77).
    bool RulesOut() const { return uid != 0 || remote || (known && !graphical) || consoleKnown; }
};

// Reads the state and writes the "boot context" line.
LoginWindowState ObserveLoginWindow();

// The boot log folder "BootLogs" in the machine directory, after checking that the folders above it
// are root-owned directories (not links) that neither group nor others may write, creating it 0700
// when missing and checking that it grants group and others nothing. nullopt on any failure.
std::optional<std::filesystem::path> PrepareBootLogFolder();

// Runs the host; returns the process exit code.
int RunLoginWindowHost();

}  // namespace vorlyn::app
