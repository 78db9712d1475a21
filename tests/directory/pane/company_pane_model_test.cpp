// The Company pane's logic with a scripted workspace fetch, a recorded account caller and an in-memory secret
// store: the sign-in sheet's requests, texts and generations, the saved item, sign-out, the statuses, filter and
// search, Connect and "Manage online".
#include "directory/pane/company_pane_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "directory/pane/account_item.h"
#include "directory/pane/pane_texts.h"
#include "platform/testing/memory_secret_store.h"

namespace vorlyn::company {
namespace {

// Lower-case and upper-case digits together show that the token reaches the store and the fetch
// with its case unchanged.
const std::string kDeviceToken = std::string(32, 'a') + std::string(32, 'B');
constexpr std::string_view kEmail = "ann@example.com";

// The status and the grant are separate fields, so a device can be online without a grant or
// granted while offline.
struct DeviceSpec {
    std::string id, customer, name, remoteId, status;
    bool canConnect;
};

// A workspace document for ann@example.com with two customers and the given devices.
std::string Workspace(const std::vector<DeviceSpec>& devices, bool administrator = false) {
    // The values are pasted in without JSON escaping, so names and ids passed in must not contain
    // quotes or backslashes.
    std::string body = R"({"schemaVersion":1,"company":{"id":"c1","name":"Acme"},)";
    // The viewer's address differs in case from the saved one, and the workspace must be accepted
    // all the same.
    body += R"("viewer":{"id":"t1","email":"Ann@Example.com","role":")";
    // The one flag switches the role, both permissions and the technicians list together, so the
    // document stays consistent with itself.
    body += administrator ? "administrator" : "technician";
    body += R"("},"permissions":{"viewTechnicians":)";
    body += administrator ? "true" : "false";
    body += R"(,"manageCompany":)";
    body += administrator ? "true" : "false";
    body += R"(},"customers":[{"id":"k1","name":"Bakery"},{"id":"k2","name":"Clinic"}],"technicians":[)";
    if (administrator) body += R"({"id":"t1","name":"Ann","email":"ann@example.com","role":"administrator","status":"active"})";
    body += R"(],"devices":[)";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceSpec& d = devices[i];
        if (i != 0) body += ',';
        body += R"({"id":")" + d.id + R"(","customerId":")" + d.customer + R"(","name":")" + d.name +
                R"(","remoteId":")" + d.remoteId + R"(","platform":"Linux","version":"1.0","status":")" + d.status +
                R"(","lastSeenAt":"","canConnect":)" + (d.canConnect ? "true" : "false") + "}";
    }
    return body + "]}";
}

// One device for each outcome of Connect: d1 can be dialled, d2 is granted but offline, d3 is
// online but not granted. The remote id of d4 also serves as this computer's own id in a later
// test.
const std::vector<DeviceSpec> kDevices = {
    {"d1", "k1", "Till", "111222333", "online", true},
    {"d2", "k1", "Office", "444555666", "offline", true},
    {"d3", "k2", "Reception", "777888999", "online", false},
    {"d4", "k2", "Lab", "123456789", "online", true},
};

// Holds the fakes around one model. Workspace fetches run on the client's threads and get the
// scripted answer_, while account calls are merely recorded and stay open until the test answers
// them by index.
class PaneModelTest : public testing::Test {
protected:
    // Keeping the callback lets a test choose when a request is answered, and even answer it
    // twice.
    struct Call {
        std::string path, body;
        std::function<void(account::Response)> done;
    };

    PaneModelTest() {
        // Set before the model exists, so that the first fetch already finds a workspace to
        // return.
        answer_ = {200, Workspace(kDevices)};
        model_ = std::make_unique<PaneModel>(Services());
    }

