// The consent and password panels on Qt's offscreen platform: their geometry as rendered, and
// prompts asked from worker threads answered by clicks, keys, time-outs and dismissals.

#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "app/prompt/consent_prompt.h"
#include "app/prompt/password_prompt.h"
#include "app/prompts/consent_panel.h"
#include "app/prompts/panel_presenters.h"
#include "app/prompts/password_panel.h"
#include "app/prompts/prompt_session.h"
#include "app/ui/brand_images.h"
#include "app/ui/theme.h"
#include "platform/main_queue.h"
#include "platform/ui/secure_text_field.h"
#include "tests/app/prompts/prompt_test_support.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"

namespace vorlyn::macprompt {
namespace {

using namespace std::chrono_literals;
using test::Q;

// A plain request that the tests alter as they need. Title, time-out, button labels and the
// view-only flag keep the defaults of ConsentSpec, so a changed default shows up in the geometry
// test. The token is how a test finds its own prompt again through WaitForPrompt.
ConsentSpec Spec(std::uint64_t token) {
    ConsentSpec spec;
    spec.who = "123 456 789";
    spec.sub = "Ann - Acme";
    spec.note = "Full control lets them use your mouse, keyboard and clipboard. View only lets them watch your "
                "screen - nothing else.";
    spec.token = token;
    return spec;
}

// Installs the real panels as presenters, so that AskConsent and AskPassword open windows that the
// test's thread can click. Tests that need no window, such as the countdown's, do without this
// fixture.
class PromptPanelsTest : public testing::Test {
protected:
    void SetUp() override {
        platform::ui::test::StartOffscreenUi();
        ui::SetMode(ui::ThemeMode::Dark);
        SetConsentPresenter(std::make_shared<PanelConsentPresenter>());
        SetPasswordPresenter(std::make_shared<PanelPasswordPresenter>());
    }
    void TearDown() override {
        // Prompts are finished first and the event loop is run next, so that panels left by a test
        // are gone before the presenters are taken away.
        FinishAllOpenPrompts();
        QTest::qWait(20);  // the finished panels go on the main queue
        SetConsentPresenter(nullptr);
        SetPasswordPresenter(nullptr);
    }
};

// A button's look at its probes: the outlined ones have the border colour in their left column and
// their fill just inside; the allow button is accent to its edges.
void ExpectButtons(const QImage& image, const ConsentSpec& spec) {
    const ui::Palette& p = ui::P();
    const ConsentButtons buttons = LayoutConsentButtons(spec, image.width(), image.height());
    // Half of the 34-point button height, so the probes run through the middle of the row, clear
    // of the top and bottom edges.
    const int mid = static_cast<int>(buttons.allow.top + 17);
    EXPECT_EQ(buttons.allow.right, image.width() - 24);
    EXPECT_EQ(buttons.allow.bottom, image.height() - 24);
    EXPECT_EQ(buttons.allow.Height(), 34);
    EXPECT_EQ(image.pixelColor(static_cast<int>(buttons.allow.left) + 1, mid), Q(p[ui::kAccent]));
    // The right edge is exclusive: in a 480-wide panel it is 456, so this probe reads column 454
    // inside the button and the next one column 457 beyond it.
    EXPECT_EQ(image.pixelColor(static_cast<int>(buttons.allow.right) - 2, mid), Q(p[ui::kAccent]));
    EXPECT_EQ(image.pixelColor(static_cast<int>(buttons.allow.right) + 1, mid), Q(p[ui::kSurface]));
    // Listed from left to right and walked backwards below, starting at the allow button. Without
    // view only, the decline button must close up to 10 points left of allow, leaving no gap for
    // the missing one.
    std::vector<ui::Rect> outlined{buttons.decline};
    if (spec.showViewOnly) outlined.push_back(buttons.viewOnly);
    double nextLeft = buttons.allow.left;
    for (auto it = outlined.rbegin(); it != outlined.rend(); ++it) {
        const ui::Rect& rect = *it;
        EXPECT_EQ(rect.right, nextLeft - 10) << "10 points between the buttons";
        EXPECT_GE(rect.Width(), 96);
        const int left = static_cast<int>(rect.left);
        EXPECT_EQ(image.pixelColor(left, mid), Q(p[ui::kBorder])) << "left edge at " << left;
        EXPECT_EQ(image.pixelColor(left - 1, mid), Q(p[ui::kSurface]));
        // Two columns in, past the border line, the fill is the panel's own colour: this is what
        // tells an outlined button from the accent-filled one.
        EXPECT_EQ(image.pixelColor(left + 2, mid), Q(p[ui::kSurface]));
        nextLeft = rect.left;
    }
}

// Pixels in a band that differ from the panel's surface.
int InkIn(const QImage& image, int x0, int y0, int x1, int y1) {
    const QColor surface = Q(ui::P()[ui::kSurface]);
    int ink = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) ink += image.pixelColor(x, y) != surface ? 1 : 0;
    }
    return ink;
}

