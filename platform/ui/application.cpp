/*
 * Wraps the process's one QApplication, its key filter, its main-queue pump and its modal loops in
 * an object that the first Start creates and nothing deletes. The constructor makes QApplication
 * first, since the palette reading, the filter and the pump come after it. From then on key
 * presses and palette changes pass through the filter before their receivers see them. RunModal
 * and StopModal meet in a stack of running loops. Apart from the atomic global pointer, state is
 * kept without locks, so the methods belong on the main thread.
 */
#include "platform/ui/application.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPalette>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/ui/draw/image.h"
#include "platform/ui/key_equivalent_target.h"
#include "platform/ui/key_mapping.h"
#include "platform/ui/main_queue_pump.h"
#include "platform/ui/modal_loop.h"
#include "platform/ui/taskbar_state.h"
#include "platform/ui/window.h"

namespace vorlyn::platform::ui {

namespace {

// Stored once, after the constructor has returned, so a non-null value means a fully built
// Application. Atomic because Current and IsMainThread may be asked from other threads.
std::atomic<Application*> g_application{nullptr};

// Judges by the lightness of the window background, 0 to 255: a grey of 48 gives Dark, 240 gives
// Light, and 128 itself counts as Light.
Appearance AppearanceOfPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

// Offers each key press to the key equivalents of its window before the focused widget sees it, and notices
// the desktop's palette changes.
class ApplicationFilter final : public QObject {
public:
    explicit ApplicationFilter(std::function<void()> paletteChanged) : paletteChanged_(std::move(paletteChanged)) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        // Copies of the event sent to other objects are ignored, and returning false lets Qt carry
        // on with its own handling.
        if (event->type() == QEvent::ApplicationPaletteChange && receiver == qApp) {
            paletteChanged_();
            return false;
        }
        // An application-wide filter also sees events for objects that are not widgets, such as
        // native window objects; this test makes the cast to QWidget below valid.
        if (event->type() != QEvent::KeyPress || !receiver->isWidgetType()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (IsModifierKey(key->key())) return false;
        auto* widget = static_cast<QWidget*>(receiver);
        // A key press unhandled by the focused widget travels up to its parents; offer it only once.
        QWidget* first = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : widget->window();
        // With the focus in a field inside a panel, the press comes first to the field and is
        // offered; if the field ignores it, it comes again with the panel as receiver and is
        // passed over here.
        if (widget != first) return false;
        // True swallows the press, so the focused widget never receives it.
        return DispatchKeyEquivalent(widget->window(), KeyEventFromQt(*key));
    }

private:
    std::function<void()> paletteChanged_;
};

}  // namespace

struct Application::State {
    // The first argument points into programName's own buffer, so programName must stay declared
    // before arguments, and a State must not be moved or have its name changed.
    explicit State(std::string_view name) : programName(name), arguments{programName.data(), nullptr} {}

