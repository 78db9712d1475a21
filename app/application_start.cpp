/*
 * Starts the user interface and hands it the two brand images as its icon; only when both are null
 * is a warning logged, and the start goes on either way.
 */
#include "app/application_start.h"

#include <array>

#include "app/ui/brand_images.h"
#include "foundation/logger.h"

namespace vorlyn::app {

platform::ui::Application& StartApplicationUi() {
    platform::ui::Application& application = platform::ui::Application::Start("VorlYn-Remote");
    const std::array<const platform::ui::Image*, 2> icon{ui::LoadBrandLogo(), ui::LoadBrandMark()};
    if (icon[0] == nullptr && icon[1] == nullptr) {
        common::Logger::GetCoreLogger()->warn("[UI] The brand images are missing; the windows have no icon.");
    }
    application.SetIcon(icon);
    return application;
}

}  // namespace vorlyn::app