TEST_F(PromptPanelsTest, ConsentPanelsHaveTheirGeometryAsRendered) {
    ConsentSpec plain = Spec(0);
    ConsentSpec noViewOnly = Spec(0);
    noViewOnly.showViewOnly = false;
    noViewOnly.sub.clear();
    // One label far shorter and one longer than usual: the short one must still give a button at
    // least 96 wide, and the long one must push its neighbour left with the same gap.
    noViewOnly.declineLabel = "No";
    noViewOnly.allowLabel = "Yes, admit";
    ConsentSpec call = Spec(0);
    call.incomingCall = true;
    call.title = "Incoming voice call";
    call.who = "Ann";
    call.whoIsName = true;
    call.allowLabel = "Answer";
    call.showViewOnly = false;
    // Zero means no time-out, which the countdown check below relies on.
    call.timeout = 0;
    const struct {
        const char* name;
        ConsentSpec spec;
        int height;
    } cases[] = {{"plain", plain, 258}, {"without view only or sub", noViewOnly, 236}, {"incoming call", call, 236}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto session = BuildConsentPanel(c.spec);
        const QImage image = test::Render(*session->Window());
        ASSERT_EQ(image.size(), QSize(480, c.height));
        // A point above the title's band, which starts at row 22, so nothing but the surface may
        // show.
        EXPECT_EQ(image.pixelColor(300, 8), Q(ui::P()[ui::kSurface]));
        ExpectButtons(image, c.spec);
        // The icon is checked just where the brand image can be loaded; the rest of the geometry
        // holds without it.
        if (ui::LoadBrandMark() != nullptr) {
            EXPECT_GT(InkIn(image, 24, 24, 60, 60), 100) << "the application's icon";
        }
        EXPECT_GT(InkIn(image, 76, 22, 456, 48), 20) << "the title";
        const ConsentButtons buttons = LayoutConsentButtons(c.spec, 480, c.height);
        // The countdown's band starts 24 above the buttons and is 18 high. For the 258-high panel
        // the buttons start at 258 - 24 - 34 = 200, so rows 176 to 193 are searched.
        const int bandTop = static_cast<int>(buttons.allow.top) - 24;
        const int countdownInk = InkIn(image, 24, bandTop, 456, bandTop + 18);
        if (c.spec.timeout != 0) {
            EXPECT_GT(countdownInk, 20) << "the countdown";
        } else {
            EXPECT_EQ(countdownInk, 0) << "no countdown without a time-out";
        }
        // Just the plain case has both the default title and the view-only button, so the picture
        // is written once and not overwritten by a later case.
        if (c.spec.title == plain.title && c.spec.showViewOnly) {
            if (const char* path = std::getenv("VORLYN_PROMPT_SCREENSHOT"); path != nullptr && *path != '\0') {
                EXPECT_TRUE(image.save(QString::fromUtf8(path), "PNG")) << path;
            }
        }
        session->Finish(0);
    }
}

TEST_F(PromptPanelsTest, NamesFromThePeerAreShownCleaned) {
    ConsentSpec spec = Spec(0);
    // The name holds a right-to-left override (U+202E), which could make text read backwards, and
    // a line break, which could fake a second line. Together they must come out as one space.
    spec.who = "Ann\xE2\x80\xAE\nmoc.evil";
    spec.sub = std::string(300, 'x');
    const auto session = BuildConsentPanel(spec);
    const ConsentView* view = test::ConsentViewOf(*session);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Shown().who, "Ann moc.evil");
    // 300 characters are cut to 95 plus an ellipsis, 96 in all. The ellipsis is one character but
    // three bytes in UTF-8.
    EXPECT_EQ(view->Shown().sub, std::string(95, 'x') + "\xE2\x80\xA6");
    session->Finish(0);
}