    // The client's fetch threads call back into this fixture: none may outlive it.
    ~PaneModelTest() override {
        // Waits at most 2000 times 5 ms, about ten seconds. The destructor's body runs before the
        // members are destroyed, so the mutex and the answer are still there for a fetch that is
        // finishing.
        for (int i = 0; i < 2000 && model_ && model_->FetchesRunning() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Builds a new set on each call over the same fakes, which lets a test run a second model
    // against the same store, answer and clock.
    PaneServices Services() {
        return {
            .fetch =
                [this](const std::string& token) {
                    // The fetch runs on another thread than the test, which may be changing the
                    // answer. The lock is held until the returned copy has been made.
                    const std::lock_guard lock(mutex_);
                    tokens_.push_back(token);
                    return answer_;
                },
            .accountCall = [this](std::string_view path, std::string body,
                                  std::function<void(account::Response)> done) {
                // Does not answer from within the call, so the model stays busy until the test
                // calls Answer.
                calls_.push_back({std::string(path), std::move(body), std::move(done)});
            },
            .store = &store_,
            .hostName = [this] { return hostName_; },
            .openUrl = [this](const std::string& url) { opened_.push_back(url); },
            .manageUrl = [] { return std::string("https://account.test"); },
            .now = [this] { return now_; },
        };
    }

    // Affects fetches that start afterwards; one that has already copied the old answer keeps it.
    // Tests therefore call this before the refresh or the click that should see the new workspace.
    void SetAnswer(int status, std::string body) {
        const std::lock_guard lock(mutex_);
        answer_ = {status, std::move(body)};
    }

    // Waits for the client's fetches to end, then polls once.
    void Settle(PaneModel& model) {
        for (int i = 0; i < 2000 && model.FetchesRunning() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A fatal assertion in a helper ends the helper alone, and the calling test goes on.
        ASSERT_EQ(model.FetchesRunning(), 0u);
        // The finished result reaches the model in this poll. Passing false keeps the poll from
        // starting an automatic refresh of its own.
        model.Poll(false);
    }

    // Signs in without the sheet. The item must be saved before Configure, because that is where
    // the model reads it, and the load it starts is finished when this returns.
    void SignIn() {
        ASSERT_TRUE(SaveAccountItem(store_, {std::string(kEmail), kDeviceToken}));
        // The id 999999999 belongs to none of kDevices, so no row counts as this computer.
        model_->Configure("999999999", [this](const std::string& id) { dialled_.push_back(id); },
                          [this] { ++accountChanges_; });
        Settle(*model_);
    }

    void Answer(std::size_t call, int status, std::string body) {
        // The callback is called in place and stays in calls_, so the same index can be answered
        // again; at() throws when there was no such request.
        calls_.at(call).done(account::Response{status, std::move(body)});
    }

    std::mutex mutex_;
    HttpResponse answer_;
    std::vector<std::string> tokens_;
    std::vector<Call> calls_;
    platform::MemorySecretStore store_;
    std::string hostName_ = "bench-7";
    std::vector<std::string> opened_, dialled_;
    int accountChanges_ = 0;
    // The model's clock, which stands still unless a test moves it.
    double now_ = 1000;
    // Declared last and so destroyed first, while the store and the lists its callbacks write to
    // still exist.
    std::unique_ptr<PaneModel> model_;
};

TEST_F(PaneModelTest, RequestCodeChecksTheAddressAndWordsTheAnswer) {
    struct Case {
        std::string typed;
        int answer;  // -1: no request expected
        std::string status;
    };
    // Status 0 and 429 share one text: the user is not told which kind of failure it was.
    const std::vector<Case> cases = {
        {"a@b", -1, "Enter a valid account email."},
        {"ann example.com", -1, "Enter a valid account email."},
        {"ann@exa mple.com", -1, "Enter a valid account email."},
        {"  ann@example.com\n", 204, "Code requested. Check your email, then enter the six-digit code."},
        {"ann@example.com", 0,
         "The code could not be requested. Check your email and connection, or try again later."},
        {"ann@example.com", 429,
         "The code could not be requested. Check your email and connection, or try again later."},
    };
    for (const Case& c : cases) {
        // Starts the numbering again, so that index 0 is this round's request.
        calls_.clear();
        model_->ShowAccount();
        model_->SetEmailText(c.typed);
        model_->RequestCode();
        if (c.answer < 0) {
            EXPECT_TRUE(calls_.empty()) << c.typed;
        } else {
            ASSERT_EQ(calls_.size(), 1u) << c.typed;
            EXPECT_EQ(calls_[0].path, kRequestCodePath);
            // The same body is expected for the address typed with blanks around it, so the
            // trimmed form is what gets sent.
            EXPECT_EQ(calls_[0].body, R"({"email":"ann@example.com"})");
            EXPECT_TRUE(model_->Sheet().busy);
            EXPECT_EQ(model_->Sheet().status, "Requesting your email code\xE2\x80\xA6");
            model_->RequestCode();  // a second click while the first runs
            EXPECT_EQ(calls_.size(), 1u);
            // The body is not JSON, yet 204 still counts as success: for a code request the status
            // alone decides.
            Answer(0, c.answer, "ignored");
            EXPECT_FALSE(model_->Sheet().busy);
        }
        EXPECT_EQ(model_->Sheet().status, c.status) << c.typed;
    }
}

TEST_F(PaneModelTest, ActivateRefusesMalformedCodesWithoutARequest) {
    // The code must be exactly six ASCII digits. The last entry is six characters long but begins
    // with a non-ASCII digit of two bytes; its literal is split so that the 2 does not join the
    // hex escape.
    for (const std::string code : {"12345", "1234567", "12a456", "123 56", "", "\xD9\xA1" "23456"}) {
        // A valid address leaves the code as the sole reason for the refusal.
        model_->SetEmailText("ann@example.com");
        model_->SetCodeText(code);
        model_->Activate();
        EXPECT_TRUE(calls_.empty()) << code;
        EXPECT_EQ(model_->Sheet().status, "Enter your email and its six-digit activation code.") << code;
    }
}

TEST_F(PaneModelTest, ActivationSavesTheItemSignsInAndLoadsTheWorkspace) {
    model_->Configure("999999999", {}, [this] { ++accountChanges_; });
    model_->ShowAccount();
    model_->SetEmailText(" ann@example.com ");
    // The leading zero has to survive, so the code travels as a JSON string and not as a number.
    model_->SetCodeText("012345");
    model_->Activate();
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].path, kActivatePath);
    EXPECT_EQ(calls_[0].body,
              R"({"email":"ann@example.com","code":"012345","deviceName":"bench-7","platform":"Linux"})");
    // The code leaves the sheet as soon as the request is sent, before its answer is known.
    EXPECT_TRUE(model_->Sheet().code.empty());
    EXPECT_EQ(model_->Sheet().status, "Verifying your account\xE2\x80\xA6");
    // Everything checked up to Settle happens within this callback: the item is saved, the sheet
    // closes, the listener is told once and the workspace fetch starts.
    Answer(0, 200, R"({"deviceToken":")" + kDeviceToken + "\"}");
    EXPECT_TRUE(model_->SignedIn());
    EXPECT_FALSE(model_->Sheet().open);
    EXPECT_EQ(accountChanges_, 1);
    EXPECT_EQ(model_->Sheet().status, "Signed in. Loading your company\xE2\x80\xA6");
    // Read back from the store and not from the model, to prove that the sign-in would outlast it.
    const std::optional<SavedAccount> saved = LoadAccountItem(store_);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->email, kEmail);
    EXPECT_EQ(saved->token, kDeviceToken);
    Settle(*model_);
    EXPECT_EQ(model_->CurrentSnapshot().result.status, kDecoded);
    // Read without the lock, which is fine here because Settle has seen the last fetch end.
    EXPECT_EQ(tokens_.back(), kDeviceToken);
}

