#pragma once

// Three installations of the built executable around the bed's rendezvous server: the first in the host's
// namespace, the second in the viewer's and the third in a member namespace of its own, each with its own home and
// X server, the test-pattern camera, and an output and a tone microphone of one private sound server.

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "tests/e2e/app_process.h"
#include "tests/e2e/installation_pair.h"
#include "tests/support/pulse_server.h"
#include "tests/support/x11_test_screen.h"

namespace vorlyn::test {

// Each screen holds a whole dashboard window with room around it.
inline constexpr int kTrioScreenWidth = 1280;
inline constexpr int kTrioScreenHeight = 800;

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

    std::unique_ptr<PulseServer> sound_;
    std::array<TrioInstallation, 3> installations_{TrioInstallation("a", 660), TrioInstallation("b", 880),
                                                   TrioInstallation("c", 1100)};
};

}  // namespace vorlyn::test
