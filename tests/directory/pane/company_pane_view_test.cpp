// The Company pane as the user meets it, against the HTTPS stand-in: the account sheet's e-mail code sign-in, the
// drawn workspace, the customer filter and search, Connect on a double click, a pane made afresh (as after a
// restart) that is still signed in, and sign-out.
#include "directory/pane/company_pane.h"

#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/theme.h"
#include "directory/account/account_server.h"
#include "directory/pane/account_item.h"
#include "platform/main_queue.h"
#include "platform/testing/memory_secret_store.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/https/https_stand_in.h"

namespace vorlyn::company {
namespace {

using namespace std::chrono_literals;

// Sixty-four hexadecimal digits, the form a token needs for the activation to count.
const std::string kActivatedToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// An administrator's workspace, so the manage control appears as well. The tests rely on the order
// and the counts: Till is the first row, the Bakery has two devices, and Lab alone matches the
// search for lab.
const std::string kWorkspace = R"({"schemaVersion":1,"company":{"id":"c1","name":"Acme Support"},)"
    R"("viewer":{"id":"t1","email":"ann@example.com","role":"administrator"},)"
    R"("permissions":{"viewTechnicians":true,"manageCompany":true},)"
    R"("customers":[{"id":"k1","name":"Bakery"},{"id":"k2","name":"Clinic"}],)"
    R"("technicians":[{"id":"t1","name":"Ann","email":"ann@example.com","role":"administrator","status":"active"}],)"
    R"("devices":[)"
    R"({"id":"d1","customerId":"k1","name":"Till","remoteId":"111222333","platform":"Linux","version":"1.0","status":"online","lastSeenAt":"2026-12-01 10:00","canConnect":true},)"
    R"({"id":"d2","customerId":"k1","name":"Office","remoteId":"444555666","platform":"Windows","version":"1.0","status":"offline","lastSeenAt":"","canConnect":true},)"
    R"({"id":"d3","customerId":"k2","name":"Reception","remoteId":"777888999","platform":"macOS","version":"1.0","status":"online","lastSeenAt":"","canConnect":false},)"
    R"({"id":"d4","customerId":"k2","name":"Lab","remoteId":"123456789","platform":"Linux","version":"1.1","status":"online","lastSeenAt":"","canConnect":true}]})";

test::ScriptedAnswer Answer(int status, std::string body) {
    return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

class CompanyPaneViewTest : public testing::Test {
protected:
    // Runs once before the first test, since Qt needs its application object before a widget is
    // made.
    static void SetUpTestSuite() { platform::ui::test::StartOffscreenUi(); }

    void SetUp() override {
        standIn_ = std::make_unique<test::HttpsStandIn>();
        // Skipping here also skips the test body, but TearDown still runs and so has to cope with
        // a pane that was not made.
        if (!standIn_->Running()) GTEST_SKIP() << "the HTTPS stand-in could not listen on loopback";
        account::OverrideAccountServer(account::AccountServer{standIn_->Origin(), standIn_->CaBundle().string()});
        standIn_->Script(std::string(kRequestCodePath), Answer(202, "{}"));
        standIn_->Script(std::string(kActivatePath), Answer(200, R"({"deviceToken":")" + kActivatedToken + R"("})"));
        standIn_->Script("/api/public/remote/workspace", Answer(200, kWorkspace));
        window_ = std::make_unique<platform::ui::Window>(platform::ui::ViewRect{0, 0, 940, 734},
                                                         platform::ui::kWindowTitled);
    }

    void TearDown() override {
        pane_.reset();
        account::OverrideAccountServer(std::nullopt);
    }

    // A pane as the application makes it, over the test's secret store, shown in the window and activated.
    void MakePane() {
        // The application's own services with nothing but the store replaced: requests really
        // travel over HTTPS, while the secrets stay in memory.
        PaneServices services = ApplicationPaneServices();
        services.store = &store_;
        // Without this the old pane would live until the new one had been built, and both would
        // use the store at once.
        pane_.reset();
        pane_ = std::make_unique<CompanyPane>(std::move(services), [this] { return window_.get(); });
        window_->SetContentView(pane_->View());
        pane_->View().SetFrame({0, 0, 940, 734});
        window_->OrderFront();
        // The id 555666777 is none of the workspace's computers, so no row is taken for this one.
        pane_->Activate("555666777", [this](const std::string& id) { dialled_.push_back(id); },
                        [this] { ++accountChanges_; });
    }

    // Runs the event loop, the main queue and the pane's poll until `done` holds (false when it never did).
    bool PumpUntil(const std::function<bool()>& done) {
        // Gives up after 4000 rounds of at least 5 ms, some twenty seconds or more, so a condition
        // that is not met fails the test instead of hanging it.
        for (int i = 0; i < 4000; ++i) {
            if (done()) return true;
            // Qt's events, the main queue's tasks and the pane's poll are three separate sources
            // of progress, and no running event loop drives them here.
            QCoreApplication::processEvents();
            platform::MainQueue::Instance().RunPending();
            pane_->View().PollOnce();
            std::this_thread::sleep_for(5ms);
        }
        // Looks once more, because the last round may have fulfilled the condition.
        return done();
    }

    std::int32_t Status() const { return pane_->Model().CurrentSnapshot().result.status; }

    QImage Render() { return pane_->View().native()->grab().toImage(); }

    static bool Near(const QImage& image, double x, double y, ui::PackedColor packed) {
        const QColor c = image.pixelColor(static_cast<int>(x), static_cast<int>(y));
        // Red is in the lowest byte, then green, then blue: 0x332211 gives red 0x11, green 0x22
        // and blue 0x33. Each channel may be off by 3.
        const int r = static_cast<int>(packed & 0xFF), g = static_cast<int>((packed >> 8) & 0xFF),
                  b = static_cast<int>((packed >> 16) & 0xFF);
        return std::abs(c.red() - r) <= 3 && std::abs(c.green() - g) <= 3 && std::abs(c.blue() - b) <= 3;
    }

    // Goes the user's way from the button to the loaded workspace. A failed assertion in here ends
    // this helper alone, not the test that called it.
    void SignInThroughTheSheet() {
        pane_->View().Press(PaneButton::SignIn);
        AccountSheet& sheet = pane_->Sheet();
        ASSERT_TRUE(sheet.Attached());
        // Real key events, so the path from the field to the model is tested as well.
        QTest::keyClicks(sheet.EmailField().native(), "ann@example.com");
        sheet.CodeButton().PerformClick();
        ASSERT_TRUE(PumpUntil([&] { return !pane_->Model().Sheet().busy; }));
        EXPECT_EQ(sheet.Status().Text(), "Code requested. Check your email, then enter the six-digit code.");
        QTest::keyClicks(sheet.CodeField().native(), "482913");
        sheet.ActivateButton().PerformClick();
        ASSERT_TRUE(PumpUntil([&] { return pane_->Model().SignedIn(); }));
        // The sheet closes by itself on success, without a click on Done.
        EXPECT_FALSE(sheet.Attached());
        // Waits for the refresh to end too, so that a fetch still under way cannot change the rows
        // during the checks that follow.
        ASSERT_TRUE(PumpUntil([&] { return Status() == kDecoded && !pane_->Model().CurrentSnapshot().refreshing; }));
    }

    std::unique_ptr<test::HttpsStandIn> standIn_;
    std::unique_ptr<platform::ui::Window> window_;
    platform::MemorySecretStore store_;
    std::unique_ptr<CompanyPane> pane_;
    std::vector<std::string> dialled_;
    int accountChanges_ = 0;
};

// With VORLYN_COMPANY_PANE_SCREENSHOT naming a PNG path the signed-in pane is written there, as the README shows it
// (VORLYN_COMPANY_PANE_SCREENSHOT=$PWD/docs/pictures/company-pane.png).
TEST_F(CompanyPaneViewTest, SignsInWithAnEmailCodeAndShowsTheWorkspace) {
    MakePane();
    EXPECT_EQ(Status(), kNothingFetched);
    EXPECT_FALSE(pane_->Model().Controls().signInHidden);
    SignInThroughTheSheet();
    EXPECT_EQ(accountChanges_, 1);

    const auto requests = standIn_->Requests();
    // At least three, as a later refresh may add more; the order of the first three is what
    // matters: code, activation, workspace.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, kRequestCodePath);
    EXPECT_NE(requests[0].body.find("ann@example.com"), std::string::npos);
    EXPECT_EQ(requests[1].path, kActivatePath);
    EXPECT_NE(requests[1].body.find("482913"), std::string::npos);
    // The token from the activation answer must be the one that authorises the fetch.
    EXPECT_EQ(requests[2].Header("Authorization"), "Bearer " + kActivatedToken);
    const auto saved = LoadAccountItem(store_);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->token, kActivatedToken);

    EXPECT_EQ(pane_->Model().Rows().size(), 4u);
    const PaneControls controls = pane_->Model().Controls();
    EXPECT_TRUE(controls.signInHidden);
    EXPECT_FALSE(controls.manageHidden);
    EXPECT_FALSE(controls.tableHidden);

    // A click on the first row selects it: the row is filled with the selection colour where no text lies.
    const ui::Rect table = pane_->View().Layout().table;
    // The middle of the first row: past the header and half a row down.
    const double rowY = table.top + CompanyPaneView::kHeaderHeight + CompanyPaneView::kRowHeight / 2;
    pane_->View().MouseDown({.location = {table.left + 20, rowY}, .clickCount = 1});
    EXPECT_EQ(pane_->Model().Selection(), 0u);
    const QImage image = Render();
    // An empty variable counts as unset. The picture is the one checked below, taken before the
    // table is scrolled.
    if (const char* path = std::getenv("VORLYN_COMPANY_PANE_SCREENSHOT"); path != nullptr && *path != '\0') {
        EXPECT_TRUE(image.save(path)) << path;
    }
    // The same x in the next row must show the unselected colour, which proves that the fill
    // covers one row and not the whole table.
    EXPECT_TRUE(Near(image, table.left + 180, rowY, ui::P()[8]));
    EXPECT_TRUE(Near(image, table.left + 180, rowY + CompanyPaneView::kRowHeight, ui::P()[1]));
    EXPECT_TRUE(Near(image, 4, 4, ui::P()[0]));

    // The computers' columns are wider than the table: they scroll sideways, as far as the last one and back.
    CompanyPaneView& view = pane_->View();
    // A negative delta scrolls towards the last column. The delta far exceeds the width, so the
    // position has to stop at the end.
    view.ScrollWheel({.location = {table.left + 20, rowY}, .deltaX = -10000, .deltaY = 0});
    EXPECT_GT(view.ScrollX(), 0);
    EXPECT_LT(view.ScrollX(), 10000) << "held at the end of the last column";
    const double end = view.ScrollX();
    // Already at the end, a further step of 50 must not move the table.
    view.ScrollWheel({.location = {table.left + 20, rowY}, .deltaX = -50, .deltaY = 0});
    EXPECT_EQ(view.ScrollX(), end);
    view.ScrollWheel({.location = {table.left + 20, rowY}, .deltaX = 10000, .deltaY = 0});
    EXPECT_EQ(view.ScrollX(), 0);
}

TEST_F(CompanyPaneViewTest, FiltersBySearchAndCustomerAndConnectsOnADoubleClick) {
    MakePane();
    SignInThroughTheSheet();
    // The reference stays valid because this test does not make a second pane.
    const PaneModel& model = pane_->Model();

    pane_->View().CustomerMenu().ItemAt(1).Perform();  // Bakery
    EXPECT_EQ(model.Rows().size(), 2u);
    // Back to all customers first: the Lab belongs to the Clinic, so a search within the Bakery
    // would find nothing.
    pane_->View().CustomerMenu().ItemAt(0).Perform();
    QTest::keyClicks(pane_->View().SearchField().native(), "lab");
    ASSERT_EQ(model.Rows().size(), 1u);
    EXPECT_EQ(model.RowCells(0).at(2), "123 456 789");

    const ui::Rect table = pane_->View().Layout().table;
    const double rowY = table.top + CompanyPaneView::kHeaderHeight + CompanyPaneView::kRowHeight / 2;
    // Below the only row nothing is selected.
    EXPECT_FALSE(pane_->View().RowAt({table.left + 20, rowY + CompanyPaneView::kRowHeight}));
    // The click count alone marks the double click; the same event selects the row and asks for
    // the connection.
    pane_->View().MouseDown({.location = {table.left + 20, rowY}, .clickCount = 2});
    // The dial waits for a workspace fetched after the click.
    EXPECT_TRUE(dialled_.empty());
    // The fetch behind the click needs the pump to reach the model, and the dial follows from it.
    ASSERT_TRUE(PumpUntil([&] { return !dialled_.empty(); }));
    EXPECT_EQ(dialled_, std::vector<std::string>{"123456789"});
}

TEST_F(CompanyPaneViewTest, ANewPaneIsStillSignedInAndSignOutRemovesTheItem) {
    MakePane();
    SignInThroughTheSheet();
    MakePane();  // as after a restart: the saved item is read again
    // True without any pumping, because the saved item is read during Activate; the workspace has
    // to be waited for.
    EXPECT_TRUE(pane_->Model().SignedIn());
    ASSERT_TRUE(PumpUntil([&] { return Status() == kDecoded; }));

    pane_->ShowAccount();
    // Taken after the second MakePane, which destroyed the first pane.
    AccountSheet& sheet = pane_->Sheet();
    ASSERT_TRUE(sheet.Attached());
    // The address comes from the saved item, as nothing has been typed into this pane's sheet.
    EXPECT_EQ(sheet.EmailField().Text(), "ann@example.com");
    sheet.SignOutButton().PerformClick();
    EXPECT_FALSE(pane_->Model().SignedIn());
    EXPECT_FALSE(LoadAccountItem(store_));
    // Checked besides the load, which would also yield nothing for a damaged item that is still in
    // the store.
    EXPECT_FALSE(store_.Contains(kAccountItemService, kAccountItemAccount));
    EXPECT_EQ(sheet.Status().Text(), "Sign in with the email code used by your VorlYn-Remote account.");
    EXPECT_TRUE(sheet.Attached());  // the sheet stays open
    // The workspace loaded under the old sign-in must disappear together with it.
    EXPECT_EQ(Status(), kNothingFetched);
    sheet.DoneButton().PerformClick();
    EXPECT_FALSE(sheet.Attached());
}

}  // namespace
}  // namespace vorlyn::company