    std::string programName;
    // QApplication keeps a reference to this count, so it has to be a member and not a local of
    // the constructor.
    int argumentCount = 1;
    char* arguments[2];
    QApplication* qt = nullptr;
    MainQueuePump* pump = nullptr;
    ApplicationFilter* filter = nullptr;
    ActivationPolicy policy = ActivationPolicy::Regular;
    Appearance appearance = Appearance::Light;
    std::function<void(Appearance)> appearanceHandler;
    // Innermost loop last. The entries point to locals of RunModal calls that are still on the
    // stack.
    std::vector<ModalLoop*> modalLoops;
};

Application::Application(std::string_view name) : state_(std::make_unique<State>(name)) {
    // Argument storage outlives the Qt application, as Qt requires.
    state_->qt = new QApplication(state_->argumentCount, state_->arguments);
    QApplication::setApplicationName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // Without this, closing the last window would end Run; ending it is left to Terminate.
    QApplication::setQuitOnLastWindowClosed(false);
    state_->appearance = AppearanceOfPalette(QApplication::palette());
    // The raw state pointer stays valid because the Application is never destroyed. Comparing with
    // the stored appearance keeps the handler quiet for palette changes within one appearance,
    // such as lightness 240 to 250.
    state_->filter = new ApplicationFilter([state = state_.get()] {
        const Appearance now = AppearanceOfPalette(QApplication::palette());
        if (now == state->appearance) return;
        state->appearance = now;
        if (state->appearanceHandler) state->appearanceHandler(now);
    });
    state_->qt->installEventFilter(state_->filter);
    state_->pump = new MainQueuePump(MainQueue::Instance());
}

Application& Application::Start(std::string_view name) {
    // A local static is initialised once even if threads race here; the name given in later calls
    // is ignored.
    static Application* const application = [name] {
        auto* created = new Application(name);
        g_application.store(created);
        return created;
    }();
    return *application;
}

Application* Application::Current() { return g_application.load(); }

bool Application::IsMainThread() {
    return g_application.load() != nullptr && QThread::currentThread() == qApp->thread();
}

int Application::Run() { return QApplication::exec(); }

void Application::Terminate(int exitCode) { QApplication::exit(exitCode); }

void Application::SetIcon(std::span<const Image* const> sizes) {
    QIcon icon;
    for (const Image* image : sizes) {
        if (image != nullptr) icon.addPixmap(QPixmap::fromImage(image->Pixels()));
    }
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

void Application::SetActivationPolicy(ActivationPolicy policy) {
    state_->policy = policy;
    // Reaches only the windows that exist now. One without a native window yet is left out of the
    // taskbar change, and Accessory and Prohibited both take windows off the taskbar.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (policy == ActivationPolicy::Prohibited) window->hide();
        if (window->isWindow() && window->testAttribute(Qt::WA_WState_Created)) {
            SetSkipsTaskbar(*window, policy != ActivationPolicy::Regular);
        }
    }
}

ActivationPolicy Application::GetActivationPolicy() const { return state_->policy; }

void Application::Activate() {
    QWidget* target = QApplication::activeWindow();
    if (target == nullptr) {
        // No window of the process is active, so the first visible one in Qt's list is taken; that
        // order says nothing about which is on top.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                target = window;
                break;
            }
        }
    }
    if (target == nullptr) return;
    target->raise();
    target->activateWindow();
}

bool Application::IsActive() const { return QApplication::activeWindow() != nullptr; }

void Application::RequestAttention() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) QApplication::alert(window, 0);
    }
}

Appearance Application::CurrentAppearance() const { return state_->appearance; }

void Application::SetAppearanceHandler(std::function<void(Appearance)> handler) {
    state_->appearanceHandler = std::move(handler);
}

int Application::RunModal(Window& window) {
    QWidget* native = window.native();
    // A window whose native widget is gone gives 0 without running a loop, which the caller cannot
    // tell from StopModal(0).
    if (native == nullptr) return 0;
    // Has to precede showing, as Qt does not apply a modality change to a window already on
    // screen.
    native->setWindowModality(Qt::ApplicationModal);
    window.MakeKeyAndOrderFront();
    ModalLoop loop;
    // If B is run modally from within A's loop, the stack holds A then B; StopModal ends B, and
    // the pop below leaves A as the innermost again. Push and pop must enclose Run exactly, since
    // the entry points to a local.
    state_->modalLoops.push_back(&loop);
    const int code = loop.Run();
    state_->modalLoops.pop_back();
    // Modality takes effect when a window is shown: a hidden window shows normally next time.
    if (window.native() != nullptr && !window.native()->isVisible()) window.native()->setWindowModality(Qt::NonModal);
    return code;
}

void Application::StopModal(int code) {
    // Only signals the loop. RunModal removes the entry once the loop has returned, so
    // IsRunningModal stays true until then.
    if (!state_->modalLoops.empty()) state_->modalLoops.back()->Stop(code);
}

bool Application::IsRunningModal() const { return !state_->modalLoops.empty(); }

}  // namespace vorlyn::platform::ui