TEST_F(PaneModelTest, ActivationWithoutAHostNameNamesALinuxComputer) {
    // An empty name must not be sent as it is; the fixed text takes its place.
    hostName_.clear();
    model_->SetEmailText("ann@example.com");
    model_->SetCodeText("123456");
    model_->Activate();
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_NE(calls_[0].body.find(R"("deviceName":"Linux computer")"), std::string::npos);
}

TEST_F(PaneModelTest, RefusedActivationsLeaveTheTechnicianSignedOut) {
    struct Case {
        int status;
        std::string body;
        bool refuseStore;
        std::string message;
    };
    const std::string refused = "Sign-in was not accepted. Check the code or request a new one.";
    // The first token is one digit short. The second is well formed but comes with 401, so the
    // body must not be trusted without the status. In the last row the server accepts and the
    // store refuses, which has its own text.
    const std::vector<Case> cases = {
        {200, R"({"deviceToken":")" + kDeviceToken.substr(1) + "\"}", false, refused},
        {401, R"({"deviceToken":")" + kDeviceToken + "\"}", false, refused},
        {0, "", false, refused},
        {200, R"({"deviceToken":")" + kDeviceToken + "\"}", true,
         "The account could not be saved in the secret store. Check access to it and sign in again."},
    };
    for (const Case& c : cases) {
        calls_.clear();
        // Set anew in each round, so a refusal does not carry over to the next case.
        store_.RefuseAdd(c.refuseStore ? platform::kSecretFailure : platform::kSecretSuccess);
        model_->SetEmailText("ann@example.com");
        // Typed again each round, because Activate clears the code when it sends the request.
        model_->SetCodeText("123456");
        model_->Activate();
        ASSERT_EQ(calls_.size(), 1u);
        Answer(0, c.status, c.body);
        EXPECT_FALSE(model_->SignedIn()) << c.message;
        EXPECT_FALSE(model_->Sheet().busy);
        EXPECT_EQ(model_->Sheet().status, c.message);
        // A refused sign-in must not leave an item behind, or the next start would find it.
        EXPECT_EQ(store_.Count(), 0u);
    }
}

