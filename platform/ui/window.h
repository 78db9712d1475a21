#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/geometry.h"

class QWidget;

namespace vorlyn::platform::ui {

class Menu;
class Widget;
class Window;
class WindowWidget;

// Style flags; 0 is a borderless window.
enum WindowStyle : unsigned {
    kWindowTitled = 1u << 0,
    kWindowClosable = 1u << 1,
    kWindowMiniaturizable = 1u << 2,
    kWindowResizable = 1u << 3,
    // A panel: a small tool window beside the application's windows.
    kWindowUtility = 1u << 4,
    // Shown without taking the keyboard focus; it still takes it when made key.
    kWindowNonactivating = 1u << 5,
    // Never takes the keyboard focus, not even when clicked.
    kWindowNeverKey = 1u << 6,
    // Shown on every virtual desktop of the window manager.
    kWindowAllDesktops = 1u << 7,
};

// Normal windows; floating ones stay above them; AboveShield stays above every window, the full-screen
// privacy shield too (it bypasses the window manager, so it is for prompts that must be seen).
enum class WindowLevel { Normal, Floating, AboveShield };

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    // The close button or PerformClose; false keeps the window open.
    virtual bool ShouldClose(Window& window) {
        (void)window;
        return true;
    }
    virtual void WillClose(Window& window) { (void)window; }
    virtual void DidResize(Window& window) { (void)window; }
    virtual void DidBecomeKey(Window& window) { (void)window; }
};

// A top-level window. Closing hides it; the object keeps it until destroyed. Frames are content rectangles
// in screen coordinates (origin top left of the virtual screen), without the window manager's decoration.
class Window {
public:
    Window(ViewRect contentRect, unsigned style);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void SetTitle(std::string_view title);
    std::string Title() const;
    // Not owned; null removes it.
    void SetDelegate(WindowDelegate* delegate);

    void SetLevel(WindowLevel level);
    WindowLevel Level() const { return level_; }

    // The view fills the content area and follows its size; the window does not own it.
    void SetContentView(Widget& view);
    // Each item of `mainMenu` with a submenu becomes a menu of the window's menu bar, titled by the submenu;
    // their key equivalents work while the window is key. The menus must outlive the window.
    void SetMainMenu(Menu& mainMenu);

    void SetFrame(ViewRect contentRect);
    ViewRect Frame() const;
    ViewSize ContentSize() const;
    void SetMinSize(ViewSize size);
    // The visible frame (without panels and docks) of the window's screen, else of the main screen; nullopt
    // without either. Screen coordinates.
    std::optional<ViewRect> ScreenVisibleFrame() const;
    // The height the window manager's decoration adds above the content (0 while the window is not framed).
    double TitleBarHeight() const;
    // Centres the window on the visible frame (without panels and docks) of its screen.
    void Center();

    void MakeKeyAndOrderFront();
    void OrderFront();
    void OrderOut();
    // Minimises the window to the taskbar.
    void Miniaturize();
    bool IsMiniaturized() const;
    // Switches between filling the screen's visible frame and the size it had before.
    void Zoom();
    bool IsZoomed() const;
    bool IsVisible() const;
    bool IsKeyWindow() const;
    // As the close button: asks the delegate, then closes.
    void PerformClose();
    // Closes without asking: WillClose, then the window is hidden.
    void Close();

    // The content's background, a packed colour 0x00BBGGRR.
    void SetBackgroundColour(std::uint32_t packed);
    // Native controls inside the window take the dark or the light look.
    void SetDarkAppearance(bool dark);
    // Shapes the window to a rectangle with corners of that radius; 0 keeps it square.
    void SetCornerRadius(double radius);

    // Shows `sheet` as a window-modal dialog on this window; `onEnd` gets EndSheet's code.
    void BeginSheet(Window& sheet, std::function<void(int)> onEnd);
    void EndSheet(Window& sheet, int code);
    Window* AttachedSheet() const { return sheet_; }

    // The X window id (0 where the display is not an X server); creates the native window when needed.
    std::uint64_t NativeId() const;
    // For the layer's own code and tests.
    QWidget* native() const;

private:
    friend class WindowWidget;
    void ApplyFlags();

    WindowWidget* widget_;
    unsigned style_;
    WindowLevel level_ = WindowLevel::Normal;
    WindowDelegate* delegate_ = nullptr;
    Window* sheet_ = nullptr;
    Window* sheetParent_ = nullptr;
    std::function<void(int)> onSheetEnd_;
};

}  // namespace vorlyn::platform::ui
