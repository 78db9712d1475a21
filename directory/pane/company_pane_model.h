#pragma once

// What the Company pane and its account sheet do, without any drawing: the e-mail-code sign-in with its saved
// item and sign-out, the workspace polled from the directory client, the customer filter and search, the table's
// rows in computers or technicians mode, and a Connect that dials only from a workspace fetched after the click.
// Main thread only; the account calls run elsewhere through the injected caller and report back on the main
// thread, where an answer counts only while no later attempt, closing of the sheet or sign-out came between.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directory/account/account_api.h"
#include "directory/company/device_search.h"
#include "directory/company/directory_client.h"
#include "platform/secret_store.h"

namespace vorlyn::company {

inline constexpr std::string_view kRequestCodePath = "/api/public/remote/device/request-code";
inline constexpr std::string_view kActivatePath = "/api/public/remote/device/activate";
inline constexpr double kAutoRefreshSeconds = 30.0;

// Sends one account request off the main thread and hands its answer to `done` on the main thread.
using AccountCaller =
    std::function<void(std::string_view path, std::string body, std::function<void(account::Response)> done)>;

struct PaneServices {
    FetchFunction fetch;
    AccountCaller accountCall;
    // Null: the process's default store.
    platform::SecretStore* store = nullptr;
    // This computer's name as the activation reports it; empty gives "Linux computer".
    std::function<std::string()> hostName;
    // Opens an https address in the browser ("Manage online").
    std::function<void(const std::string& url)> openUrl;
    // The account server's address for "Manage online"; empty when none is configured.
    std::function<std::string()> manageUrl;
    // Seconds on a clock that only moves forwards.
    std::function<double()> now;
};

// The account sheet's fields and message line.
struct SheetState {
    bool open = false;
    bool busy = false;
    std::string email;
    std::string code;
    std::string status;
};

// Which controls show and how (ok means a decoded workspace).
struct PaneControls {
    bool computersHidden = true, computersPrimary = false;
    bool techniciansHidden = true, techniciansEnabled = false, techniciansPrimary = false;
    bool manageHidden = true, manageEnabled = false;
    // Also hides the search field and the customer menu.
    bool connectHidden = true;
    bool connectEnabled = false;
    bool signInHidden = true;
    bool refreshEnabled = false;
    std::string_view refreshTitle = "Refresh";
    bool tableHidden = true;
};

class PaneModel {
public:
    explicit PaneModel(PaneServices services);
    ~PaneModel();
    PaneModel(const PaneModel&) = delete;
    PaneModel& operator=(const PaneModel&) = delete;

    // Called after every change the view has to show.
    void SetChangedHandler(std::function<void()> changed) { changed_ = std::move(changed); }

    // The dashboard shows the pane: the saved sign-in is read the first time, the selection cleared and the
    // workspace refreshed.
    void Configure(std::string ownId, std::function<void(const std::string& remoteId)> connect,
                   std::function<void()> accountChanged);

    // The account sheet.
    void ShowAccount();
    void CloseAccount();
    void SetEmailText(std::string text) { sheet_.email = std::move(text); }
    void SetCodeText(std::string text) { sheet_.code = std::move(text); }
    void RequestCode();
    void Activate();
    void SignOut();

    // The pane.
    void Refresh();
    // Every quarter second: a refresh when due while `visible`, then the client's news.
    void Poll(bool visible);
    void ShowComputers();
    void ShowTechnicians();
    void Manage();
    // An item of the customer menu (0 is "All customers").
    void SelectCustomer(std::size_t item);
    void SetSearchText(std::string text);
    // A row of the table, or none.
    void Select(std::optional<std::size_t> row);
    // The Connect button, a double click, Return or Enter in the table.
    void ConnectSelected();

    bool SignedIn() const { return !token_.empty(); }
    const std::string& Email() const { return email_; }
    const std::string& OwnId() const { return ownId_; }
    const SheetState& Sheet() const { return sheet_; }
    const Snapshot& CurrentSnapshot() const { return snapshot_; }
    bool TechniciansMode() const { return technicians_; }
    const std::vector<std::size_t>& Rows() const { return rows_; }
    std::optional<std::size_t> Selection() const { return selected_; }
    const std::string& SearchText() const { return search_; }
    // The customer menu: (customer id, title), "All customers" first.
    const std::vector<std::pair<std::string, std::string>>& CustomerItems() const { return customers_; }
    std::size_t SelectedCustomer() const { return selectedCustomer_; }
    const std::string& PendingConnect() const { return pendingConnect_; }
    // The device of the selected row in computers mode, or null.
    const Device* SelectedDevice() const;
    PaneControls Controls() const;
    // The texts of row `row` of the table in the current mode.
    std::vector<std::string> RowCells(std::size_t row) const;
    // Workspace fetches of the directory client still running.
    std::uint64_t FetchesRunning() const { return client_->OutstandingRequests(); }
    // Account requests of this sheet started and not answered yet.
    std::uint64_t OutstandingAccountCalls() const { return *outstanding_; }

private:
    bool Ok() const { return snapshot_.result.status == kDecoded; }
    platform::SecretStore& Store() const;
    void LoadSavedAccount();
    void ApplyNewSnapshot();
    void Filter();
    void Changed() const;
    std::function<void(account::Response)> Guarded(std::function<void(account::Response)> apply);

    PaneServices services_;
    std::unique_ptr<Client> client_;
    Snapshot snapshot_;
    std::optional<DeviceSearchIndex> searchIndex_;
    std::vector<std::size_t> rows_;
    std::optional<std::size_t> selected_;
    std::string email_, token_, ownId_, pendingConnect_, search_;
    std::function<void(const std::string&)> connect_;
    std::function<void()> accountChanged_, changed_;
    std::vector<std::pair<std::string, std::string>> customers_;
    std::size_t selectedCustomer_ = 0;
    std::uint64_t authGeneration_ = 0;
    bool loadedAccount_ = false;
    bool technicians_ = false;
    double lastRefresh_ = 0;
    SheetState sheet_;
    // Shared with the answers on their way back: they find out whether the model still exists.
    std::shared_ptr<std::uint64_t> outstanding_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace vorlyn::company
