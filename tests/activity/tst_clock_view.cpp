// The case menu's clock: hand angles for a time, the one-second ticker, its end.
#include "ActivityScript.h"
#include "activity/ActivityLoader.h"
#include "activity/ClockView.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QTest>

class TestClockView : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { ClockView::now = [] { return QTime::currentTime(); }; }

    void handAngles_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<qreal>("second");
        QTest::addColumn<qreal>("minute");
        QTest::addColumn<qreal>("hour");
        QTest::newRow("14:30:15") << QTime(14, 30, 15) << qreal(90) << qreal(180) << qreal(435);
        QTest::newRow("midnight") << QTime(0, 0, 0) << qreal(0) << qreal(0) << qreal(0);
        QTest::newRow("23:59:59") << QTime(23, 59, 59) << qreal(354) << qreal(354) << qreal(719.5);
        QTest::newRow("06:15:30") << QTime(6, 15, 30) << qreal(180) << qreal(90) << qreal(187.5);
    }
    void handAngles()
    {
        QFETCH(QTime, time);
        QFETCH(qreal, second);
        QFETCH(qreal, minute);
        QFETCH(qreal, hour);
        AppFixture f;
        QQuickItem *menu = SymbolFactory::create(QStringLiteral("mainMenuMc"), f.app()->clipHolder());
        ClockView clock(menu);
        clock.showTime(time);
        QCOMPARE(f.find(menu, "mc_second_hand")->rotation(), second);
        QCOMPARE(f.find(menu, "mc_minute_hand")->rotation(), minute);
        QCOMPARE(f.find(menu, "mc_hour_hand")->rotation(), hour);
    }

    void ticksEverySecondUntilStopped()
    {
        AppFixture f;
        QTime now(9, 0, 0);
        ClockView::now = [&] { return now; };
        QQuickItem *menu = SymbolFactory::create(QStringLiteral("mainMenuMc"), f.app()->clipHolder());
        ClockView clock(menu);
        clock.runClock();
        QQuickItem *second = f.find(menu, "mc_second_hand");
        QCOMPARE(second->rotation(), 0.0);
        now = now.addSecs(1);
        f.advance(999);
        QCOMPARE(second->rotation(), 0.0);
        f.advance(1);
        QCOMPARE(second->rotation(), 6.0);
        clock.stopClock();
        now = now.addSecs(5);
        f.advance(3000);
        QCOMPARE(second->rotation(), 6.0);
        QVERIFY(!clock.isRunning());
    }

    void menuClockRunsWithItsMenuAndEndsOnUnload()
    {
        ActivityRun run;
        run.open(Script::L1);
        QPointer<ClockView> first = run.loader()->clock();
        QVERIFY(first && first->isRunning());
        // A case start takes the menu and its clock away; the return makes new ones.
        run.chooseCase(1);
        QVERIFY(!first || !first->isRunning());
        QVERIFY(run.f().tap("homeMc"));
        QPointer<ClockView> second = run.loader()->clock();
        QVERIFY(second);
        QVERIFY(second != first);
        QVERIFY(second->isRunning());
        run.f().app()->changeScreen(QStringLiteral("DASHBOARD"));
        QVERIFY(!second || !second->isRunning());
    }
};

SOLVANE_TEST_MAIN(TestClockView)
#include "tst_clock_view.moc"
