#include "platform/ui/screens.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <memory>
#include <utility>
#include <vector>

namespace vorlyn::platform::ui {

namespace {

struct Watch {
    std::function<void()> changed;
    std::vector<QMetaObject::Connection> connections;

    void Disconnect() {
        for (const auto& connection : connections) QObject::disconnect(connection);
        connections.clear();
    }
};

Watch& TheWatch() {
    static auto& watch = *new Watch;
    return watch;
}

void Notify() {
    if (TheWatch().changed) TheWatch().changed();
}

void ConnectScreens();

void Reconnect() {
    ConnectScreens();
    Notify();
}

void ConnectScreens() {
    Watch& watch = TheWatch();
    watch.Disconnect();
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr || !watch.changed) return;
    watch.connections.push_back(
        QObject::connect(app, &QGuiApplication::screenAdded, app, [](QScreen*) { Reconnect(); }));
    watch.connections.push_back(
        QObject::connect(app, &QGuiApplication::screenRemoved, app, [](QScreen*) { Reconnect(); }));
    watch.connections.push_back(
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, [](QScreen*) { Notify(); }));
    for (QScreen* screen : QGuiApplication::screens()) {
        watch.connections.push_back(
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

void WatchScreenChanges(std::function<void()> changed) {
    TheWatch().changed = std::move(changed);
    ConnectScreens();
}

}  // namespace vorlyn::platform::ui