TEST_F(PaneModelTest, AnswersAfterCloseOrANewerAttemptChangeNothing) {
    model_->ShowAccount();
    model_->SetEmailText("ann@example.com");
    model_->SetCodeText("123456");
    model_->Activate();
    // Closing abandons the attempt, so the valid token that arrives next is dropped: nothing is
    // saved and nobody is signed in.
    model_->CloseAccount();
    EXPECT_FALSE(model_->Sheet().busy);
    Answer(0, 200, R"({"deviceToken":")" + kDeviceToken + "\"}");
    EXPECT_FALSE(model_->SignedIn());
    EXPECT_EQ(store_.Count(), 0u);
    // An ignored answer still ends its call in the count.
    EXPECT_EQ(model_->OutstandingAccountCalls(), 0u);

    // A code request superseded by a newer one: only the newer answer is shown.
    model_->ShowAccount();
    model_->SetEmailText("ann@example.com");
    model_->RequestCode();
    // calls_ is not cleared in this test: index 0 was the activation, 1 is this code request and 2
    // will be the one after the sheet is reopened.
    Answer(1, 200, "");
    model_->CloseAccount();
    model_->ShowAccount();
    model_->SetEmailText("ann@example.com");
    model_->RequestCode();
    Answer(1, 500, "");  // late, a second time: still ignored
    // The repeated answer to request 1 must not end the busy state, which now belongs to request
    // 2.
    EXPECT_TRUE(model_->Sheet().busy);
    Answer(2, 500, "");
    EXPECT_EQ(model_->Sheet().status,
              "The code could not be requested. Check your email and connection, or try again later.");
}

