// The layer on a real X server: what a window shows, and input arriving through XTest as from a user.

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QStyleHints>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/application.h"
#include "platform/ui/menu.h"
#include "platform/ui/secure_text_field.h"
#include "platform/ui/status_item.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/test_views.h"
#include "tests/support/x11_test_screen.h"
// After Qt and gtest: Xlib defines macros with common names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vorlyn::platform::ui {
namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
// Without a window manager the window sits exactly where it is put.
constexpr ViewRect kWindowFrame{40, 30, 200, 120};

// A view with an anti-aliased circle and text over the probe's pattern, so the comparison covers blending.
class PictureView : public test::ProbeView {
public:
    void Draw(ViewRect dirty) override {
        // The probe's pattern goes first, since the circle and the text are meant to blend with
        // it.
        ProbeView::Draw(dirty);
        QPainter& painter = CurrentDrawingContext()->Painter();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0xF0, 0xC0, 0x20));
        painter.setPen(Qt::NoPen);
        // The fractional origin puts the edges between pixels, so antialiasing has partly covered
        // pixels to blend.
        painter.drawEllipse(QRectF(60.5, 20.25, 70, 50));
        painter.setPen(Qt::white);
        painter.drawText(QRectF(10, 80, 180, 30), Qt::AlignLeft, "Vorlyn 123");
    }
};

class XvfbWindowTest : public ::testing::Test {
protected:
    // One server and one application serve the whole suite. When either cannot be had, a reason is
    // stored here and SetUp turns it into a skip for each test.
    static void SetUpTestSuite() {
        std::string skipReason;
        // Ownership passes to the static pointer, and TearDownTestSuite deletes it.
        screen_ = vorlyn::test::X11TestScreen::Start(vorlyn::test::X11TestScreen::ScreenArguments(kScreenWidth, kScreenHeight), 900,
                                             skipReason)
                      .release();
        if (screen_ == nullptr) {
            skipReason_ = new std::string(skipReason);
            return;
        }
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(screen_->connection(), &event, &error, &major, &minor)) {
            skipReason_ = new std::string("the Xvfb offers no XTest");
            return;
        }
        // The screen has set DISPLAY; the application connects to it once for the whole process.
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Qt picks its platform plugin and connects while the application is constructed, so the
        // environment has to be complete before this call.
        Application::Start("vorlyn-ui-test");
    }

    static void TearDownTestSuite() {
        delete screen_;
        screen_ = nullptr;
    }

    void SetUp() override {
        // The stored reason comes first: when it is set, the application was not started here and
        // asking for its platform would say little.
        if (skipReason_ != nullptr) GTEST_SKIP() << *skipReason_;
        // In a process whose application already runs on another platform, XTest input would never
        // reach the windows.
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "the application did not start on the X server";
    }

    // Waits for the first drawing as well as for exposure, so that tests compare pixels or send
    // input only once the view has painted.
    void Show(Window& window, test::ProbeView& view) {
        window.SetContentView(view);
        window.MakeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.native()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.draws > 0; }, 5000));
    }

    // The test's own connection, separate from the one Qt opens. Requests on it are buffered by
    // Xlib, which is why the input helpers end with a flush.
    static Display* X() { return screen_->connection(); }

    // Takes root coordinates, so callers add the window's origin. The pointer moves first because
    // a button event happens wherever the pointer is; -1 means the screen it is on now.
    static void Click(int x, int y) {
        XTestFakeMotionEvent(X(), -1, x, y, CurrentTime);
        XTestFakeButtonEvent(X(), 1, True, CurrentTime);
        XTestFakeButtonEvent(X(), 1, False, CurrentTime);
        XFlush(X());
    }

    static void Key(KeySym symbol, bool down) {
        // XTest presses physical keys, so the symbol is turned into a key code first. No Shift is
        // added: a capital letter would press the same key as its small one.
        XTestFakeKeyEvent(X(), XKeysymToKeycode(X(), symbol), down ? True : False, CurrentTime);
        XFlush(X());
    }

    static void Tap(KeySym symbol) {
        Key(symbol, true);
        Key(symbol, false);
    }

    static void Type(const std::string& letters) {
        // Latin-1 keysyms equal their character codes ('a' is 0x61, as is XK_a), so the cast is
        // enough for the small letters used here.
        for (const char letter : letters) Tap(static_cast<KeySym>(letter));
    }

    // The modifier stays down around the whole tap; releasing it earlier would turn the chord into
    // a plain key.
    static void Chord(KeySym modifier, KeySym symbol) {
        Key(modifier, true);
        Tap(symbol);
        Key(modifier, false);
    }

    static vorlyn::test::X11TestScreen* screen_;
    // Null means that the tests may run.
    static std::string* skipReason_;
};

vorlyn::test::X11TestScreen* XvfbWindowTest::screen_ = nullptr;
std::string* XvfbWindowTest::skipReason_ = nullptr;

