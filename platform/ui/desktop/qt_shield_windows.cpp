/*
 * Makes black windows that cover given screen areas and reports their X window ids. The factory is
 * handed out only on the main thread and under X11, and borrows the display connection from Qt.
 * Each shield is fully set up before it is shown, and hiding and deleting it is tied to the life
 * of the returned object. A screen watch, held by the factory, reports changes so that its user
 * can ask for the frames again.
 */
#include "platform/ui/desktop/qt_shield_windows.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <cmath>
#include <limits>

#include "platform/ui/application.h"
#include "platform/x11/x11_screen_watch.h"
// After Qt: Xlib defines macros with common names.
#include <X11/Xlib.h>

namespace vorlyn::platform::ui {

namespace {

class QtShieldWindow final : public ShieldWindow {
public:
    explicit QtShieldWindow(std::unique_ptr<QWidget> widget) : widget_(std::move(widget)) {}
    ~QtShieldWindow() override { widget_->hide(); }
    // MakeShield has already refused ids that do not fit 32 bits, so the cast loses nothing.
    std::uint32_t WindowId() const override { return static_cast<std::uint32_t>(widget_->winId()); }

private:
    std::unique_ptr<QWidget> widget_;
};

class QtShieldWindowFactory final : public ShieldWindowFactory {
public:
    // The connection remains Qt's: it is not closed here, and the factory must not be used after
    // the QApplication is gone.
    explicit QtShieldWindowFactory(Display* display) : display_(display) {}

    std::vector<PixelRect> ScreenFrames() override { return CurrentScreenFrames(); }

    std::unique_ptr<ShieldWindow> MakeShield(const PixelRect& frame) override {
        if (!Application::IsMainThread() || frame.width <= 0 || frame.height <= 0) return nullptr;
        auto widget = std::make_unique<QWidget>(
            nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                         Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
        widget->setAttribute(Qt::WA_ShowWithoutActivating);
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, Qt::black);
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
        // The frame is in root-window pixels; Qt places windows in device-independent ones.
        const qreal ratio = widget->devicePixelRatioF() > 0 ? widget->devicePixelRatioF() : 1.0;
        widget->setGeometry(static_cast<int>(std::floor(frame.x / ratio)), static_cast<int>(std::floor(frame.y / ratio)),
                            static_cast<int>(std::ceil(frame.width / ratio)),
                            static_cast<int>(std::ceil(frame.height / ratio)));
        // Asking for the id makes Qt create the native window while it is still hidden; the
        // background call below needs that window to exist.
        const WId id = widget->winId();
        if (id == 0 || id > std::numeric_limits<std::uint32_t>::max()) return nullptr;
        // The server itself paints the window black the moment it is mapped, before Qt's first paint.
        XSetWindowBackground(display_, static_cast<::Window>(id), BlackPixel(display_, DefaultScreen(display_)));
        widget->show();
        widget->raise();
        // Xlib buffers requests; this sends them now instead of leaving them until the buffer is
        // next flushed.
        XFlush(display_);
        return std::make_unique<QtShieldWindow>(std::move(widget));
    }

    void WatchScreens(std::function<void()> changed) override {
        // The old watch ends before a new one starts, so two never run at once; an empty function
        // just stops watching.
        watch_.reset();
        if (changed) watch_ = std::make_unique<ScreenWatch>(std::move(changed));
    }

private:
    Display* const display_;
    std::unique_ptr<ScreenWatch> watch_;
};

}  // namespace

std::shared_ptr<ShieldWindowFactory> MakeQtShieldWindowFactory() {
    if (qGuiApp == nullptr || !Application::IsMainThread()) return nullptr;
    // Qt returns null here when it runs on another platform than X11.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->display() == nullptr) return nullptr;
    return std::make_shared<QtShieldWindowFactory>(x11->display());
}

}  // namespace vorlyn::platform::ui
