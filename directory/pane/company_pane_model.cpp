/*
 * Holds the state behind the Company pane and its account sheet, and decides what a click may do.
 * Poll brings directory data from the client into snapshot_; a new snapshot rebuilds the search
 * index, the customer list and the rows, and Changed then tells the views to read again. Account
 * calls go out through the services and answer through Guarded, which drops answers that were
 * overtaken. Connecting takes two steps: ConnectSelected notes the device and refreshes, and Poll
 * connects if the new directory still allows it. Poll therefore has to be called repeatedly for
 * results to arrive.
 */
#include "directory/pane/company_pane_model.h"

#include <algorithm>

#include "directory/pane/account_item.h"
#include "directory/pane/pane_texts.h"
#include "foundation/json_quote.h"
#include "foundation/wipe.h"

namespace vorlyn::company {

namespace {

constexpr std::string_view kSignedOutPrompt = "Sign in with the email code used by your VorlYn-Remote account.";
constexpr std::string_view kAllCustomers = "All customers";

// The code is not trimmed: "123456" followed by a space has seven bytes and is refused.
bool SixDigits(std::string_view code) {
    return code.size() == 6 && code.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string RequestCodeBody(std::string_view email) {
    std::string body = "{\"email\":";
    json::AppendQuoted(body, email);
    body += '}';
    return body;
}

std::string ActivateBody(std::string_view email, std::string_view code, std::string_view deviceName) {
    std::string body = "{\"email\":";
    json::AppendQuoted(body, email);
    body += ",\"code\":";
    json::AppendQuoted(body, code);
    body += ",\"deviceName\":";
    json::AppendQuoted(body, deviceName.empty() ? std::string_view("Linux computer") : deviceName);
    body += ",\"platform\":\"Linux\"}";
    return body;
}

}  // namespace

PaneModel::PaneModel(PaneServices services)
    : services_(std::move(services)), client_(std::make_unique<Client>(services_.fetch)) {
    // Entry 0 has an empty ID and stands for no customer filter. It must be there from the start,
    // because selectedCustomer_ is used as an index without a check.
    customers_.emplace_back(std::string(), std::string(kAllCustomers));
}

PaneModel::~PaneModel() = default;

platform::SecretStore& PaneModel::Store() const {
    return services_.store != nullptr ? *services_.store : platform::DefaultSecretStore();
}

void PaneModel::Changed() const {
    if (changed_) changed_();
}

// Wraps an answer so that it is applied only if the model still exists and no later account step
// has begun. The generation is captured here, so callers raise authGeneration_ first: a call made
// at 5 is dropped once CloseAccount has made it 6. The wrapper lowers the count raised here, so it
// must run exactly once.
std::function<void(account::Response)> PaneModel::Guarded(std::function<void(account::Response)> apply) {
    ++*outstanding_;
    return [this, alive = std::weak_ptr<std::uint64_t>(outstanding_), generation = authGeneration_,
            apply = std::move(apply)](account::Response response) {
        // The weak pointer is tested before any member is touched, as `this` may be gone when the
        // answer arrives.
        const std::shared_ptr<std::uint64_t> outstanding = alive.lock();
        if (!outstanding) return;
        // Counted down before the generation test, so a dropped answer is no longer outstanding
        // either.
        --*outstanding;
        if (generation != authGeneration_) return;
        apply(std::move(response));
        Changed();
    };
}

void PaneModel::Configure(std::string ownId, std::function<void(const std::string&)> connect,
                          std::function<void()> accountChanged) {
    ownId_ = std::move(ownId);
    connect_ = std::move(connect);
    accountChanged_ = std::move(accountChanged);
    pendingConnect_.clear();
    if (!loadedAccount_) {
        // Set whatever the outcome, so a missing or damaged item is not read again at each
        // activation.
        loadedAccount_ = true;
        LoadSavedAccount();
    }
    // Refresh clears the selection only when the snapshot has changed, so it is cleared here as
    // well.
    selected_.reset();
    Refresh();
}

void PaneModel::LoadSavedAccount() {
    std::optional<SavedAccount> saved = LoadAccountItem(Store());
    if (!saved) return;
    email_ = std::move(saved->email);
    token_ = std::move(saved->token);
    client_->SetAccount(email_, token_);
}

void PaneModel::ShowAccount() {
    // An open sheet keeps its typed e-mail and its status message.
    if (sheet_.open) return;
    sheet_.open = true;
    sheet_.email = email_;
    sheet_.status = SignedIn() ? "Signed in as " + email_ : std::string(kSignedOutPrompt);
    Changed();
}

void PaneModel::CloseAccount() {
    // Makes a pending answer stale. That answer can no longer reset the busy flag, so it is reset
    // here.
    ++authGeneration_;
    sheet_.busy = false;
    common::WipeText(sheet_.code);
    sheet_.open = false;
    Changed();
}

void PaneModel::RequestCode() {
    if (sheet_.busy) return;
    const std::string email(TrimEmail(sheet_.email));
    if (!ValidEmail(email)) {
        sheet_.status = "Enter a valid account email.";
        Changed();
        return;
    }
    ++authGeneration_;
    std::function<void(account::Response)> done = Guarded([this](account::Response response) {
        sheet_.busy = false;
        sheet_.status = response.status >= 200 && response.status <= 299
                            ? "Code requested. Check your email, then enter the six-digit code."
                            : "The code could not be requested. Check your email and connection, or try again later.";
    });
    sheet_.busy = true;
    sheet_.status = "Requesting your email code\xE2\x80\xA6";
    Changed();
    // Called last, so an answer that came at once would not be overwritten by the busy state set
    // above.
    services_.accountCall(kRequestCodePath, RequestCodeBody(email), std::move(done));
}

void PaneModel::Activate() {
    if (sheet_.busy) return;
    const std::string email(TrimEmail(sheet_.email));
    if (!ValidEmail(email) || !SixDigits(sheet_.code)) {
        sheet_.status = "Enter your email and its six-digit activation code.";
        Changed();
        return;
    }
    // Built while the code is still there; it is wiped from the sheet before the call goes out.
    std::string body = ActivateBody(email, sheet_.code, services_.hostName ? services_.hostName() : std::string());
    ++authGeneration_;
    // The e-mail is captured by value, so the account saved is the one the code was sent with,
    // whatever the sheet holds by then.
    std::function<void(account::Response)> done = Guarded([this, email](account::Response response) {
        sheet_.busy = false;
        std::string token = account::DecodeActivation(response);
        common::WipeText(response.body);
        if (token.empty()) {
            sheet_.status = "Sign-in was not accepted. Check the code or request a new one.";
            return;
        }
        // Saved before the members change, so a store failure leaves email_, token_ and the client
        // as they were.
        if (!SaveAccountItem(Store(), SavedAccount{email, token})) {
            common::WipeText(token);
            sheet_.status = "The account could not be saved in the secret store. Check access to it and sign in again.";
            return;
        }
        email_ = email;
        token_ = std::move(token);
        client_->SetAccount(email_, token_);
        search_.clear();
        // This raises the generation from within the answer itself. Guarded has made its test by
        // now, so its final Changed still runs.
        CloseAccount();
        if (accountChanged_) accountChanged_();
        sheet_.status = "Signed in. Loading your company\xE2\x80\xA6";
    });
    // A connect still waiting under the earlier account must not go through after this sign-in.
    pendingConnect_.clear();
    sheet_.busy = true;
    common::WipeText(sheet_.code);
    sheet_.status = "Verifying your account\xE2\x80\xA6";
    Changed();
    services_.accountCall(kActivatePath, std::move(body), std::move(done));
}

void PaneModel::SignOut() {
    // The stored item goes first: if it cannot be removed, the account stays signed in here too,
    // and memory and store agree.
    if (!RemoveAccountItem(Store())) {
        sheet_.status = "The secret store could not remove the saved sign-in. Allow access and try again.";
        Changed();
        return;
    }
    // An activation still under way is dropped, so its answer cannot sign the user in again.
    ++authGeneration_;
    sheet_.busy = false;
    email_.clear();
    common::WipeText(token_);
    pendingConnect_.clear();
    client_->SetAccount(std::string(), std::string());
    sheet_.email.clear();
    common::WipeText(sheet_.code);
    // Cleared before the Poll below, which would otherwise filter a new snapshot by the old text.
    search_.clear();
    if (accountChanged_) accountChanged_();
    Poll(false);
    sheet_.status = std::string(kSignedOutPrompt);
    Changed();
}

void PaneModel::Refresh() {
    if (SignedIn()) {
        // Restarts the interval, so a manual refresh also puts off the next automatic one.
        lastRefresh_ = services_.now();
        client_->Refresh();
    }
    Poll(false);
}

void PaneModel::Poll(bool visible) {
    // Only a visible, signed-in pane with no account call running refreshes by itself. The time is
    // noted first, so the next Poll does not start another refresh.
    if (visible && SignedIn() && !sheet_.busy && services_.now() - lastRefresh_ >= kAutoRefreshSeconds) {
        lastRefresh_ = services_.now();
        client_->Refresh();
    }
    if (!client_->CopyIfChanged(snapshot_)) return;
    ApplyNewSnapshot();
    // While the client is still refreshing, the pending connect stays and waits for the finished
    // snapshot.
    if (snapshot_.refreshing || pendingConnect_.empty()) return;
    // Emptied before the checks, so one click leads to at most one connect, and a refused one is
    // not tried again later.
    const std::string remoteId = std::exchange(pendingConnect_, std::string());
    if (!Ok() || !client_->Matches(email_, token_) || !connect_) return;
    const std::vector<Device>& devices = snapshot_.result.directory.devices;
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&](const Device& d) { return d.remoteId == remoteId; });
    // The device is looked up anew by its ID, as it may have moved, vanished or become unavailable
    // since the click.
    if (device != devices.end() && Connectable(*device, ownId_)) connect_(remoteId);
}

