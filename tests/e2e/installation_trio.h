#pragma once

// Three installations of the built executable around the bed's rendezvous server: the first in the host's
// namespace, the second in the viewer's and the third in a member namespace of its own, each with its own home and
// X server, the test-pattern camera, and an output and a tone microphone of one private sound server; and what a
// person at each does: panes picked, prompts and questions answered, a meeting joined by its code.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/ui/primitives.h"
#include "app/ui/theme.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/installation_pair.h"
#include "tests/support/pulse_server.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::test {

// Each screen holds a whole dashboard window with room around it.
inline constexpr int kTrioScreenWidth = 1280;
inline constexpr int kTrioScreenHeight = 800;
// A sanitised installation under a loaded machine: a step of the dashboard; a join with its admission, a call being
// answered, the first pictures of a camera or a shared screen.
inline constexpr std::chrono::seconds kTrioStepLimit{30};
inline constexpr std::chrono::seconds kTrioSeeLimit{60};

struct TrioInstallation {
    TrioInstallation(std::string name, double toneHz) : name(std::move(name)), toneHz(toneHz) {}

    std::string name;  // "a", "b" or "c": also the prefix of its sound devices
    double toneHz;     // its microphone's tone
    std::string ns;
    AppHome home;
    std::unique_ptr<X11TestScreen> screen;
    std::unique_ptr<ChildProcess> process;
    std::string id;  // grouped, once it showed it

    std::string Sink() const { return name + "_out"; }
    // Its output and its log.
    std::string Lines() const { return (process ? process->Output() : std::string()) + home.Log(); }
    bool Says(const std::string& text, std::chrono::milliseconds limit) const;
};

// The level of the tone `hz` over a frequency nobody plays, in about a second of what plays on output `sink`; NaN
// while nothing can be recorded or nothing plays.
double ToneOverQuietDb(const std::string& sink, double hz);

// Whether `lines` tell of the installation's viewer session `id` with a line ending in `ending`.
bool SessionLogged(const std::string& lines, int id, const std::string& ending);

class InstallationTrioTest : public RendezvousBedTest {
protected:
    // The screens on the first free X displays from `firstDisplay`, the bed with the third member at
    // `memberAddress`, the sound server and the homes handed to the application's user; skips where any of them
    // cannot be made.
    void SetUpTrio(const BedAddresses& addresses, const std::string& memberAddress, int firstDisplay);
    void TearDown() override;

    // Starts the first `count` and waits until each has registered its ID with the server and shows its dashboard.
    void StartInstallations(std::size_t count = 3);

    std::string Outputs() const;

    TrioInstallation& Host() { return installations_[0]; }
    // The installation's dashboard window as it lies on its screen; fails the test when it is missing.
    const DashboardWindow& Dashboard(std::size_t index);
    // A click at the centre of `rect`, a rectangle of the installation's dashboard layout.
    void Click(std::size_t index, const ui::Rect& rect);
    void ShowPane(std::size_t index, ui::Pane pane);

    // Switches the lobby's microphone and camera on as asked and waits until the installation said so.
    void SetLobbyDevices(std::size_t index, bool camera, bool microphone);
    // A member types the host's code into its Meetings pane, joins through its lobby and is admitted by the host as
    // member `memberId`.
    void Join(std::size_t index, std::uint16_t memberId, bool camera, bool microphone);
    // The person at the installation answers the consent prompt that comes up on its screen (a join request, an
    // incoming call, a request for remote access) with its right-most button, Allow.
    void AllowPrompt(std::size_t index);
    // The person at the installation answers the question that comes up beside its main window with its second
    // button: the question's keyboard focus starts on the first, the tab key moves it to the second.
    void ChooseSecondButton(std::size_t index);

    std::unique_ptr<PulseServer> sound_;
    std::array<TrioInstallation, 3> installations_{TrioInstallation("a", 660), TrioInstallation("b", 880),
                                                   TrioInstallation("c", 1100)};
    std::array<std::optional<DashboardWindow>, 3> dashboards_;
};

}  // namespace vorlyn::test