TEST_F(PaneModelTest, SignOutRemovesTheItemAndDropsAPendingDial) {
    SignIn();
    ASSERT_TRUE(model_->SignedIn());
    model_->ShowAccount();
    EXPECT_EQ(model_->Sheet().status, "Signed in as ann@example.com");
    // The row number refers to the filtered list, which here is the full one.
    model_->Select(0);  // Till, connectable
    model_->ConnectSelected();
    // The click stores the remote id and starts a fetch; the dial itself waits for that fetch.
    EXPECT_EQ(model_->PendingConnect(), "111222333");
    model_->SignOut();
    EXPECT_FALSE(store_.Contains(kAccountItemService, kAccountItemAccount));
    EXPECT_FALSE(model_->SignedIn());
    EXPECT_TRUE(model_->PendingConnect().empty());
    EXPECT_TRUE(model_->Sheet().open);
    EXPECT_EQ(model_->Sheet().status, "Sign in with the email code used by your VorlYn-Remote account.");
    // The fetch started by the click may still be running under the old sign-in. Its late answer
    // must neither dial nor fill the snapshot again.
    Settle(*model_);
    EXPECT_TRUE(dialled_.empty());
    EXPECT_EQ(model_->CurrentSnapshot().result.status, kNothingFetched);
    // Again, with no item left: still a success.
    model_->SignOut();
    EXPECT_EQ(model_->Sheet().status, "Sign in with the email code used by your VorlYn-Remote account.");
    // With a locked store the removal fails even though no item is left, and the user must be told
    // so.
    store_.SetLocked(true);
    model_->SignOut();
    EXPECT_EQ(model_->Sheet().status,
              "The secret store could not remove the saved sign-in. Allow access and try again.");
}

TEST_F(PaneModelTest, SavedSignInIsReadOnceAndADamagedOneIgnored) {
    SignIn();
    EXPECT_TRUE(model_->SignedIn());
    // Counting reads shows directly that the second Configure does not go back to the store.
    const int reads = store_.calls().reads;
    // Removed behind the model's back: a second read would find nothing and sign the technician
    // out.
    RemoveAccountItem(store_);
    model_->Configure("999999999", {}, {});
    EXPECT_EQ(store_.calls().reads, reads);
    EXPECT_TRUE(model_->SignedIn());

    // 251 + 5 = 256 bytes, two more than an item's e-mail may have, while the token is valid.
    const std::string longEmail = std::string(251, 'a') + "@b.cd";
    const std::string item = R"({"email":")" + longEmail + R"(","deviceToken":")" + kDeviceToken + "\"}";
    ASSERT_EQ(store_.Add(kAccountItemService, kAccountItemAccount,
                         std::vector<std::uint8_t>(item.begin(), item.end()), {}),
              platform::kSecretSuccess);
    // The item is read once per model, so the damaged one needs a new model to be noticed.
    PaneModel fresh(Services());
    fresh.Configure("999999999", {}, {});
    EXPECT_FALSE(fresh.SignedIn());
}

TEST_F(PaneModelTest, EachStatusIsShownWithItsWords) {
    struct Case {
        int http;
        std::int32_t status;
        std::string_view heading;
    };
    // The last row is an HTTP success whose body is a document of another schema version, which
    // counts as invalid and not as a failed fetch.
    const std::vector<Case> cases = {
        {204, kNoCompany, "No company assigned yet"},
        {403, kTechnicianRefused, "Company access is unavailable"},
        {401, kSignInRejected, "Please sign in again"},
        {503, kDirectoryUnavailable, "Company directory is not available yet"},
        {500, kFetchFailed, "Could not refresh your company"},
        {200, kInvalidWorkspace, "Company information could not be loaded"},
    };
    for (const Case& c : cases) {
        SetAnswer(c.http, c.http == 200 ? "{\"schemaVersion\":2}" : "");
        PaneModel model(Services());
        ASSERT_TRUE(SaveAccountItem(store_, {std::string(kEmail), kDeviceToken}));
        model.Configure("999999999", {}, {});
        // Also makes sure that no fetch is running when this round's model goes out of scope.
        Settle(model);
        EXPECT_EQ(model.CurrentSnapshot().result.status, c.status) << c.http;
        EXPECT_EQ(MessageForStatus(model.CurrentSnapshot().result.status).heading, c.heading);
        const PaneControls controls = model.Controls();
        // A rejected sign-in is the one case here that offers Sign in and blocks Refresh, since
        // repeating the fetch with the same token would not help. The others keep Refresh for
        // another try.
        EXPECT_EQ(controls.signInHidden, c.status != kSignInRejected) << c.http;
        EXPECT_EQ(controls.refreshEnabled, c.status != kSignInRejected) << c.http;
        EXPECT_TRUE(controls.tableHidden);
    }
    PaneModel signedOut(Services());
    // Removing the item after the model is built is early enough, because it is read in Configure
    // and not in the constructor.
    RemoveAccountItem(store_);
    signedOut.Configure("999999999", {}, {});
    EXPECT_EQ(MessageForStatus(signedOut.CurrentSnapshot().result.status).heading, "Your company, in one place");
    EXPECT_FALSE(signedOut.Controls().signInHidden);
    EXPECT_FALSE(signedOut.Controls().refreshEnabled);
}