void PaneModel::ApplyNewSnapshot() {
    // Read before the list is cut down to entry 0. With B selected and a new list of B and C, B is
    // found again at index 1; a customer that is gone falls back to "All customers".
    const std::string remembered = customers_[selectedCustomer_].first;
    const Directory& directory = snapshot_.result.directory;
    searchIndex_.emplace(directory);
    // The technician list is left when the fetch failed or the right to see it was withdrawn.
    if (!Ok() || !directory.viewTechnicians) technicians_ = false;
    customers_.resize(1);
    selectedCustomer_ = 0;
    if (Ok()) {
        for (const Customer& customer : directory.customers) {
            if (customer.id == remembered) selectedCustomer_ = customers_.size();
            customers_.emplace_back(customer.id, customer.name);
        }
    }
    Filter();
}

// Rebuilds rows_, which holds positions in the technicians or the devices, depending on
// technicians_. A change of that flag or of the snapshot must be followed by this call, or the
// positions would point into the wrong list.
void PaneModel::Filter() {
    rows_.clear();
    if (Ok()) {
        const Directory& directory = snapshot_.result.directory;
        if (technicians_) {
            for (std::size_t i = 0; i < directory.technicians.size(); ++i) rows_.push_back(i);
        } else {
            rows_ = searchIndex_->Filter(directory, customers_[selectedCustomer_].first, search_);
        }
    }
    // The selection is a row number and would mean another entry after the rebuild.
    selected_.reset();
    Changed();
}

