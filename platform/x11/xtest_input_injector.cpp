#include "platform/x11/xtest_input_injector.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_extension_lock.h"
#include "platform/x11/x11_keymap.h"

namespace vorlyn::platform {

namespace {

// Spare keys go back once typing has paused this long, so that clients still reading the typed keys look them up
// while the keys are mapped.
constexpr std::chrono::seconds kSpareKeyQuiet{1};
// Far beyond what one wheel message carries (a 16-bit delta of 120 per notch).
constexpr int kMaxNotches = 1000;
// Xt's resource for the click interval, in milliseconds.
constexpr long kMaxClickIntervalMs = 10000;

unsigned int ButtonNumber(PointerButton button) {
    switch (button) {
        case PointerButton::kLeft: return 1;
        case PointerButton::kMiddle: return 2;
        case PointerButton::kRight: return 3;
    }
    return 1;
}

// The left-hand twin of a right-hand modifier, for layouts that put something else on the right-hand key.
KeySym LeftTwin(KeySym keysym) {
    switch (keysym) {
        case XK_Shift_R: return XK_Shift_L;
        case XK_Control_R: return XK_Control_L;
        case XK_Alt_R: return XK_Alt_L;
        case XK_Super_R: return XK_Super_L;
        case XK_Meta_R: return XK_Meta_L;
        default: return NoSymbol;
    }
}

// The keysym that types a character: control characters by their keys, Latin-1 as itself, the rest as a
// Unicode keysym. NoSymbol for characters nothing types.
KeySym CharacterKeysym(char32_t c) {
    switch (c) {
        case U'\r':
        case U'\n': return XK_Return;
        case U'\t': return XK_Tab;
        case U'\b': return XK_BackSpace;
        case 0x1B: return XK_Escape;
        default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF) return NoSymbol;
    if (c < 0x100) return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000 | c);
}

bool IsControlKey(KeySym keysym) {
    return keysym == XK_Return || keysym == XK_Tab || keysym == XK_BackSpace || keysym == XK_Escape;
}

// Synthetic input goes out as XCB's XTest requests on the injector's own connection, so that sending it needs no
// libXext display record (x11_extension_lock.h); only the XInput queries do.
class XTestInputInjector final : public InputInjector {
public:
    explicit XTestInputInjector(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {
        if (!connection_) return;
        const X11ExtensionUse extensionUse;
        Display* display = connection_->display();
        int eventBase = 0;
        int errorBase = 0;
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(XGetXCBConnection(display), &xcb_test_id);
        xtest_ = extension != nullptr && extension->present != 0;
        int opcode = 0;
        if (XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) {
            int xiMajor = 2;
            int xiMinor = 0;
            xinput2_ = XIQueryVersion(display, &xiMajor, &xiMinor) == Success;
        }
        if (xtest_) keymap_.emplace(display);
    }

    ~XTestInputInjector() override {
        keymap_.reset();
        connection_.reset();
    }

    bool Trusted() override { return connection_ && xtest_ && !connection_->Lost(); }

    bool Key(std::uint32_t keysym, bool down) override {
        if (!Trusted()) return false;
        KeyCode key = keymap_->KeyFor(keysym);
        if (key == 0 && LeftTwin(keysym) != NoSymbol) key = keymap_->KeyFor(LeftTwin(keysym));
        bool spare = false;
        if (key == 0) {
            key = keymap_->SpareKeyFor(keysym);
            spare = key != 0;
        }
        if (key == 0) return false;
        if (spare) keymap_->NoteSparePressed(key, down);
        FakeKey(key, down);
        XFlush(display());
        return true;
    }

    bool TypeText(std::u16string_view text) override {
        if (!Trusted()) return false;
        bool typed = true;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                continue;  // a lone surrogate types nothing
            }
            typed = TypeCharacter(c) && typed;
        }
        XFlush(display());
        return typed;
    }

    bool MovePointer(RootPoint at) override {
        if (!Trusted()) return false;
        FakeMotion(at);
        XFlush(display());
        return true;
    }

    bool Button(PointerButton button, bool down, RootPoint at, int) override {
        if (!Trusted()) return false;
        if (PointerLocation() != at) FakeMotion(at);
        FakeButton(ButtonNumber(button), down);
        XFlush(display());
        return true;
    }

