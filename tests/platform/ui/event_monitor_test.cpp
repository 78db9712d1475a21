// The application event monitor: what it reports, once per event even where the event travels on to the parents,
// and nothing once stopped; the events still reach their views.
#include "platform/ui/event_monitor.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/offscreen_ui.h"
#include "tests/platform/ui/test_views.h"

namespace vorlyn::platform::ui {
namespace {

TEST(EventMonitorTest, ReportsEachInputEventOnceWithItsWindowAndPlace) {
    test::StartOffscreenUi();
    Window window({0, 0, 300, 200}, kWindowTitled);
    View content;
    window.SetContentView(content);
    content.SetFrame({0, 0, 300, 200});
    // A plain view leaves wheel events to its parent, which sees the same event again.
    View inner;
    inner.SetFrame({100, 50, 100, 100});
    content.AddSubview(inner);
    test::ProbeView probe;
    probe.SetFrame({0, 0, 50, 50});
    content.AddSubview(probe);
    window.OrderFront();

    std::vector<MonitoredEvent> seen;
    EventMonitor monitor([&seen](const MonitoredEvent& event) { seen.push_back(event); });
    monitor.Start();

    QTest::mouseClick(probe.native(), Qt::LeftButton, {}, QPoint(20, 30));
    QTest::mouseClick(probe.native(), Qt::RightButton, {}, QPoint(20, 30));
    QTest::mouseClick(probe.native(), Qt::MiddleButton, {}, QPoint(20, 30));
    QWheelEvent wheel(QPointF(10, 10), inner.native()->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(inner.native(), &wheel);

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, MonitoredEventKind::LeftMouseDown);
    EXPECT_EQ(seen[1].kind, MonitoredEventKind::RightMouseDown);
    EXPECT_EQ(seen[2].kind, MonitoredEventKind::OtherMouseDown);
    EXPECT_EQ(seen[3].kind, MonitoredEventKind::ScrollWheel);
    for (const MonitoredEvent& event : seen) EXPECT_EQ(event.window, window.native());
    EXPECT_EQ(probe.ConvertFromScreen(seen[0].screenLocation), (ViewPoint{20, 30}));
    EXPECT_EQ(content.ConvertFromScreen(seen[3].screenLocation), (ViewPoint{110, 60}));
    EXPECT_EQ(probe.downs.size(), 1u);
    EXPECT_EQ(probe.rightDowns.size(), 1u);

    window.Close();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[4].kind, MonitoredEventKind::WindowInactive);

    monitor.Stop();
    window.OrderFront();
    QTest::mouseClick(probe.native(), Qt::LeftButton, {}, QPoint(20, 30));
    EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
}  // namespace vorlyn::platform::ui
