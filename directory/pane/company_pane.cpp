/*
 * Joins one model, its view and its account sheet, and supplies the model with the application's
 * services. One change handler updates both the view and the sheet. The free functions at the end
 * lead to a single pane made on first use, and account calls leave the main thread and bring their
 * answers back to it.
 */
#include "directory/pane/company_pane.h"

#include <chrono>
#include <thread>
#include <utility>

#include "directory/account/account_server.h"
#include "foundation/settings.h"
#include "platform/main_queue.h"
#include "platform/ui/url_opener.h"

namespace vorlyn::company {

// The callbacks capture `this` and use sheet_, which is constructed last, so they must not run
// before the constructor is done. window_ comes first because sheet_ copies it.
CompanyPane::CompanyPane(PaneServices services, std::function<platform::ui::Window*()> window)
    : window_(std::move(window)),
      model_(std::move(services)),
      view_(
          model_,
          [this] {
              platform::ui::Window* shown = window_ ? window_() : nullptr;
              return shown != nullptr && shown->IsVisible();
          },
          [this] { sheet_.Show(); }),
      sheet_(model_, window_) {
    model_.SetChangedHandler([this] {
        view_.Sync();
        sheet_.Sync();
    });
}

void CompanyPane::Activate(std::string ownId, std::function<void(const std::string& remoteId)> connect,
                           std::function<void()> accountChanged) {
    model_.Configure(std::move(ownId), std::move(connect), std::move(accountChanged));
}

void CompanyPane::ApplyTheme() {
    view_.ApplyTheme();
    sheet_.ApplyTheme();
}

PaneServices ApplicationPaneServices() {
    // The null store makes the model fall back to platform::DefaultSecretStore.
    return {
        .fetch = FetchDirectory,
        .accountCall =
            [](std::string_view path, std::string body, std::function<void(account::Response)> done) {
                // The path is copied, since the caller's view may end before the detached thread
                // reads it.
                std::thread([path = std::string(path), body = std::move(body), done = std::move(done)]() mutable {
                    account::Response response = account::Request(path, body, {});
                    // `done` changes the model, so it is run from the main queue and not on this
                    // thread.
                    platform::MainQueue::Instance().Post(
                        [done = std::move(done), response = std::move(response)]() mutable {
                            done(std::move(response));
                        });
                }).detach();
            },
        .store = nullptr,
        .hostName = settings::SystemHostName,
        .openUrl = [](const std::string& url) { platform::ui::OpenWebAddress(url); },
        .manageUrl =
            [] {
                // Without a configured server the address is empty, and PaneModel::Manage then
                // opens nothing.
                const auto server = account::ConfiguredAccountServer();
                return server ? server->origin : std::string();
            },
        .now =
            [] {
                // A steady clock keeps the refresh interval right when the wall clock is changed;
                // only differences between values have a meaning.
                return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            },
    };
}

namespace {

platform::ui::Window* g_paneWindow = nullptr;

CompanyPane& Pane() {
    // The callback reads g_paneWindow at each call, so SetPaneWindow works before or after the
    // pane is made.
    static CompanyPane* pane = new CompanyPane(ApplicationPaneServices(), [] { return g_paneWindow; });
    return *pane;
}

}  // namespace

void SetPaneWindow(platform::ui::Window* window) { g_paneWindow = window; }
platform::ui::View& PaneView() { return Pane().View(); }
void ActivatePane(std::string ownId, std::function<void(const std::string& remoteId)> connect,
                  std::function<void()> accountChanged) {
    Pane().Activate(std::move(ownId), std::move(connect), std::move(accountChanged));
}
void ShowAccount() { Pane().ShowAccount(); }
void ApplyPaneTheme() { Pane().ApplyTheme(); }

}  // namespace vorlyn::company
