/*
 * Reports the main screen's free area and tells listeners when screens change. The watches share
 * one table of listeners and one set of Qt connections: the first watch makes the connections and
 * the last one to go drops them. An added or removed screen rebuilds the connections before the
 * listeners run, while a new primary screen or a changed area just runs them.
 */
#include "platform/ui/screens.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <map>
#include <utility>
#include <vector>

namespace vorlyn::platform::ui {

namespace {

struct Watches {
    std::map<int, std::function<void()>> listeners;
    // Ids count up and are not used again, so an id saved by Notify cannot come to mean a newer
    // listener.
    int nextId = 1;
    std::vector<QMetaObject::Connection> connections;

    void Disconnect() {
        for (const auto& connection : connections) QObject::disconnect(connection);
        connections.clear();
    }
};

Watches& TheWatches() {
    // Never deleted, so a watch that ends during static destruction still finds the table.
    static auto& watches = *new Watches;
    return watches;
}

void Notify() {
    // A listener may end its own watch or start another: run the ones present now, each only while it still is.
    std::vector<int> ids;
    for (const auto& entry : TheWatches().listeners) ids.push_back(entry.first);
    for (const int id : ids) {
        const auto found = TheWatches().listeners.find(id);
        if (found == TheWatches().listeners.end()) continue;
        // A copy, because the listener may erase its own entry and with it the function that is
        // running.
        const std::function<void()> listener = found->second;
        listener();
    }
}

void ConnectScreens();

void Reconnect() {
    // Comes first, so that a new screen's area is already watched when the listeners run.
    ConnectScreens();
    Notify();
}

void ConnectScreens() {
    Watches& watches = TheWatches();
    watches.Disconnect();
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Connecting needs the application object, so the first watch has to be made after it.
    if (app == nullptr || watches.listeners.empty()) return;
    watches.connections.push_back(
        QObject::connect(app, &QGuiApplication::screenAdded, app, [](QScreen*) { Reconnect(); }));
    watches.connections.push_back(
        QObject::connect(app, &QGuiApplication::screenRemoved, app, [](QScreen*) { Reconnect(); }));
    watches.connections.push_back(
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, [](QScreen*) { Notify(); }));
    for (QScreen* screen : QGuiApplication::screens()) {
        watches.connections.push_back(
            QObject::connect(screen, &QScreen::availableGeometryChanged, app, [](const QRect&) { Notify(); }));
    }
}

}  // namespace

std::optional<ViewRect> MainScreenVisibleFrame() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    const QRect visible = screen->availableGeometry();
    return ViewRect{double(visible.x()), double(visible.y()), double(visible.width()), double(visible.height())};
}

ScreenChangeWatch::ScreenChangeWatch(std::function<void()> changed) : id_(TheWatches().nextId++) {
    const bool first = TheWatches().listeners.empty();
    TheWatches().listeners.emplace(id_, std::move(changed));
    if (first) ConnectScreens();
}

ScreenChangeWatch::~ScreenChangeWatch() {
    TheWatches().listeners.erase(id_);
    if (TheWatches().listeners.empty()) TheWatches().Disconnect();
}

void WatchScreenChanges(std::function<void()> changed) {
    // Kept to process exit, like the watches it stands for.
    static ScreenChangeWatch* replaceable = nullptr;
    // The old watch ends before the new one starts, so if it was the last one, the connections are
    // dropped and made again.
    delete replaceable;
    replaceable = changed ? new ScreenChangeWatch(std::move(changed)) : nullptr;
}

}  // namespace vorlyn::platform::ui
