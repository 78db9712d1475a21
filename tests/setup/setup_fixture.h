#pragma once

// A private home and machine root for tests of start at login and first use: the autostart entry, the user's
// preferences and the administrator's managed file all live in temporary folders.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/login_item.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "tests/support/temp_dir.h"

namespace vorlyn::test {

class StartupEnvironment {
public:
    StartupEnvironment() : machineRoot_("VORLYN_MACHINE_ROOT", machine_.path().string()) {}

    platform::Preferences& Preferences() { return platform::Preferences::Standard(); }

    std::filesystem::path EntryPath() const { return *platform::LoginItemPath(); }
    std::optional<std::string> Entry() const {
        if (!std::filesystem::exists(EntryPath())) return std::nullopt;
        return ReadFile(EntryPath());
    }
    // An entry as this product writes it, starting `executable`; `off` adds the desktop's switch that turns it off.
    void WriteEntry(const std::filesystem::path& executable, bool off = false) const {
        std::filesystem::create_directories(EntryPath().parent_path());
        std::ofstream(EntryPath()) << *platform::LoginItemText(executable) << (off ? "Hidden=true\n" : "");
    }

    // Forces `line` ("bool StartAtLogin=true") for every user; only root can own the managed file.
    bool Force(const std::string& line) const {
        if (::geteuid() != 0) return false;
        const std::filesystem::path folder = platform::MachineFolderPath(platform::MachineFolder::Configuration);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "managed-preferences") << line << "\n";
        std::filesystem::permissions(folder / "managed-preferences", std::filesystem::perms(0644));
        return true;
    }

    std::filesystem::path AppSupport() const {
        const std::filesystem::path folder = *platform::UserFolderPath(platform::UserFolder::AppSupport);
        std::filesystem::create_directories(folder);
        return folder;
    }

private:
    ScopedHome home_;
    TempDir machine_;
    ScopedEnv machineRoot_;
};

}  // namespace vorlyn::test
