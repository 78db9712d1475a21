/*
 * Drives a top-level QWidget whose close request hides it at most. Calls on Window change the
 * widget; the widget's close, resize and activation events travel back to Window and its delegate.
 * Style, level and sheet parent become Qt window flags in ApplyFlags, which has to run after a
 * change of level or when a sheet begins or ends. A window and its sheet hold plain pointers to
 * each other, set by BeginSheet and cleared by EndSheet or by either destructor. Qt may destroy
 * the widget first, which clears widget_, so methods test it before use.
 */
#include "platform/ui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/ui/all_desktops.h"
#include "platform/ui/application.h"
#include "platform/ui/colour.h"
#include "platform/ui/menu.h"
#include "platform/ui/taskbar_state.h"
#include "platform/ui/text.h"
#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {

namespace {

QRect ToQRect(ViewRect rect) {
    return QRect(static_cast<int>(std::lround(rect.x)), static_cast<int>(std::lround(rect.y)),
                 static_cast<int>(std::lround(rect.width)), static_cast<int>(std::lround(rect.height)));
}

// The colours native controls take in a dark or a light window.
QPalette AppearancePalette(bool dark) {
    if (!dark) return QApplication::style()->standardPalette();
    QPalette palette;
    const QColor window(0x2B, 0x2B, 0x2E), base(0x1E, 0x1E, 0x20), text(0xEC, 0xEC, 0xEE), dim(0x8A, 0x8A, 0x90);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, dim);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(0x3D, 0x6F, 0xD8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // The calls above set a role for all colour groups at once, so the disabled colours must come
    // after them or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, dim);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    return palette;
}

}  // namespace

// The native side of a Window: it holds the look (background, dark, cornerRadius) and forwards
// events to the owner. The owner sets the fields directly and must then call ApplyPalette or
// ApplyShape, since a changed field has no effect by itself.
class WindowWidget final : public QWidget {
public:
    explicit WindowWidget(Window* owner) : owner_(owner), layout_(new QVBoxLayout(this)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        setAutoFillBackground(true);
    }

    // Called before teardown, so that events sent while the widget is taken apart reach neither
    // the Window nor its delegate.
    void Detach() { owner_ = nullptr; }
    QVBoxLayout& layout() { return *layout_; }

    std::optional<QColor> background;
    bool dark = false;
    double cornerRadius = 0;

    // The mask is cut from the current size and does not follow it, so it has to be made again
    // after each resize. The outline is rounded to whole pixels.
    void ApplyShape() {
        if (cornerRadius <= 0) {
            clearMask();
            return;
        }
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

    // Builds the palette from scratch out of both fields, so the background and the dark look can
    // be set in either order. The background replaces the Window role alone.
    void ApplyPalette() {
        QPalette palette = AppearancePalette(dark);
        if (background) palette.setColor(QPalette::Window, *background);
        setPalette(palette);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // The window is only ever hidden; PerformClose decides whether.
        event->ignore();
        if (owner_ != nullptr) owner_->PerformClose();
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The shape is renewed before the delegate hears of the resize, so DidResize meets a mask
        // of the new size.
        if (cornerRadius > 0) ApplyShape();
        if (owner_ != nullptr && owner_->delegate_ != nullptr) owner_->delegate_->DidResize(*owner_);
    }

    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // ActivationChange arrives both when the window gains and when it loses activation;
        // isActiveWindow lets only the gain through.
        if (event->type() == QEvent::ActivationChange && isActiveWindow() && owner_ != nullptr &&
            owner_->delegate_ != nullptr) {
            owner_->delegate_->DidBecomeKey(*owner_);
        }
    }

private:
    Window* owner_;
    QVBoxLayout* layout_;
};

// WindowWidget's constructor only stores the pointer, so it reads nothing from a Window that is
// still being built.
Window::Window(ViewRect contentRect, unsigned style) : widget_(new WindowWidget(this)), style_(style) {
    // A sheet's parent window destroyed first takes the sheet's widget with it.
    QObject::connect(widget_, &QObject::destroyed, [this] { widget_ = nullptr; });
    ApplyFlags();
    widget_->ApplyPalette();
    SetFrame(contentRect);
}

