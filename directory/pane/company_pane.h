#pragma once

// The one Company pane of the process and the application's ways into it: its view for the main window, its
// activation when the dashboard switches to it, the account sheet and theme changes. Main thread only.

#include <functional>
#include <string>

#include "directory/pane/account_sheet.h"
#include "directory/pane/company_pane_model.h"
#include "directory/pane/company_pane_view.h"
#include "platform/ui/window.h"

namespace vorlyn::company {

// A pane, its view and its sheet over one model.
class CompanyPane {
public:
    // `window` gives the window the pane's view lives in (null while there is none).
    CompanyPane(PaneServices services, std::function<platform::ui::Window*()> window);

    PaneModel& Model() { return model_; }
    CompanyPaneView& View() { return view_; }
    AccountSheet& Sheet() { return sheet_; }

    void Activate(std::string ownId, std::function<void(const std::string& remoteId)> connect,
                  std::function<void()> accountChanged);
    void ShowAccount() { sheet_.Show(); }
    void ApplyTheme();

private:
    std::function<platform::ui::Window*()> window_;
    PaneModel model_;
    CompanyPaneView view_;
    AccountSheet sheet_;
};

// The services of the running application: the workspace fetch, the account calls on a thread of their own
// answered on the main queue, the user's secret store, the host name, the browser and the account server.
PaneServices ApplicationPaneServices();

// The process's pane, made with ApplicationPaneServices on first use and never destroyed.
void SetPaneWindow(platform::ui::Window* window);
platform::ui::View& PaneView();
void ActivatePane(std::string ownId, std::function<void(const std::string& remoteId)> connect,
                  std::function<void()> accountChanged);
void ShowAccount();
void ApplyPaneTheme();

}  // namespace vorlyn::company