    bool Scroll(int vertical, int horizontal) override {
        if (!Trusted()) return false;
        Notches(vertical > 0 ? 4 : 5, std::min(std::abs(vertical), kMaxNotches));
        Notches(horizontal > 0 ? 7 : 6, std::min(std::abs(horizontal), kMaxNotches));
        XFlush(display());
        return true;
    }

    std::optional<RootPoint> PointerLocation() override {
        if (!connection_ || connection_->Lost()) return std::nullopt;
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display(), DefaultRootWindow(display()), &root, &child, &rootX, &rootY, &winX, &winY,
                           &mask)) {
            return std::nullopt;
        }
        return RootPoint{rootX, rootY};
    }

    double DoubleClickIntervalSeconds() override {
        if (!connection_ || connection_->Lost()) return 0.0;
        const char* resources = XResourceManagerString(display());
        if (resources == nullptr) return 0.0;
        XrmDatabase database = XrmGetStringDatabase(resources);
        if (database == nullptr) return 0.0;
        char* type = nullptr;
        XrmValue value{};
        long milliseconds = 0;
        if (XrmGetResource(database, "vorlyn.multiClickTime", "Vorlyn.MultiClickTime", &type, &value) &&
            value.addr != nullptr) {
            const std::string_view text(value.addr, ::strnlen(value.addr, value.size));
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
            if (error != std::errc() || milliseconds <= 0 || milliseconds > kMaxClickIntervalMs) milliseconds = 0;
        }
        XrmDestroyDatabase(database);
        return static_cast<double>(milliseconds) / 1000.0;
    }

    bool IsInjectedSource(int sourceDevice) override {
        if (!xinput2_ || connection_->Lost()) return false;
        int count = 0;
        const X11ExtensionUse extensionUse;
        XIDeviceInfo* devices = XIQueryDevice(display(), sourceDevice, &count);
        if (devices == nullptr) return false;
        const bool injected = count == 1 && devices[0].name != nullptr &&
                              (devices[0].use == XISlavePointer || devices[0].use == XISlaveKeyboard) &&
                              std::strstr(devices[0].name, "XTEST") != nullptr;
        XIFreeDeviceInfo(devices);
        return injected;
    }

    void Idle() override {
        if (Trusted()) keymap_->RestoreSpareKeys(kSpareKeyQuiet);
    }

private:
    Display* display() const { return connection_->display(); }

    // Xlib's queued requests (a spare key's new mapping among them) go out first, so the event follows them.
    void FakeInput(std::uint8_t type, std::uint8_t detail, xcb_window_t root, std::int16_t x, std::int16_t y) {
        XFlush(display());
        xcb_connection_t* connection = XGetXCBConnection(display());
        xcb_test_fake_input(connection, type, detail, XCB_CURRENT_TIME, root, x, y, 0);
        xcb_flush(connection);
    }
    void FakeKey(KeyCode key, bool down) { FakeInput(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key, XCB_NONE, 0, 0); }
    void FakeButton(unsigned int button, bool down) {
        FakeInput(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button), XCB_NONE, 0, 0);
    }
    void FakeMotion(RootPoint at) {
        FakeInput(XCB_MOTION_NOTIFY, 0, static_cast<xcb_window_t>(DefaultRootWindow(display())),
                  static_cast<std::int16_t>(at.x), static_cast<std::int16_t>(at.y));
    }

    void Notches(unsigned int button, int count) {
        for (int i = 0; i < count; ++i) {
            FakeButton(button, true);
            FakeButton(button, false);
        }
    }

    bool TypeCharacter(char32_t c) {
        const KeySym keysym = CharacterKeysym(c);
        if (keysym == NoSymbol) return false;
        const KeyCode key = IsControlKey(keysym) ? keymap_->KeyFor(keysym) : keymap_->SpareKeyFor(keysym);
        if (key == 0) return false;
        FakeKey(key, true);
        FakeKey(key, false);
        return true;
    }

    std::unique_ptr<X11Connection> connection_;
    bool xtest_ = false;
    bool xinput2_ = false;
    std::optional<X11Keymap> keymap_;
};

}  // namespace

std::unique_ptr<InputInjector> OpenXTestInputInjector(const std::string& displayName) {
    return std::make_unique<XTestInputInjector>(X11Connection::Open(displayName));
}

std::unique_ptr<InputInjector> OpenXTestInputInjector() {
    return std::make_unique<XTestInputInjector>(X11Connection::OpenFromEnvironment());
}

}  // namespace vorlyn::platform