// Unlinks a sheet pair from whichever side goes first, without calling onSheetEnd_.
Window::~Window() {
    if (sheetParent_ != nullptr) sheetParent_->sheet_ = nullptr;
    if (sheet_ != nullptr) sheet_->sheetParent_ = nullptr;
    if (widget_ == nullptr) return;
    QObject::disconnect(widget_, &QObject::destroyed, nullptr, nullptr);
    widget_->Detach();
    // The content view and an attached sheet belong to their own objects; they leave before the window goes.
    if (sheet_ != nullptr && sheet_->widget_ != nullptr) sheet_->widget_->setParent(nullptr);
    // takeAt removes the layout item but leaves the view a child of the window; setParent(nullptr)
    // is what keeps it from being deleted along with widget_. Deleting the item does not delete
    // its widget.
    while (QLayoutItem* item = widget_->layout().takeAt(0)) {
        if (item->widget() != nullptr) item->widget()->setParent(nullptr);
        delete item;
    }
    delete widget_;
}

QWidget* Window::native() const { return widget_; }

// Rebuilds all flags from style_, level_ and sheetParent_, so these must be up to date before the
// call. A sheet is a Dialog even if its style says utility.
void Window::ApplyFlags() {
    if (widget_ == nullptr) return;
    Qt::WindowFlags flags = (style_ & kWindowUtility) != 0 ? Qt::Tool : Qt::Window;
    if (sheetParent_ != nullptr) flags = Qt::Dialog;
    flags |= Qt::CustomizeWindowHint;
    // Frameless when no bit asks for decoration. Utility with nonactivating, 16 + 32 = 48, leaves
    // 0 and gets no frame; titled with utility, 1 + 16 = 17, leaves 1 and keeps it.
    if ((style_ & ~(kWindowUtility | kWindowNonactivating | kWindowNeverKey | kWindowAllDesktops)) == 0) {
        flags |= Qt::FramelessWindowHint;
    }
    if ((style_ & kWindowNeverKey) != 0) flags |= Qt::WindowDoesNotAcceptFocus;
    if ((style_ & kWindowTitled) != 0) flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if ((style_ & kWindowClosable) != 0) flags |= Qt::WindowCloseButtonHint;
    if ((style_ & kWindowMiniaturizable) != 0) flags |= Qt::WindowMinimizeButtonHint;
    if ((style_ & kWindowResizable) != 0) flags |= Qt::WindowMaximizeButtonHint;
    if (level_ != WindowLevel::Normal) flags |= Qt::WindowStaysOnTopHint;
    if (level_ == WindowLevel::AboveShield) flags |= Qt::X11BypassWindowManagerHint;
    widget_->setAttribute(Qt::WA_ShowWithoutActivating, (style_ & kWindowNonactivating) != 0);
    // setWindowFlags hides the window, so the earlier visibility is read first and restored after.
    const bool visible = widget_->isVisible();
    widget_->setWindowFlags(flags);
    if (visible) widget_->show();
}

void Window::SetTitle(std::string_view title) {
    if (widget_ != nullptr) widget_->setWindowTitle(ToQString(title));
}

std::string Window::Title() const { return widget_ != nullptr ? FromQString(widget_->windowTitle()) : std::string(); }

void Window::SetDelegate(WindowDelegate* delegate) { delegate_ = delegate; }

void Window::SetLevel(WindowLevel level) {
    // Without this return, setting the same level again would hide and show a visible window for
    // nothing.
    if (level == level_) return;
    level_ = level;
    ApplyFlags();
}

void Window::SetContentView(Widget& view) {
    if (widget_ == nullptr || view.native() == nullptr) return;
    QLayout& layout = widget_->layout();
    // Releases the earlier view without deleting it. Passing the current view again also works: it
    // is taken out and added back.
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (item->widget() != nullptr) item->widget()->setParent(nullptr);
        delete item;
    }
    widget_->layout().addWidget(view.native());
    // Widget::SetHidden does not touch a native widget that has no parent, so a choice made before
    // this call takes effect here.
    view.native()->setVisible(!view.IsHidden());
}