TEST_F(XvfbWindowTest, WindowShowsTheSamePixelsAsItsOffscreenRender) {
    Window window(kWindowFrame, kWindowTitled);
    PictureView view;
    Show(window, view);
    // RGB32 drops the alpha channel, so the colours compare equal to the opaque ones rebuilt from
    // the screen's bytes.
    const QImage render = window.native()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(render.size(), QSize(200, 120));

    // Overwritten by each failed poll, so after a timeout it describes the last comparison and not
    // the first.
    std::string mismatch;
    const bool same = QTest::qWaitFor(
        [&] {
            const std::vector<std::uint8_t> bgra = screen_->ReadBgra(40, 30, 200, 120);
            // A read of any other size counts as not ready yet, and keeps the indexing below
            // within the 96000 bytes.
            if (bgra.size() != 200u * 120u * 4u) return false;
            for (int y = 0; y < 120; ++y) {
                for (int x = 0; x < 200; ++x) {
                    // Rows are packed without padding: pixel (3, 2) starts at byte (2 * 200 + 3) *
                    // 4 = 1612. The bytes run blue, green, red.
                    const std::uint8_t* pixel = &bgra[(static_cast<std::size_t>(y) * 200 + x) * 4];
                    const QColor shown(pixel[2], pixel[1], pixel[0]);
                    if (shown != render.pixelColor(x, y)) {
                        mismatch = "at " + std::to_string(x) + "," + std::to_string(y) + " the screen shows " +
                                   shown.name().toStdString() + ", the render " +
                                   render.pixelColor(x, y).name().toStdString();
                        return false;
                    }
                }
            }
            return true;
        },
        5000);
    EXPECT_TRUE(same) << mismatch;
    // The counterpart of the offscreen platform, where the id is 0.
    EXPECT_NE(window.NativeId(), 0u);
}

TEST_F(XvfbWindowTest, ClicksReachTheViewAtTheirPointWithTheirClickCount) {
    Window window(kWindowFrame, kWindowTitled);
    test::ProbeView view;
    Show(window, view);

    // Root point (65, 47) less the window's origin (40, 30) is (25, 17) in the view.
    Click(40 + 25, 30 + 17);
    Click(40 + 25, 30 + 17);
    // Waits for the releases too, because ups[1] is read below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.downs.size() == 2 && view.ups.size() == 2; }, 5000));
    EXPECT_EQ(view.downs[0].location, (ViewPoint{25, 17}));
    EXPECT_EQ(view.downs[0].clickCount, 1);
    EXPECT_EQ(view.downs[1].clickCount, 2);
    EXPECT_EQ(view.ups[1].clickCount, 2);

    // Past the double-click interval a click starts a new sequence.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200);
    Click(40 + 150, 30 + 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.downs.size() == 3; }, 5000));
    EXPECT_EQ(view.downs[2].location, (ViewPoint{150, 100}));
    // The pause alone ends the sequence, and the new point is far from the old one as well, so
    // counting starts again at 1.
    EXPECT_EQ(view.downs[2].clickCount, 1);
}

TEST_F(XvfbWindowTest, KeyPressesArriveWithTheirKeyCodes) {
    Window window(kWindowFrame, kWindowTitled);
    test::ProbeView view;
    // Set before the view is made first responder, as keys go to the view that holds that role.
    view.SetAcceptsFirstResponder(true);
    Show(window, view);
    view.MakeFirstResponder();
    // The server sends faked keys to the window that has its focus, so typing any sooner could
    // lose them.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.native()));

    // Note the pair that is easily swapped: BackSpace gives kDelete, while the Delete key gives
    // kForwardDelete.
    const std::pair<KeySym, std::uint16_t> cases[] = {
        {XK_Return, key::kReturn},    {XK_Escape, key::kEscape},         {XK_BackSpace, key::kDelete},
        {XK_Delete, key::kForwardDelete}, {XK_Left, key::kLeftArrow},    {XK_Right, key::kRightArrow},
        {XK_Down, key::kDownArrow},   {XK_Up, key::kUpArrow},            {XK_a, key::kA},
        {XK_Tab, key::kTab},          {XK_KP_Enter, key::kKeypadEnter},  {XK_space, key::kSpace},
    };
    for (const auto& [symbol, code] : cases) {
        // Cleared before each tap, so that keys[0] belongs to this case and not to the one before.
        view.keys.clear();
        Tap(symbol);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.keys.empty(); }, 5000)) << "keysym " << symbol;
        EXPECT_EQ(view.keys[0].keyCode, code) << "keysym " << symbol;
    }
    view.keys.clear();
    Chord(XK_Control_L, XK_q);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.keys.empty(); }, 5000));
    // keys[0] is already the q: pressing Control by itself adds no entry ahead of it.
    EXPECT_EQ(view.keys[0].keyCode, key::kQ);
    // The Control key arrives as the command modifier, with no other bit set.
    EXPECT_EQ(view.keys[0].modifiers, static_cast<unsigned>(kModifierCommand));
}

