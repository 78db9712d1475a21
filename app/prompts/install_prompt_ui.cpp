/*
 * Hands the panel presenters and the session banner's window to their setters as shared pointers,
 * so the caller of this function has nothing to keep.
 */
#include "app/prompts/install_prompt_ui.h"

#include <memory>

#include "app/prompts/panel_presenters.h"
#include "host/overlays/session_banner.h"
#include "host/overlays/window/session_banner_window.h"

namespace vorlyn::macprompt {

void InstallPromptUi() {
    SetConsentPresenter(std::make_shared<PanelConsentPresenter>());
    SetPasswordPresenter(std::make_shared<PanelPasswordPresenter>());
    sessionbanner::SetBannerDisplay(std::make_shared<sessionbanner::SessionBannerWindow>());
}

}  // namespace vorlyn::macprompt