void Window::SetMainMenu(Menu& mainMenu) {
    if (widget_ == nullptr) return;
    auto* bar = new QMenuBar(widget_);
    for (std::size_t i = 0; i < mainMenu.ItemCount(); ++i) {
        Menu* submenu = mainMenu.ItemAt(i).Submenu();
        if (submenu != nullptr && submenu->native() != nullptr) bar->addMenu(submenu->native());
    }
    // A second call replaces the earlier bar; on the first, menuBar() is null and the delete does
    // nothing. The bar does not own the submenus, so they outlast it.
    delete widget_->layout().menuBar();
    widget_->layout().setMenuBar(bar);
}

void Window::SetFrame(ViewRect contentRect) {
    if (widget_ == nullptr) return;
    const QRect rect = ToQRect(contentRect);
    // A fixed size sets both minimum and maximum, so it has to change before setGeometry, or the
    // old limits would hold the window at its former size.
    if ((style_ & kWindowResizable) == 0) widget_->setFixedSize(rect.size());
    widget_->setGeometry(rect);
    // A hidden window hears of its new size only when shown.
    if (widget_->cornerRadius > 0) widget_->ApplyShape();
}

ViewRect Window::Frame() const {
    if (widget_ == nullptr) return {};
    const QRect g = widget_->geometry();
    return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
}

ViewSize Window::ContentSize() const {
    const ViewRect frame = Frame();
    return {frame.width, frame.height};
}

void Window::SetMinSize(ViewSize size) {
    if (widget_ != nullptr) {
        // Rounded up so that the limit is not below the request: 200.2 becomes 201.
        widget_->setMinimumSize(static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height)));
    }
}

std::optional<ViewRect> Window::ScreenVisibleFrame() const {
    if (widget_ == nullptr) return std::nullopt;
    QScreen* screen = widget_->screen() != nullptr ? widget_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    const QRect visible = screen->availableGeometry();
    return ViewRect{double(visible.x()), double(visible.y()), double(visible.width()), double(visible.height())};
}

// geometry leaves the decoration out and frameGeometry includes it: content top 130 and frame top
// 100 give 30.
double Window::TitleBarHeight() const {
    if (widget_ == nullptr) return 0;
    return std::max(0, widget_->geometry().top() - widget_->frameGeometry().top());
}

void Window::Center() {
    if (widget_ == nullptr) return;
    QScreen* screen = widget_->screen() != nullptr ? widget_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect visible = screen->availableGeometry();
    const QSize size = widget_->size();
    // In a visible frame of 1920 by 1040 at 0, 40, a window of 400 by 300 moves to 760, 410. The
    // size used is the content's, without decoration.
    widget_->move(visible.x() + (visible.width() - size.width()) / 2,
                  visible.y() + (visible.height() - size.height()) / 2);
}

void Window::MakeKeyAndOrderFront() {
    OrderFront();
    if (widget_ != nullptr) widget_->activateWindow();
}

void Window::OrderFront() {
    if (widget_ == nullptr) return;
    const Application* application = Application::Current();
    if (application != nullptr) {
        // Under the Prohibited policy the window stays as it is. Without a current Application no
        // policy is applied.
        if (application->GetActivationPolicy() == ActivationPolicy::Prohibited) return;
        if (application->GetActivationPolicy() == ActivationPolicy::Accessory && !widget_->isVisible()) {
            SetSkipsTaskbar(*widget_, true);
        }
    }
    // A minimised window comes back as it was.
    if (widget_->isMinimized()) widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
    // The window manager forgets a window's desktop when it is unmapped: each mapping asks again.
    if ((style_ & kWindowAllDesktops) != 0 && !widget_->isVisible()) ShowOnAllDesktops(*widget_);
    widget_->show();
    widget_->raise();
}

