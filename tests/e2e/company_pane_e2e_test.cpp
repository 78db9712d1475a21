// The Company pane between two installations: the viewer's user signs in with an e-mail code against a stand-in
// account server on the viewer's side, sees the workspace whose computer is the other installation, and Connect
// dials that installation through the rendezvous server; after a restart the sign-in holds, and signing out
// removes the saved item from the user's secret store. Needs root, setpriv, network namespaces and Xvfb; skipped
// with the reason where one is missing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/dashboard_layout.h"
#include "app/ui/menu_rows.h"
#include "directory/pane/account_item.h"
#include "directory/pane/account_sheet.h"
#include "directory/pane/company_pane_model.h"
#include "directory/pane/company_pane_view.h"
#include "platform/file_secret_store.h"
#include "tests/e2e/app_process.h"
#include "tests/e2e/dashboard_window.h"
#include "tests/e2e/installation_pair.h"
#include "tests/e2e/window_driver.h"
#include "tests/e2e/window_stack.h"
#include "tests/support/https/https_stand_in.h"
#include "tests/support/namespace_entry.h"

namespace vorlyn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr test::BedAddresses kAddresses{"cp", "10.213.121.1", "10.213.122.2", "10.213.120.1"};
constexpr const char* kEmail = "ann@example.com";
constexpr const char* kCode = "482913";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kWorkspacePath = "/api/public/remote/workspace";
constexpr auto kStepLimit = 20s;

// The workspace of a company with one customer and one computer, reachable by the remote ID `remoteId`.
std::string Workspace(const std::string& remoteId) {
    return R"({"schemaVersion":1,"company":{"id":"c1","name":"Acme Support"},)"
           R"("viewer":{"id":"t1","email":"ann@example.com","role":"technician"},)"
           R"("permissions":{"viewTechnicians":false,"manageCompany":false},)"
           R"("customers":[{"id":"k1","name":"Bakery"}],"technicians":[],)"
           R"("devices":[{"id":"d1","customerId":"k1","name":"Till","remoteId":")" +
           remoteId +
           R"(","platform":"Linux","version":"1.0","status":"online","lastSeenAt":"","canConnect":true}]})";
}