TEST_F(XvfbWindowTest, TypedSecretCannotBeCopiedOutOfTheSecureField) {
    Window window(kWindowFrame, kWindowTitled);
    test::ProbeView content;
    TextField plain;
    SecureTextField secret;
    plain.SetFrame({10, 10, 180, 30});
    secret.SetFrame({10, 60, 180, 30});
    content.AddSubview(plain);
    content.AddSubview(secret);
    Show(window, content);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.native()));
    QClipboard* clipboard = QApplication::clipboard();

    // The same keys copy out of an ordinary field, so they are what a user would press.
    plain.MakeFirstResponder();
    Type("visible");
    Chord(XK_Control_L, XK_a);
    Chord(XK_Control_L, XK_c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clipboard->text() == "visible"; }, 5000));

    // A known value that differs from the secret and from the earlier copy, so any write to the
    // clipboard shows.
    clipboard->setText("sentinel");
    secret.MakeFirstResponder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return secret.IsFirstResponder(); }, 5000));
    Type("secret");
    // The letters must have arrived before the chords, or select-all would act on a partly filled
    // field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return secret.Text() == "secret"; }, 5000));
    Chord(XK_Control_L, XK_a);
    Chord(XK_Control_L, XK_c);
    Chord(XK_Control_L, XK_x);
    // There is no event to wait for when nothing should happen, so the event loop gets a fixed
    // time to handle the chords.
    QTest::qWait(300);

    EXPECT_EQ(clipboard->text(), "sentinel");
    // On X11 merely selecting text can fill the primary selection, so Ctrl+A alone might expose it
    // without a copy.
    EXPECT_NE(clipboard->text(QClipboard::Selection), "secret");
    // Shows that Ctrl+X did not remove the text either.
    EXPECT_EQ(secret.Text(), "secret");
}

// The atoms of a window's _NET_WM_STATE property.
std::vector<Atom> NetWmState(Display* display, std::uint64_t window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    // The length is in 32-bit units, so up to 64 atoms are read. A property of another type yields
    // a count of 0 and so an empty list.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib returns 32-bit items as an array of longs, and Atom is an unsigned long, so the
        // items can be read in place.
        const auto* values = reinterpret_cast<const Atom*>(data);
        atoms.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return atoms;
}

TEST_F(XvfbWindowTest, AccessoryPolicyKeepsNewWindowsOutOfTheTaskbar) {
    Application& application = *Application::Current();
    application.SetActivationPolicy(ActivationPolicy::Accessory);
    Window window(kWindowFrame, kWindowTitled);
    test::ProbeView view;
    Show(window, view);
    // Restored before the checks, since the application is shared with the other tests. The window
    // must keep the state it was shown with.
    application.SetActivationPolicy(ActivationPolicy::Regular);
    XSync(X(), False);

    const Atom skip = XInternAtom(X(), "_NET_WM_STATE_SKIP_TASKBAR", False);
    const std::vector<Atom> state = NetWmState(X(), window.NativeId());
    // No window manager runs here to rewrite the property, so it holds what the application side
    // wrote.
    EXPECT_NE(std::find(state.begin(), state.end(), skip), state.end());
}

// A 32-bit cardinal property of a window; nullopt when it has none.
std::optional<std::uint32_t> Cardinal(Display* display, std::uint64_t window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::uint32_t> value;
    // Asks for a single 32-bit unit; a missing property gives no items and the result stays empty.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1) {
        // Xlib hands 32-bit items over as longs, sign-extended.
        value = static_cast<std::uint32_t>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return value;
}

TEST_F(XvfbWindowTest, AllDesktopsWindowIsStickyAndANeverKeyWindowRefusesTheFocus) {
    Window window(kWindowFrame, kWindowUtility | kWindowNonactivating | kWindowNeverKey | kWindowAllDesktops);
    window.SetLevel(WindowLevel::Floating);
    test::ProbeView view;
    window.SetContentView(view);
    // OrderFront, because a window that never becomes key is only to be shown, not focused.
    window.OrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.native()));
    XSync(X(), False);

    // Qt writes its own states (above, for the floating level) when it maps the window; the sticky one stays.
    const std::vector<Atom> state = NetWmState(X(), window.NativeId());
    for (const char* wanted : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"}) {
        EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(X(), wanted, False)), state.end()) << wanted;
    }
    // All ones is the standard value for "on all desktops". With 64-bit longs it arrives as
    // sixteen F digits, and the cast in Cardinal cuts it back to eight.
    EXPECT_EQ(Cardinal(X(), window.NativeId(), "_NET_WM_DESKTOP"), 0xFFFFFFFFu);
    XWMHints* hints = XGetWMHints(X(), window.NativeId());
    ASSERT_NE(hints, nullptr);
    // The input field means something only when its flag is set, so both are checked; False tells
    // window managers not to give the window the focus.
    EXPECT_TRUE((hints->flags & InputHint) != 0 && hints->input == False);
    XFree(hints);
}

TEST_F(XvfbWindowTest, StatusItemIsUnavailableWithoutASystemTray) {
    Menu menu;
    menu.AddItem("Show VorlYn-Remote");
    // The bare server has no tray for an icon to dock in, so Create must give null rather than an
    // item nobody can see.
    EXPECT_FALSE(StatusItem::IsAvailable());
    EXPECT_EQ(StatusItem::Create("Vorlyn", menu), nullptr);
}

}  // namespace
}  // namespace vorlyn::platform::ui