void Window::OrderOut() {
    if (widget_ != nullptr) widget_->hide();
}

void Window::Miniaturize() {
    if (widget_ != nullptr) widget_->showMinimized();
}

bool Window::IsMiniaturized() const { return widget_ != nullptr && widget_->isMinimized(); }

void Window::Zoom() {
    if (widget_ == nullptr) return;
    if (widget_->isMaximized()) {
        widget_->showNormal();
    } else {
        widget_->showMaximized();
    }
}

bool Window::IsZoomed() const { return widget_ != nullptr && widget_->isMaximized(); }

bool Window::IsVisible() const { return widget_ != nullptr && widget_->isVisible(); }

bool Window::IsKeyWindow() const { return widget_ != nullptr && widget_->isActiveWindow(); }

void Window::PerformClose() {
    if (delegate_ != nullptr && !delegate_->ShouldClose(*this)) return;
    Close();
}

// WillClose runs while the window is still up. It must not destroy the window, because OrderOut
// uses it right after.
void Window::Close() {
    if (delegate_ != nullptr) delegate_->WillClose(*this);
    OrderOut();
}

void Window::SetBackgroundColour(std::uint32_t packed) {
    if (widget_ == nullptr) return;
    widget_->background = ColourFromPacked(packed);
    widget_->ApplyPalette();
}

void Window::SetDarkAppearance(bool dark) {
    if (widget_ == nullptr) return;
    widget_->dark = dark;
    widget_->ApplyPalette();
}

void Window::SetCornerRadius(double radius) {
    if (widget_ == nullptr) return;
    widget_->cornerRadius = radius;
    widget_->ApplyShape();
}

void Window::BeginSheet(Window& sheet, std::function<void(int)> onEnd) {
    // One sheet per window and one parent per sheet. A refused call changes nothing, and its onEnd
    // is dropped without being called.
    if (widget_ == nullptr || sheet.widget_ == nullptr || sheet_ != nullptr || sheet.sheetParent_ != nullptr) return;
    sheet_ = &sheet;
    sheet.sheetParent_ = this;
    sheet.onSheetEnd_ = std::move(onEnd);
    const QSize size = sheet.widget_->size();
    // This makes the sheet a plain child inside the window; ApplyFlags then sees sheetParent_ and
    // turns it into a Dialog, a window of its own again.
    sheet.widget_->setParent(widget_);
    sheet.ApplyFlags();
    sheet.widget_->setWindowModality(Qt::WindowModal);
    // Centred on the window, hanging from the top of its content.
    const QRect parent = widget_->geometry();
    // With the parent at x 100 and 800 wide, a sheet 300 wide starts at 100 + 500 / 2 = 350.
    sheet.widget_->setGeometry(parent.x() + (parent.width() - size.width()) / 2, parent.y(), size.width(),
                               size.height());
    sheet.MakeKeyAndOrderFront();
}

void Window::EndSheet(Window& sheet, int code) {
    if (sheet_ != &sheet) return;
    // Links and callback are cleared before onEnd runs, so that it can begin another sheet on this
    // window. The callback is moved to a local and called last, with no member used after it.
    sheet_ = nullptr;
    sheet.sheetParent_ = nullptr;
    std::function<void(int)> onEnd = std::move(sheet.onSheetEnd_);
    sheet.onSheetEnd_ = nullptr;
    if (sheet.widget_ != nullptr) {
        sheet.widget_->hide();
        sheet.widget_->setWindowModality(Qt::NonModal);
        sheet.widget_->setParent(nullptr);
        // Needs sheetParent_ already null, so that the flags go from Dialog back to those of the
        // sheet's own style.
        sheet.ApplyFlags();
    }
    if (widget_ != nullptr) widget_->activateWindow();
    if (onEnd) onEnd(code);
}

std::uint64_t Window::NativeId() const {
    if (widget_ == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb")) return 0;
    return static_cast<std::uint64_t>(widget_->winId());
}

}  // namespace vorlyn::platform::ui
