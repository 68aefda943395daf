// The production seams that need only Qt: timers that fire once unless cancelled, and a sleep
// guard that stays quiet where there is no system bus (the test main points it nowhere).
#include "ombrix/ui/qtdeps.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <vector>

#include "support/qt_app.h"

namespace ombrix::ui {
namespace {

TEST(QtScheduler, FiresEachTimerOnceUnlessCancelled) {
    test::qt_app();
    QtScheduler scheduler;
    std::vector<int> fired;
    const auto a = scheduler.single_shot(0, [&] { fired.push_back(1); });
    const auto b = scheduler.single_shot(0, [&] { fired.push_back(2); });
    scheduler.single_shot(1, [&] { fired.push_back(3); });
    EXPECT_NE(a, b);
    scheduler.cancel(b);
    QElapsedTimer waited;
    waited.start();
    while (fired.size() < 2 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
    scheduler.cancel(a);  // already fired: nothing happens
}

TEST(QtScheduler, PendingTimersDieWithTheScheduler) {
    test::qt_app();
    bool fired = false;
    {
        QtScheduler scheduler;
        scheduler.single_shot(0, [&] { fired = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(fired);
}

TEST(QtScheduler, MonotonicClockNeverRunsBack) {
    QtScheduler scheduler;
    const double a = scheduler.monotonic();
    EXPECT_LE(a, scheduler.monotonic());
    EXPECT_GT(scheduler.wall(), 1.6e9);
}

TEST(LogindSleepGuard, WithoutASystemBusItHoldsNothingAndRaisesNothing) {
    test::qt_app();
    LogindSleepGuard guard("Ombrix");
    guard.acquire();
    guard.acquire();
    EXPECT_FALSE(guard.held());
    guard.release();
    guard.release();
    EXPECT_FALSE(guard.held());
}

}  // namespace
}  // namespace ombrix::ui