TEST_F(PaneModelTest, CustomerFilterAndSearchPickRowsAndSurviveARefresh) {
    SignIn();
    ASSERT_EQ(model_->CurrentSnapshot().result.status, kDecoded);
    // Rows holds positions in the workspace's device list, not the devices themselves.
    EXPECT_EQ(model_->Rows(), (std::vector<std::size_t>{0, 1, 2, 3}));
    // Two customers plus the entry for all of them at position 0, so customer k2 is item 2.
    ASSERT_EQ(model_->CustomerItems().size(), 3u);
    EXPECT_EQ(model_->CustomerItems()[2].second, "Clinic");
    model_->SelectCustomer(2);
    EXPECT_EQ(model_->Rows(), (std::vector<std::size_t>{2, 3}));
    // The search ignores case and narrows the chosen customer's rows further: from 2 and 3 to 3.
    model_->SetSearchText("LAB");
    EXPECT_EQ(model_->Rows(), (std::vector<std::size_t>{3}));
    // Row 0 is now the Lab, device 3: RowCells counts shown rows. The remote id is grouped in
    // threes, and an empty last-seen time gets words of its own.
    EXPECT_EQ(model_->RowCells(0), (std::vector<std::string>{"Lab", "Clinic", "123 456 789", "online", "Linux", "1.0",
                                                             "Not reported"}));
    model_->SetSearchText("");
    // Still listed after a refresh: stays selected. Gone: back to all customers.
    model_->Refresh();
    Settle(*model_);
    EXPECT_EQ(model_->SelectedCustomer(), 2u);
    SetAnswer(200, Workspace({kDevices[0]}));
    std::string body = Workspace({kDevices[0]});
    // The 28 characters are the Clinic entry with its leading comma, so the customers array stays
    // valid JSON with the Bakery alone.
    body.replace(body.find(R"(,{"id":"k2","name":"Clinic"})"), 28, "");
    SetAnswer(200, body);
    model_->Refresh();
    Settle(*model_);
    EXPECT_EQ(model_->SelectedCustomer(), 0u);
    EXPECT_EQ(model_->Rows(), (std::vector<std::size_t>{0}));
}