void PaneModel::ShowComputers() {
    technicians_ = false;
    Filter();
}

void PaneModel::ShowTechnicians() {
    // Asks the client itself, since snapshot_ may be behind; if the list is not available, Poll
    // brings the pane up to date instead.
    const Snapshot current = client_->Get();
    if (!current.refreshing && current.result.status == kDecoded && current.result.directory.viewTechnicians) {
        technicians_ = true;
        Filter();
    } else {
        Poll(false);
    }
}

void PaneModel::Manage() {
    const Snapshot current = client_->Get();
    // The right is tested against the client's current result, as it may have been withdrawn since
    // the last Poll.
    if (current.refreshing || current.result.status != kDecoded || !current.result.directory.manageCompany) return;
    const std::string url = services_.manageUrl ? services_.manageUrl() : std::string();
    if (!url.empty() && services_.openUrl) services_.openUrl(url);
}

void PaneModel::SelectCustomer(std::size_t item) {
    if (item >= customers_.size()) return;
    selectedCustomer_ = item;
    Filter();
}

void PaneModel::SetSearchText(std::string text) {
    search_ = std::move(text);
    Filter();
}

void PaneModel::Select(std::optional<std::size_t> row) {
    // With three rows, 2 is accepted and 3 clears the selection.
    selected_ = row && *row < rows_.size() ? row : std::nullopt;
    Changed();
}