// Rounding up keeps a second on show until it has fully passed: 7001 ms still reads 0:08. Time
// already overrun is shown as 0:00, not as a negative. The longest value is 4294967.295 s, rounded
// up to 4294968 s, which is 71582 minutes and 48 seconds; adding 999 in 32 bits would have left
// 998 ms and shown 0:00.
TEST(ConsentCountdown, CountsWholeSecondsRoundedUp) {
    const struct {
        std::chrono::milliseconds remaining;
        const char* text;
    } cases[] = {
        {120000ms, "Declines automatically in 2:00"}, {8000ms, "Declines automatically in 0:08"},
        {7001ms, "Declines automatically in 0:08"},   {0ms, "Declines automatically in 0:00"},
        {-5ms, "Declines automatically in 0:00"},
        // The longest time-out, which a 32-bit sum would have wrapped.
        {std::chrono::milliseconds(0xFFFFFFFFull), "Declines automatically in 71582:48"},
    };
    for (const auto& c : cases) EXPECT_EQ(CountdownText(c.remaining), c.text);
}

TEST_F(PromptPanelsTest, AWorkerGetsTheAnswerOfTheButtonClicked) {
    const struct {
        int button;
        int answer;
    } cases[] = {{0, kDeclined}, {1, kViewOnly}, {2, kAllowed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // The worker blocks in AskConsent while this thread, which owns the windows, keeps running
        // the event loop inside the waits. Waiting on the future directly here would stop the
        // panel from being handled.
        auto answer = std::async(std::launch::async, [] { return AskConsent(Spec(11)); });
        const auto session = test::WaitForPrompt(11);
        ASSERT_NE(session, nullptr);
        ConsentView* view = test::ConsentViewOf(*session);
        ASSERT_NE(view, nullptr);
        // Laid out from the text the view shows, at the size the geometry test checks for a plain
        // prompt, so the clicks land where the buttons are drawn.
        const ConsentButtons buttons = LayoutConsentButtons(view->Shown(), 480, 258);
        const ui::Rect& rect = c.button == 0 ? buttons.decline : c.button == 1 ? buttons.viewOnly : buttons.allow;
        // Between the buttons nothing answers.
        QTest::mouseClick(view->native(), Qt::LeftButton, {}, QPoint(static_cast<int>(rect.left) - 5, 240));
        // Gives a wrong answer time to reach the worker; otherwise the check below could pass just
        // by being early. Waiting for 0s merely asks whether the future is ready.
        QTest::qWait(50);
        EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
        QTest::mouseClick(view->native(), Qt::LeftButton, {},
                          QPoint(static_cast<int>(rect.left + rect.Width() / 2), static_cast<int>(rect.top) + 17));
        ASSERT_TRUE(test::WaitForAnswer(answer));
        EXPECT_EQ(answer.get(), c.answer);
        // The session is still held here, but its window may already be gone; gone and hidden both
        // count as closed.
        EXPECT_FALSE(session->Window() != nullptr && session->Window()->IsVisible());
    }
}

// On the main thread the prompt runs modally: the caller's stack runs the event loop until the
// answer, here a click queued before the call.
TEST_F(PromptPanelsTest, OnTheMainThreadThePromptRunsModally) {
    // Queued beforehand because AskConsent does not return until there is an answer. The delay
    // lets the prompt open first, and the click then runs from the modal loop inside that call.
    platform::MainQueue::Instance().PostAfter(100ms, [] {
        for (const auto& session : OpenPrompts()) {
            ConsentView* view = test::ConsentViewOf(*session);
            if (view == nullptr) continue;
            const ConsentButtons buttons = LayoutConsentButtons(view->Shown(), 480, 258);
            QTest::mouseClick(
                view->native(), Qt::LeftButton, {},
                QPoint(static_cast<int>(buttons.allow.left) + 20, static_cast<int>(buttons.allow.top) + 17));
        }
    });
    EXPECT_EQ(AskConsent(Spec(13)), kAllowed);
    EXPECT_TRUE(OpenPrompts().empty());
}

TEST_F(PromptPanelsTest, EscapeAndTheCloseButtonDecline) {
    for (const bool escape : {true, false}) {
        auto answer = std::async(std::launch::async, [] { return AskConsent(Spec(12)); });
        const auto session = test::WaitForPrompt(12);
        ASSERT_NE(session, nullptr);
        if (escape) {
            // The key goes straight to the view, so the test does not depend on which window has
            // the focus.
            QTest::keyClick(test::ConsentViewOf(*session)->native(), Qt::Key_Escape);
        } else {
            session->Window()->PerformClose();
        }
        ASSERT_TRUE(test::WaitForAnswer(answer));
        EXPECT_EQ(answer.get(), kDeclined);
    }
}

// A finished panel lives on until the main queue runs, and its session may be gone by then: the panel tells it
// nothing more, also when it becomes the active window meanwhile.
TEST_F(PromptPanelsTest, AFinishedPanelNoLongerTellsItsSession) {
    std::shared_ptr<PromptSession> session = BuildConsentPanel(Spec(31));
    // Taken before Finish, since a finished session may no longer give its window.
    platform::ui::Window* const panel = session->Window();
    ASSERT_NE(panel, nullptr);
    session->Finish(kDeclined);
    session.reset();
    // This must come before the event loop runs again: the window still exists here while the
    // session is released, which is the state under test. After the wait below the pointer must
    // not be used.
    QApplication::setActiveWindow(panel->native());
    QTest::qWait(20);  // the finished panel goes on the main queue
}

TEST_F(PromptPanelsTest, APromptTimesOutAndDismissClosesOnlyItsOwnToken) {
    ConsentSpec quick = Spec(21);
    // In milliseconds, short enough to run out while the test waits. Running out has its own
    // answer, distinct from a declined prompt.
    quick.timeout = 300;
    auto timedOut = std::async(std::launch::async, [quick] { return AskConsent(quick); });
    ASSERT_TRUE(test::WaitForAnswer(timedOut));
    EXPECT_EQ(timedOut.get(), kTimedOut);

    auto first = std::async(std::launch::async, [] { return AskConsent(Spec(31)); });
    auto second = std::async(std::launch::async, [] { return AskConsent(Spec(32)); });
    ASSERT_NE(test::WaitForPrompt(31), nullptr);
    ASSERT_NE(test::WaitForPrompt(32), nullptr);
    // Dismissing from another thread must not wait for this one: join blocks the event loop here,
    // so a Dismiss that needed it would hang. Token 0 must not stand for every prompt, which the
    // second one staying open shows.
    std::thread([] {
        Dismiss(0);
        Dismiss(31);
    }).join();
    ASSERT_TRUE(test::WaitForAnswer(first));
    EXPECT_EQ(first.get(), kDeclined);
    // Time for a wrongly dismissed second prompt to answer before it is checked.
    QTest::qWait(100);
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "another token stays open";
    ASSERT_NE(test::WaitForPrompt(32), nullptr);

    // Declared before the future, whose destructor waits for the worker, so the string outlives
    // the worker that writes to it.
    std::string typed = "unchanged";
    auto password = std::async(std::launch::async, [&typed] {
        return AskPassword("Password", "Enter it", "Connect", typed, 33, "");
    });
    ASSERT_NE(test::WaitForPrompt(33), nullptr);
    // Closes both kinds of prompt at once, the consent prompt left open and the password prompt.
    std::thread([] { DismissAll(); }).join();
    ASSERT_TRUE(test::WaitForAnswer(second));
    EXPECT_EQ(second.get(), kDeclined);
    ASSERT_TRUE(test::WaitForAnswer(password));
    // A dismissed password prompt reports failure and leaves the caller's string as it was.
    // Reading the string is sound after get, which follows the worker's last use of it.
    EXPECT_FALSE(password.get());
    EXPECT_EQ(typed, "unchanged");
    EXPECT_TRUE(OpenPrompts().empty());
}

TEST_F(PromptPanelsTest, PasswordPanelTakesTheFieldOnOkAndNothingOnCancel) {
    const struct {
        Qt::Key key;
        bool ok;
    } cases[] = {{Qt::Key_Return, true}, {Qt::Key_Escape, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ok ? "Return" : "Escape");
        std::string typed = "unchanged";
        auto answer = std::async(std::launch::async, [&typed] {
            return AskPassword("Vorlyn password", "This computer is protected.", "Connect", typed, 51, "s3cret");
        });
        const auto session = test::WaitForPrompt(51);
        ASSERT_NE(session, nullptr);
        // The field already holds the initial text, so Return hands it over without typing, and
        // Escape must leave the caller's string alone although there was text to take.
        QTest::keyClick(session->ViewAt(0)->native(), c.key);  // in the field
        ASSERT_TRUE(test::WaitForAnswer(answer));
        EXPECT_EQ(answer.get(), c.ok);
        EXPECT_EQ(typed, c.ok ? "s3cret" : "unchanged");
    }
}

// OK hands the text over and leaves nothing in the field; the text taken is wiped with its holder.
TEST_F(PromptPanelsTest, OkTakesTheTextOutOfTheField) {
    const PasswordPanel panel = BuildPasswordPanel({.title = "T", .text = "Enter it", .button = "OK", .initial = "s3"});
    int answer = -1;
    // Set before the panel is shown. The -1 stands for no answer yet, and the checks follow the
    // key press without a wait, so Return must finish the session within that event.
    panel.session->SetOnFinish([&answer](int given) { answer = given; });
    panel.session->Show();
    // Typed keys go after the initial text: "s3" and "cret" give "s3cret". Had the initial text
    // been replaced, just "cret" would remain.
    QTest::keyClicks(panel.field->native(), "cret");
    QTest::keyClick(panel.field->native(), Qt::Key_Return);
    EXPECT_EQ(answer, 1);
    ASSERT_TRUE(panel.typed->text.has_value());
    EXPECT_EQ(*panel.typed->text, "s3cret");
    EXPECT_EQ(panel.field->Text(), "");
}

TEST_F(PromptPanelsTest, PasswordPanelHasItsGeometryAsRendered) {
    const PasswordPanel panel = BuildPasswordPanel(
        {.title = "Vorlyn password", .text = "This computer is protected.", .button = "Connect", .initial = ""});
    const QImage image = test::Render(*panel.session->Window());
    ASSERT_EQ(image.size(), QSize(470, 176));
    const ui::Palette& p = ui::P();
    EXPECT_EQ(image.pixelColor(8, 8), Q(p[ui::kBg]));
    // Near the right end of the field, which is empty here, so no text can cover its fill.
    EXPECT_EQ(image.pixelColor(440, 87), Q(p[ui::kInset])) << "the field";
    EXPECT_EQ(image.pixelColor(20, 87), Q(p[ui::kBg])) << "left of the field";
    // Any colour but the background will do for the two buttons; the probe at 343, midway between
    // 290 and 396, shows that they are separate.
    EXPECT_NE(image.pixelColor(396, 145), Q(p[ui::kBg])) << "the OK button";
    EXPECT_NE(image.pixelColor(290, 145), Q(p[ui::kBg])) << "the Cancel button";
    EXPECT_EQ(image.pixelColor(343, 145), Q(p[ui::kBg])) << "between the buttons";
    EXPECT_EQ(panel.session->Window()->Title(), "Vorlyn password");
    panel.session->Finish(0);
}

// An incoming call rings while it is shown and stops on any answer; without a sound server it is
// silent and says so once.
TEST_F(PromptPanelsTest, IncomingCallRingsUntilAnswered) {
    ConsentSpec call = Spec(61);
    call.incomingCall = true;
    {
        // Points the sound client at a socket that does not exist. The inner block ends this
        // setting before a real server is started below.
        vorlyn::test::ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/vorlyn-test");
        vorlyn::test::LogCapture log;
        // Two calls in a row, as one alone could not show that the message is not repeated.
        for (int i = 0; i < 2; ++i) {
            auto answer = std::async(std::launch::async, [call] { return AskConsent(call); });
            const auto session = test::WaitForPrompt(61);
            ASSERT_NE(session, nullptr);
            // The prompt must open and be answerable even though nothing can ring.
            EXPECT_FALSE(session->Ringing());
            Dismiss(61);
            ASSERT_TRUE(test::WaitForAnswer(answer));
            EXPECT_EQ(answer.get(), kDeclined);
        }
        const std::string text = log.Text();
        const std::string line = "No sound output for the ringtone";
        const auto first = text.find(line);
        EXPECT_NE(first, std::string::npos);
        // If the line was never found, first + 1 wraps to 0 and this search finds nothing either,
        // so just the check above fails.
        EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged once";
    }
    std::string whyNot;
    const auto server = vorlyn::test::PulseServer::Start(whyNot);
    // Without a server the silent half has already been checked, though the test is then reported
    // as skipped.
    if (server == nullptr) GTEST_SKIP() << whyNot;
    auto answer = std::async(std::launch::async, [call] { return AskConsent(call); });
    const auto session = test::WaitForPrompt(61);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->Ringing());
    ConsentView* view = test::ConsentViewOf(*session);
    ASSERT_NE(view, nullptr);
    QTest::keyClick(view->native(), Qt::Key_Escape);
    ASSERT_TRUE(test::WaitForAnswer(answer));
    EXPECT_EQ(answer.get(), kDeclined);
    // Holding the session keeps it valid after the answer, so that the end of the ringing can be
    // asked of it.
    EXPECT_FALSE(session->Ringing());
}

}  // namespace
}  // namespace vorlyn::macprompt
