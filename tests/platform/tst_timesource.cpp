// The one clock on virtual time: timers, frame ticks, tweens and calls bound to a context.
#include "AppFixture.h"
#include "platform/TimeSource.h"
#include <QTest>

class TestTimeSource : public QObject {
    Q_OBJECT
    TimeSource *ts = TimeSource::instance();

    // Fire times relative to the start of the test.
    QList<qint64> fired;
    qint64 t0 = 0;
    void mark() { fired << ts->now() - t0; }

private slots:
    void init()
    {
        QVERIFY(ts->isVirtual());
        fired.clear();
        t0 = ts->now();
    }

    void timersFireAtTheirDeadlines_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("singleShot");
        QTest::addColumn<QList<int>>("steps");    // how the test moves time on
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("one-shot 5000") << 5000 << true << QList<int>{4999, 1, 5000} << QList<qint64>{5000};
        QTest::newRow("repeating 1000") << 1000 << false << QList<int>{3500} << QList<qint64>{1000, 2000, 3000};
        // Uneven steps do not shift a repeating timer's cadence.
        QTest::newRow("repeating, uneven steps") << 1000 << false << QList<int>{700, 700, 700, 700, 700}
                                                 << QList<qint64>{1000, 2000, 3000};
        QTest::newRow("zero interval") << 0 << true << QList<int>{0} << QList<qint64>{0};
    }
    void timersFireAtTheirDeadlines()
    {
        QFETCH(int, interval);
        QFETCH(bool, singleShot);
        QFETCH(QList<int>, steps);
        QFETCH(QList<qint64>, expected);
        AppTimer t(interval, singleShot);
        connect(&t, &AppTimer::timeout, this, [this] { mark(); });
        t.start();
        for (int s : steps)
            ts->advance(s);
        QCOMPARE(fired, expected);
        QCOMPARE(t.isActive(), !singleShot);
    }

    void timersRunInDeadlineOrder()
    {
        QStringList order;
        AppTimer a(300, true), b(100, true), c(200, true), d(200, true);
        for (auto [t, n] : {std::pair{&a, "a"}, {&b, "b"}, {&c, "c"}, {&d, "d"}})
            connect(t, &AppTimer::timeout, this, [&order, n = QString::fromLatin1(n)] { order << n; });
        for (AppTimer *t : {&a, &b, &c, &d})
            t->start();
        ts->advance(1000);
        QCOMPARE(order, (QStringList{"b", "c", "d", "a"}));  // equal deadlines: in start order
    }

    void stopRestartAndRemainingTime()
    {
        AppTimer t(2000, true);
        connect(&t, &AppTimer::timeout, this, [this] { mark(); });
        QCOMPARE(t.remainingTime(), -1);
        t.start();
        ts->advance(1500);
        QCOMPARE(t.remainingTime(), 500);
        t.start();  // starting again counts from now
        ts->advance(1500);
        QVERIFY(fired.isEmpty());
        t.stop();
        ts->advance(5000);
        QVERIFY(fired.isEmpty());
        t.start(100);
        ts->advance(100);
        QCOMPARE(fired, QList<qint64>{8100});
        // A timer deleted while pending never fires.
        auto *gone = new AppTimer(50, true);
        connect(gone, &AppTimer::timeout, this, [this] { mark(); });
        gone->start();
        delete gone;
        ts->advance(100);
        QCOMPARE(fired.size(), 1);
    }

    void aRepeatingTimerStoppedInsideItsSlot()
    {
        AppTimer t(1000, false);
        connect(&t, &AppTimer::timeout, this, [&] {
            mark();
            if (fired.size() == 2)
                t.stop();
        });
        t.start();
        ts->advance(10000);
        QCOMPARE(fired, (QList<qint64>{1000, 2000}));
    }

    void framesAreThirtyPerSecond()
    {
        int ticks = 0;
        QObject ctx;
        ts->onFrame(&ctx, [&] { ++ticks; });
        ts->advance(1000);
        QCOMPARE(ticks, 30);
        const qint64 before = ts->now();
        ts->advanceFrames(5);
        QCOMPARE(ticks, 35);
        QVERIFY(std::abs(double(ts->now() - before) - 5 * ts->frameIntervalMs()) < 1.0);
    }

    void aLateListenerGetsNoBurst()
    {
        // Subscribed from a timer at 500 ms: ticks start one interval later.
        int ticks = 0;
        QObject ctx;
        TimeSource::callLater(500, &ctx, [&] { ts->onFrame(&ctx, [&] { ++ticks; }); });
        ts->advance(1000);
        QCOMPARE(ticks, 15);
    }

    void theTickerRunsOnlyWhileSomeoneListens()
    {
        QVERIFY(!ts->isTicking());
        auto *ctx = new QObject;
        ts->onFrame(ctx, [] {});
        QVERIFY(ts->isTicking());
        delete ctx;
        QCoreApplication::processEvents();
        QVERIFY(!ts->isTicking());
        // The same on the real clock: the frame timer is started and stopped.
        ts->setVirtual(false);
        ctx = new QObject;
        ts->onFrame(ctx, [] {});
        QVERIFY(ts->isTicking());
        delete ctx;
        QCoreApplication::processEvents();
        QVERIFY(!ts->isTicking());
        ts->setVirtual(true);
    }

    void tweens_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("seconds");
        QTest::newRow("fade in 0.4 s") << 0.0 << 1.0 << 0.4;
        QTest::newRow("fade out 0.8 s") << 1.0 << 0.0 << 0.8;
        QTest::newRow("0.2 s") << 0.25 << 0.75 << 0.2;
    }
    void tweens()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(double, seconds);
        QObject target;
        target.setProperty("opacity", 0.5);
        Tween tw(&target, "opacity", from, to, seconds);
        int finished = 0;
        connect(&tw, &Tween::finished, this, [&] { ++finished; });
        tw.start();
        QCOMPARE(target.property("opacity").toDouble(), from);
        ts->advance(qint64(seconds * 500));  // half way, on a frame
        QVERIFY(std::abs(target.property("opacity").toDouble() - (from + to) / 2) < 0.1);
        QVERIFY(tw.isRunning());
        QCOMPARE(finished, 0);
        ts->advance(qint64(seconds * 500) + 40);
        QCOMPARE(target.property("opacity").toDouble(), to);
        QCOMPARE(finished, 1);
        QVERIFY(!tw.isRunning());
        ts->advance(1000);
        QCOMPARE(finished, 1);
    }

    void aTweenWhoseTargetGoesStops()
    {
        auto *target = new QObject;
        Tween tw(target, "opacity", 0, 1, 0.4);
        bool finished = false;
        connect(&tw, &Tween::finished, this, [&] { finished = true; });
        tw.start();
        ts->advance(100);
        delete target;
        ts->advance(1000);
        QVERIFY(!tw.isRunning());
        QVERIFY(!finished);
    }

    void callLaterIsBoundToItsContext()
    {
        int a = 0, b = 0, c = 0;
        auto *ctx = new QObject;
        QObject keep;
        TimeSource::callLater(5000, ctx, [&] { ++a; });
        TimeSource::callLater(5000, &keep, [&] { ++b; });
        TimeSource::callLater(200, nullptr, [&] { ++c; });
        ts->advance(4000);
        delete ctx;  // gone before its time: never called
        ts->advance(2000);
        QCOMPARE(a, 0);
        QCOMPARE(b, 1);
        QCOMPARE(c, 1);
        ts->advance(10000);
        QCOMPARE(b + c, 2);  // once each
    }
};

SOLVANE_TEST_MAIN(TestTimeSource)
#include "tst_timesource.moc"
