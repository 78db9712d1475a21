// guided-installer: run by a user from its shipped folder it shows its window, checks and installs the package;
// its root step (the same program through pkexec) does the privileged half. Run as root without arguments it does
// nothing.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "foundation/logger.h"
#include "installer/installer_window.h"
#include "installer/root_step.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--root-step") {
        // The root step's log stays with the system's, never in a folder its caller could reach.
        vorlyn::common::Logger::Initialize("/var/log/vorlyn-remote", "guided-installer");
        const int exit = vorlyn::installer::RunRootStep(argv[2]);
        vorlyn::common::Logger::Shutdown();
        return exit;
    }
    if (::geteuid() == 0) return 77;
    vorlyn::common::Logger::Shutdown();
    if (argc != 1) {
        std::fputs("usage: guided-installer\n", stderr);
        return 64;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fputs("guided-installer: cannot find its own folder\n", stderr);
        return 69;
    }
    namespace ui = vorlyn::platform::ui;
    ui::Application& application = ui::Application::Start("guided-installer");
    application.SetActivationPolicy(ui::ActivationPolicy::Regular);
    vorlyn::installer::InstallerWindow window({
        .folder = self.parent_path(),
        .work = vorlyn::installer::ShippedFolderWork(self, self.parent_path()),
        .quit = [&application] { application.Terminate(0); },
    });
    window.Show();
    return application.Run();
}
