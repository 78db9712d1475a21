#pragma once

// The terms of service as the installer shows them: read from its folder, bounded, in a window of their own.

#include <filesystem>
#include <optional>
#include <string>

#include "installer/installer_canvas.h"
#include "platform/ui/text_log.h"
#include "platform/ui/window.h"
#include "setup/look/setup_button.h"

namespace vorlyn::installer {

// The terms file of the shipped folder as UTF-8 text; none when it is missing, not a regular file, empty, longer
// than kMaxTermsBytes or not UTF-8.
std::optional<std::string> ReadTerms(const std::filesystem::path& folder);

// A window showing the terms read-only, or why they cannot be shown. Closing it only hides it.
class TermsWindow {
public:
    explicit TermsWindow(const std::filesystem::path& folder);

    void Show();
    void Close();
    bool IsVisible() const;
    std::string Text() const;

private:
    platform::ui::Window window_;
    InstallerCanvas canvas_;
    platform::ui::TextLog text_;
    setup::SetupButton close_;
};

}  // namespace vorlyn::installer