TEST_F(PaneModelTest, ConnectIsOfferedOnlyForConnectableDevicesAndDialsAfterAFreshWorkspace) {
    SignIn();
    struct Case {
        std::size_t row;
        bool enabled;
        std::string_view footer;
    };
    const std::vector<Case> cases = {
        {0, true, "Remote password or approval is required to connect."},
        {1, false, "This computer is offline or its online status is unknown."},
        {2, false, "Your company has not granted access to this computer."},
    };
    for (const Case& c : cases) {
        // Rows 0 to 2 are devices d1 to d3: connectable, granted but offline, and online but not
        // granted.
        model_->Select(c.row);
        EXPECT_EQ(model_->Controls().connectEnabled, c.enabled) << c.row;
        EXPECT_EQ(FooterText(false, model_->SelectedDevice(), "999999999"), c.footer);
        model_->ConnectSelected();
        // ConnectSelected checks the device itself, so calling it for a disabled row leaves
        // nothing pending.
        EXPECT_EQ(model_->PendingConnect().empty(), !c.enabled) << c.row;
        // Lets the fetch behind the click finish, so that the dial is made before the next row is
        // selected.
        Settle(*model_);
    }
    EXPECT_EQ(dialled_, std::vector<std::string>{"111222333"});

    // The device went offline in the workspace fetched after the click: no dial. The server's answer
    // changes before the click, since the click itself starts the fetch.
    std::vector<DeviceSpec> offline = kDevices;
    // The grant stays, so the status alone must stop the dial.
    offline[0].status = "offline";
    SetAnswer(200, Workspace(offline));
    model_->Select(0);
    // The model still shows the device as online here and accepts the click; the newer workspace
    // then cancels it.
    model_->ConnectSelected();
    Settle(*model_);
    EXPECT_EQ(dialled_.size(), 1u);
    EXPECT_TRUE(model_->PendingConnect().empty());

    // This computer itself is never offered.
    PaneModel own(Services());
    // Back to the online devices before Configure, which starts the first fetch.
    SetAnswer(200, Workspace(kDevices));
    own.Configure("123456789", [this](const std::string& id) { dialled_.push_back(id); }, {});
    Settle(own);
    own.SelectCustomer(2);
    // Row 1 of the Clinic's rows 2 and 3 is device 3. It is online and granted, so nothing but its
    // id keeps it from being offered.
    own.Select(1);  // Lab, 123456789
    EXPECT_FALSE(own.Controls().connectEnabled);
    EXPECT_EQ(FooterText(false, own.SelectedDevice(), "123456789"), "This is the computer you are currently using.");
}

TEST_F(PaneModelTest, ManageOnlineAndTechniciansOnlyForAdministrators) {
    SignIn();
    EXPECT_TRUE(model_->Controls().manageHidden);
    EXPECT_TRUE(model_->Controls().techniciansHidden);
    // Called although the controls are hidden: both methods have to check the permission
    // themselves.
    model_->Manage();
    model_->ShowTechnicians();
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(model_->TechniciansMode());

    // Changing the answer has no effect until the refresh below brings in the new permissions.
    SetAnswer(200, Workspace(kDevices, true));
    model_->Refresh();
    Settle(*model_);
    EXPECT_FALSE(model_->Controls().manageHidden);
    EXPECT_TRUE(model_->Controls().manageEnabled);
    model_->Manage();
    EXPECT_EQ(opened_, std::vector<std::string>{"https://account.test"});
    model_->ShowTechnicians();
    EXPECT_TRUE(model_->TechniciansMode());
    EXPECT_TRUE(model_->Controls().connectHidden);
    // In technicians mode the same call returns a technician's cells in place of a computer's.
    EXPECT_EQ(model_->RowCells(0), (std::vector<std::string>{"Ann", "ann@example.com", "administrator", "active"}));
    // A workspace without the permission leaves technicians mode.
    SetAnswer(200, Workspace(kDevices));
    model_->Refresh();
    Settle(*model_);
    EXPECT_FALSE(model_->TechniciansMode());
}

TEST_F(PaneModelTest, AutomaticRefreshOnlyWhileVisibleAndDue) {
    SignIn();
    // Each fetch records one token, so the size of the list counts the fetches.
    const std::size_t fetches = tokens_.size();
    // From the load at 1000 the clock goes to 1029, where the pane is visible but the refresh is
    // not due, then to 1031, where it is due but the pane is hidden. The poll that meets both
    // conditions starts exactly one fetch.
    now_ += 29;
    model_->Poll(true);
    now_ += 2;
    model_->Poll(false);
    Settle(*model_);
    EXPECT_EQ(tokens_.size(), fetches);
    model_->Poll(true);
    Settle(*model_);
    EXPECT_EQ(tokens_.size(), fetches + 1);
}

}  // namespace
}  // namespace vorlyn::company