const Device* PaneModel::SelectedDevice() const {
    if (technicians_ || !Ok() || !selected_) return nullptr;
    // With rows_ {4, 7} and row 1 selected, this is device 7. The pointer leads into snapshot_ and
    // must not be kept past the next Poll.
    return &snapshot_.result.directory.devices[rows_[*selected_]];
}

void PaneModel::ConnectSelected() {
    if (technicians_) return;
    const Snapshot current = client_->Get();
    // The revisions must agree, so that the selected row belongs to the client's latest directory
    // and not to an older one still on screen.
    if (current.revision != snapshot_.revision || current.refreshing || current.result.status != kDecoded) return;
    if (!client_->Matches(email_, token_)) {
        Poll(false);
        return;
    }
    const Device* device = SelectedDevice();
    if (device == nullptr || !connect_ || !Connectable(*device, ownId_)) return;
    // Nothing connects yet. The ID is noted before Refresh, because its Poll may already settle
    // the request, and `device` must not be used after that.
    pendingConnect_ = device->remoteId;
    Refresh();
}

PaneControls PaneModel::Controls() const {
    const bool ok = Ok();
    const bool refreshing = snapshot_.refreshing;
    const Directory& directory = snapshot_.result.directory;
    const std::int32_t status = snapshot_.result.status;
    PaneControls c;
    c.computersHidden = !ok;
    c.computersPrimary = !technicians_;
    c.techniciansHidden = !ok || !directory.viewTechnicians;
    c.techniciansEnabled = ok && directory.viewTechnicians && !refreshing;
    c.techniciansPrimary = technicians_;
    c.manageHidden = !ok || !directory.manageCompany;
    c.manageEnabled = ok && directory.manageCompany && !refreshing;
    c.connectHidden = !ok || technicians_;
    const Device* device = SelectedDevice();
    c.connectEnabled = ok && !refreshing && device != nullptr && Connectable(*device, ownId_);
    // Sign-in is offered in the same two states in which Refresh is disabled; after other failures
    // the user can still retry.
    c.signInHidden = status != kNothingFetched && status != kSignInRejected;
    c.refreshEnabled = status != kNothingFetched && status != kSignInRejected && !refreshing;
    c.refreshTitle = refreshing ? "Refreshing\xE2\x80\xA6" : "Refresh";
    c.tableHidden = !ok || rows_.empty();
    return c;
}

std::vector<std::string> PaneModel::RowCells(std::size_t row) const {
    std::vector<std::string> cells;
    // A row outside the list gives no cells, so a view asking with an old row number gets an empty
    // answer.
    if (row >= rows_.size() || !Ok()) return cells;
    const Directory& directory = snapshot_.result.directory;
    if (technicians_) {
        for (std::size_t c = 0; c < kTechnicianColumns.size(); ++c) {
            cells.push_back(TechnicianCell(directory.technicians[rows_[row]], c));
        }
    } else {
        for (std::size_t c = 0; c < kComputerColumns.size(); ++c) {
            cells.push_back(ComputerCell(directory, directory.devices[rows_[row]], c));
        }
    }
    return cells;
}

}  // namespace vorlyn::company