test::ScriptedAnswer Answer(int status, std::string body, test::ScriptedAnswer::Kind kind = {}) {
    return {.kind = kind, .status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

// A rectangle of `within` given by its top left corner and size, as the pane and the sheet lay themselves out.
ui::Rect Inside(const ui::Rect& within, const ui::Rect& rect) {
    return {within.left + rect.left, within.top + rect.top, within.left + rect.right, within.top + rect.bottom};
}

// The account sheet's parts, from its top left corner (its frames are given from the bottom).
ui::Rect SheetPart(double x, double fromBottom, double width, double height) {
    const double top = company::AccountSheet::kHeight - fromBottom - height;
    return {x, top, x + width, top + height};
}
const ui::Rect kCodeButton = SheetPart(334, 197, 164, 32);
const ui::Rect kCodeField = SheetPart(24, 153, 300, 28);
const ui::Rect kSignInButton = SheetPart(334, 151, 164, 32);
const ui::Rect kStatusLine = SheetPart(24, 62, 472, 74);
const ui::Rect kSignOutButton = SheetPart(24, 18, 100, 32);

class CompanyPaneEndToEndTest : public test::InstallationPairTest {
protected:
    void SetUp() override {
        SetUpPair(kAddresses, 1860, 1880);
        if (IsSkipped() || HasFatalFailure()) return;
        // The stand-in binds its listener on the viewer's loopback: made on a thread inside that namespace.
        bool entered = false;
        std::thread([&] {
            test::NamespaceEntry entry(namespaces_.viewerNs());
            entered = entry.Entered();
            if (entered) standIn_ = std::make_unique<test::HttpsStandIn>();
        }).join();
        ASSERT_TRUE(entered) << "could not enter " << namespaces_.viewerNs();
        if (!standIn_->Running()) GTEST_SKIP() << "the HTTPS stand-in could not listen in the viewer's namespace";
        WriteAccountServerFile();
    }

    void TearDown() override {
        standIn_.reset();
        InstallationPairTest::TearDown();
    }

    // The account server the application reads, root's as an installation leaves it, with the stand-in's authority
    // beside it where the application's user can read it.
    void WriteAccountServerFile() const {
        const fs::path folder = machine_.path() / "etc/VorlYn-Remote";
        fs::create_directories(folder);
        for (fs::path at = folder; at != machine_.path(); at = at.parent_path()) ::chmod(at.c_str(), 0755);
        const fs::path authority = folder / "account-authority.pem";
        fs::copy_file(standIn_->CaBundle(), authority, fs::copy_options::overwrite_existing);
        const fs::path config = folder / "account-server.conf";
        std::ofstream(config) << "origin=" << standIn_->Origin() << "\nca_bundle=" << authority.string() << "\n";
        ::chmod(authority.c_str(), 0644);
        ::chmod(config.c_str(), 0644);
    }

    // The viewer's dashboard once it is up, with its Company pane open; callers return on a fatal failure.
    void OpenCompanyPane() {
        ASSERT_TRUE(second_->WaitForOutput(test::kDashboardUp, kStepLimit)) << Outputs();
        auto dashboard = test::WaitForDashboard(*secondScreen_);
        ASSERT_TRUE(dashboard.has_value()) << dashboard.error() << "\n" << Outputs();
        dashboard_ = std::move(*dashboard);
        const std::vector<ui::MenuRow> rows = ui::ComputeMenuRows(dashboard_->layout);
        const auto company = std::find_if(rows.begin(), rows.end(),
                                          [](const ui::MenuRow& row) { return row.pane == ui::Pane::Company; });
        ASSERT_NE(company, rows.end());
        const std::vector<std::uint8_t> before = Pixels(PanePart(SignInButton()));
        Click(company->rect);
        ASSERT_TRUE(WaitForPixels(PanePart(SignInButton()), before, false)) << "no Company pane\n" << Outputs();
        std::this_thread::sleep_for(500ms);  // the pane's first paint
    }

    company::PaneLayout PaneLayout() const {
        const ui::Rect& content = dashboard_->layout.content;
        return company::LayOutPane(content.Width(), content.Height(), false);
    }
    ui::Rect SignInButton() const {
        return PaneLayout().buttons[static_cast<std::size_t>(company::PaneButton::SignIn)];
    }
    // The table's first row, where the signed-out pane shows its sign-in button and nothing else.
    ui::Rect FirstRow() const {
        const ui::Rect table = PaneLayout().table;
        const double top = table.top + company::CompanyPaneView::kHeaderHeight;
        return {table.left, top, table.right, top + company::CompanyPaneView::kRowHeight};
    }
    // A rectangle of the pane in the root view.
    ui::Rect PanePart(const ui::Rect& rect) const { return Inside(dashboard_->layout.content, rect); }

    void Click(const ui::Rect& rect) const { dashboard_->Click(secondScreen_->connection(), rect); }
    // Nothing under the pointer glows.
    void PointerAside() const {
        test::MovePointer(secondScreen_->connection(), test::kSecondScreenWidth - 5, test::kSecondScreenHeight - 5);
    }

    std::vector<std::uint8_t> Pixels(const ui::Rect& rect) const {
        return secondScreen_->ReadBgra(dashboard_->window.x + static_cast<int>(rect.left),
                                       dashboard_->window.y + dashboard_->top + static_cast<int>(rect.top),
                                       static_cast<int>(rect.Width()), static_cast<int>(rect.Height()));
    }

    bool WaitForPixels(const ui::Rect& rect, const std::vector<std::uint8_t>& reference, bool same) const {
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            if ((Pixels(rect) == reference) == same) return true;
        }
        return false;
    }

    // Clicks the row until it is drawn selected: a click as the pointer comes into the window from outside can be
    // lost. The pointer rests on the row first, so that a glow under it is not taken for the selection.
    bool Select(const ui::Rect& row) const {
        const ui::Rect plain{row.left + 300, row.top + 2, row.left + 340, row.top + 4};
        const ui::Rect target{row.left + 10, row.top, row.left + 60, row.bottom};
        test::MovePointer(secondScreen_->connection(),
                          dashboard_->window.x + static_cast<int>((target.left + target.right) / 2),
                          dashboard_->window.y + dashboard_->top + static_cast<int>((target.top + target.bottom) / 2));
        std::this_thread::sleep_for(500ms);
        const std::vector<std::uint8_t> unselected = Pixels(plain);
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;) {
            Click(target);
            for (const auto clickDeadline = Clock::now() + 2s; Clock::now() < clickDeadline;
                 std::this_thread::sleep_for(100ms)) {
                if (Pixels(plain) != unselected) return true;
            }
        }
        return false;
    }

    // The account sheet once it holds the keyboard focus; none when it did not come.
    std::optional<test::WindowPlace> WaitForSheet() const {
        _XDisplay* const x11 = secondScreen_->connection();
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            const auto sheet = test::DialogBeside(x11, dashboard_->window);
            const auto focused = test::FocusedTopLevel(x11);
            if (sheet && focused && focused->x == sheet->x && focused->y == sheet->y) {
                std::this_thread::sleep_for(300ms);  // the focus reaches the e-mail field
                return sheet;
            }
        }
        return std::nullopt;
    }

    bool WaitForNoSheet() const {
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            if (!test::DialogBeside(secondScreen_->connection(), dashboard_->window)) return true;
        }
        return false;
    }

    static void ClickIn(_XDisplay* x11, const test::WindowPlace& window, const ui::Rect& rect) {
        test::Click(x11, window.x + static_cast<int>((rect.left + rect.right) / 2),
                    window.y + static_cast<int>((rect.top + rect.bottom) / 2));
    }

    std::vector<std::uint8_t> SheetPixels(const test::WindowPlace& sheet, const ui::Rect& rect) const {
        return secondScreen_->ReadBgra(sheet.x + static_cast<int>(rect.left), sheet.y + static_cast<int>(rect.top),
                                       static_cast<int>(rect.Width()), static_cast<int>(rect.Height()));
    }

    // The requests the stand-in received for `path`.
    std::size_t RequestsTo(std::string_view path) const {
        const auto requests = standIn_->Requests();
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                      [&](const auto& request) { return request.path == path; }));
    }

    // Waits until the stand-in has answered more than `count` workspace fetches, each with the saved token.
    bool WaitForWorkspaceFetches(std::size_t count) const {
        for (const auto deadline = Clock::now() + kStepLimit; Clock::now() < deadline;
             std::this_thread::sleep_for(100ms)) {
            if (RequestsTo(kWorkspacePath) > count) break;
        }
        std::size_t fetches = 0;
        for (const test::RecordedRequest& request : standIn_->Requests()) {
            if (request.path != kWorkspacePath) continue;
            ++fetches;
            if (request.Header("Authorization") != std::string("Bearer ") + kToken) return false;
        }
        return fetches > count;
    }

    fs::path SavedItem() const {
        return secondHome_.path() / "data/VorlYN/secrets" /
               platform::FileSecretStore::ItemFileName(company::kAccountItemService, company::kAccountItemAccount);
    }

    std::string Outputs() override { return InstallationPairTest::Outputs() + "viewer's log:\n" + secondHome_.Log(); }

    std::unique_ptr<test::HttpsStandIn> standIn_;
    std::optional<test::DashboardWindow> dashboard_;
};

TEST_F(CompanyPaneEndToEndTest, SignsInSeesTheOtherInstallationConnectsToItAndKeepsTheSignInUntilSignOut) {
    std::string hostId, viewerId;
    StartInstallations(hostId, viewerId);
    if (HasFatalFailure()) return;
    const std::string hostDigits = test::IdDigits(hostId);
    // The code request waits until released, so that the sheet can be seen busy and then answered.
    standIn_->Script(std::string(company::kRequestCodePath), Answer(202, "{}", test::ScriptedAnswer::Kind::Slow));
    standIn_->Script(std::string(company::kActivatePath),
                     Answer(200, std::string(R"({"deviceToken":")") + kToken + "\"}"));
    standIn_->Script(kWorkspacePath, Answer(200, Workspace(hostDigits)));

    OpenCompanyPane();
    if (HasFatalFailure()) return;
    _XDisplay* const x11 = secondScreen_->connection();
    PointerAside();
    const std::vector<std::uint8_t> signedOutRow = Pixels(PanePart(FirstRow()));

    // Sign in: the e-mail, "Send email code", the code from the mail and "Sign in".
    Click(PanePart(SignInButton()));
    const auto sheet = WaitForSheet();
    ASSERT_TRUE(sheet.has_value()) << "no account sheet\n" << Outputs();
    ASSERT_TRUE(test::TypeText(x11, kEmail));
    ClickIn(x11, *sheet, kCodeButton);
    ASSERT_TRUE(standIn_->WaitForRequests(1, kStepLimit)) << Outputs();
    const std::vector<std::uint8_t> waiting = SheetPixels(*sheet, kStatusLine);
    standIn_->ReleaseSlowAnswers();
    for (const auto deadline = Clock::now() + kStepLimit;
         SheetPixels(*sheet, kStatusLine) == waiting && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
    }
    ASSERT_NE(SheetPixels(*sheet, kStatusLine), waiting) << "the code request was not answered\n" << Outputs();
    ClickIn(x11, *sheet, kCodeField);
    ASSERT_TRUE(test::TypeText(x11, kCode));
    ClickIn(x11, *sheet, kSignInButton);
    ASSERT_TRUE(WaitForNoSheet()) << "the sheet stayed open\n" << Outputs();

    const auto requests = standIn_->Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, company::kRequestCodePath);
    EXPECT_NE(requests[0].body.find(kEmail), std::string::npos) << requests[0].body;
    EXPECT_EQ(requests[1].path, company::kActivatePath);
    EXPECT_NE(requests[1].body.find(kCode), std::string::npos);
    ASSERT_TRUE(WaitForWorkspaceFetches(0)) << "no workspace fetched with the token\n" << Outputs();
    ASSERT_TRUE(WaitForPixels(PanePart(FirstRow()), signedOutRow, false)) << "no computer row\n" << Outputs();
    EXPECT_EQ(secondHome_.Log().find(kToken), std::string::npos) << "the token reached the log";

    // The saved sign-in: one item, the user's alone, in a folder of the user's alone.
    struct stat item {};
    ASSERT_EQ(::stat(SavedItem().c_str(), &item), 0) << SavedItem();
    EXPECT_EQ(item.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(SavedItem().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // The row, then Connect: after a fresh fetch the pane dials the other installation, which sees the viewer come.
    const std::size_t fetchesBeforeConnect = RequestsTo(kWorkspacePath);
    const ui::Rect row = PanePart(FirstRow());
    ASSERT_TRUE(Select(row)) << "the row was not selected\n" << Outputs();
    Click(PanePart(PaneLayout().buttons[static_cast<std::size_t>(company::PaneButton::Connect)]));
    ASSERT_TRUE(second_->WaitForOutput("[UI] User initiated connect to: " + hostDigits, kStepLimit)) << Outputs();
    EXPECT_GT(RequestsTo(kWorkspacePath), fetchesBeforeConnect) << "dialled without a fresh workspace";
    ASSERT_TRUE(test::WaitForLine(*first_, firstHome_, ": authorising ", test::kAcceptLimit)) << Outputs();

    // A restart of the viewer: the saved sign-in is read back and the workspace shown without a new sign-in.
    EXPECT_EQ(second_->Terminate(test::kQuitLimit), 0) << Outputs();
    const std::size_t fetchesBeforeRestart = RequestsTo(kWorkspacePath);
    second_ = StartApp(namespaces_.viewerNs(), secondHome_, *secondScreen_);
    ASSERT_TRUE(second_->Started());
    OpenCompanyPane();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForWorkspaceFetches(fetchesBeforeRestart)) << Outputs();
    ASSERT_TRUE(WaitForPixels(PanePart(FirstRow()), signedOutRow, false)) << "signed out after a restart\n"
                                                                           << Outputs();
    EXPECT_EQ(RequestsTo(company::kRequestCodePath), 1u);
    EXPECT_EQ(RequestsTo(company::kActivatePath), 1u);

    // Sign out from the main window's account button: the item is gone and the pane asks for a sign-in again.
    Click(dashboard_->layout.loginButton);
    const auto signOutSheet = WaitForSheet();
    ASSERT_TRUE(signOutSheet.has_value()) << "no account sheet\n" << Outputs();
    ClickIn(x11, *signOutSheet, kSignOutButton);
    for (const auto deadline = Clock::now() + kStepLimit; fs::exists(SavedItem()) && Clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
    }
    EXPECT_FALSE(fs::exists(SavedItem())) << "the saved sign-in is still there\n" << Outputs();
    ASSERT_TRUE(test::PressKey(x11, test::Key::kEscape));
    ASSERT_TRUE(WaitForNoSheet()) << Outputs();
    PointerAside();
    EXPECT_TRUE(WaitForPixels(PanePart(FirstRow()), signedOutRow, true)) << "the pane still shows the workspace";

    EXPECT_EQ(second_->Terminate(test::kQuitLimit), 0) << Outputs();
    EXPECT_EQ(first_->Terminate(test::kQuitLimit), 0) << Outputs();
}

}  // namespace
}  // namespace vorlyn
