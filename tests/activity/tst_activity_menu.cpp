// The case menu and activity progress: the enable and caption rules over P and the
// lengths at each boundary, the resume and start-point tables, the Confidence
// questions, the walk-outs, the device store and unloading.
#include "ActivityScript.h"
#include "activity/ActivityLoader.h"
#include "activity/ClockView.h"
#include "activity/QuestionSlideContainer.h"
#include "activity/videoPlayer.h"
#include "platform/Clip.h"
#include "platform/DeviceStore.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QTest>

using namespace Script;

namespace {
using Buttons = QList<bool>;
using Captions = QStringList;

Clip *button(ActivityRun &run, int n) { return run.f().clip(QStringLiteral("btn%1").arg(n)); }
Buttons enabled(ActivityRun &run)
{
    Buttons out;
    for (int n = 1; n <= 3; ++n)
        out << (button(run, n) && button(run, n)->buttonMode() && button(run, n)->currentLabel() == "_up");
    return out;
}
Captions captions(ActivityRun &run)
{
    Captions out;
    for (int n = 1; n <= 3; ++n)
        out << Ui::text(run.f().find(button(run, n), "txt"));
    return out;
}
const QString S = QStringLiteral("Start Case"), R = QStringLiteral("Review Case");

// Plays case `played` (chosen from an all-open menu), then returns to the menu with P.
void returnToMenu(ActivityRun &run, int played, double P)
{
    run.open(L1 + L2);
    run.chooseCase(played);
    run.startStream(400);
    run.loader()->progressTime = P;
    QVERIFY(run.f().tap("homeMc"));
}
}

class TestActivityMenu : public QObject {
    Q_OBJECT

private slots:
    void opensWithEveryCaseDisabledAndAsksForDetails()
    {
        ActivityRun run;
        run.net()->queue("GetActivityDetails", {200, "{}", false, true});  // held
        run.f().app()->changeScreen(QStringLiteral("ACTIVITY"));
        QVERIFY(run.f().app()->loadingVisible());
        const RecordedRequest *r = run.net()->last("GetActivityDetails");
        QVERIFY(r);
        QCOMPARE(r->path, QStringLiteral("api/Activities/GetActivityDetails?UserId=4711"));
        QCOMPARE(r->json(), (QJsonObject{{"UserId", UserId}}));
        QCOMPARE(enabled(run), (Buttons{false, false, false}));
        QCOMPARE(captions(run), (Captions{S, S, S}));
        Clip *menu = run.f().clip("mainMenuMc") ? run.f().clip("mainMenuMc")
                                                : qobject_cast<Clip *>(run.f().instances("mainMenuMc").first());
        QCOMPARE(menu->currentFrame(), 2);
        QVERIFY(menu->isPlaying());
        // Disabled: frame "_disabled", no pointer, purple caption; children never take the pointer.
        QCOMPARE(button(run, 1)->currentFrame(), 4);
        QVERIFY(!button(run, 1)->mouseChildren());
        QCOMPARE(run.f().find(button(run, 1), "txt")->property("color").value<QColor>(), QColor(0x832580));
    }

    void firstLoadRules_data()
    {
        QTest::addColumn<double>("P");
        QTest::addColumn<Buttons>("on");
        QTest::addColumn<Captions>("caption");
        QTest::newRow("P = L1") << L1 << Buttons{true, true, false} << Captions{R, S, S};
        QTest::newRow("P = L1 + 0.5 (whole part L1)") << L1 + 0.5 << Buttons{true, true, false} << Captions{R, S, S};
        QTest::newRow("P = L1 + L2") << L1 + L2 << Buttons{true, true, true} << Captions{R, R, S};
        QTest::newRow("P = L1 + L2 + 0.7") << L1 + L2 + 0.7 << Buttons{true, true, true} << Captions{R, R, S};
        QTest::newRow("P = total: all review on the first load") << L1 + L2 + L3 << Buttons{true, true, true}
                                                                  << Captions{R, R, R};
        QTest::newRow("P past the total") << 1000.0 << Buttons{true, true, true} << Captions{R, R, R};
        QTest::newRow("P = 0.5 (whole part 0): nothing resumes") << 0.5 << Buttons{true, false, false}
                                                                 << Captions{S, S, S};
    }
    void firstLoadRules()
    {
        QFETCH(double, P);
        QFETCH(Buttons, on);
        QFETCH(Captions, caption);
        ActivityRun run;
        run.open(P);
        QVERIFY2(!run.player(), "nothing is resumed");
        QVERIFY(!run.loader()->confidenceWaiting());
        QCOMPARE(enabled(run), on);
        QCOMPARE(captions(run), caption);
        QCOMPARE(run.loader()->progressTime, P);
        QVERIFY(!run.f().app()->loadingVisible());
        // Enabled looks: frame "_up" with a white caption.
        QCOMPARE(button(run, 1)->currentFrame(), 1);
        QCOMPARE(run.f().find(button(run, 1), "txt")->property("color").value<QColor>(), QColor(Qt::white));
    }

    void detailsWithoutLengths()
    {
        ActivityRun run;
        run.openWith({{"Progress", 100}});
        QVERIFY(!run.player());
        QCOMPARE(enabled(run), (Buttons{true, false, false}));
        QCOMPARE(captions(run), (Captions{S, S, S}));
        QVERIFY(std::isnan(run.loader()->video1TotalTime));
    }

    void resumeTable_data()
    {
        QTest::addColumn<double>("P");
        QTest::addColumn<int>("resumed");  // 0: the menu stays
        QTest::addColumn<double>("jump");
        QTest::newRow("p = 1") << 1.0 << 1 << 0.99;
        QTest::newRow("inside case 1") << 100.0 << 1 << 99.99;
        QTest::newRow("just short of L1") << 449.9 << 1 << 449.89;
        QTest::newRow("exactly L1") << L1 << 0 << 0.0;
        QTest::newRow("inside case 2 (L1 + 30)") << L1 + 30 << 2 << 29.99;
        QTest::newRow("whole part just short of L1 + L2") << 769.5 << 2 << 319.49;
        QTest::newRow("exactly L1 + L2") << L1 + L2 << 0 << 0.0;
        QTest::newRow("inside case 3") << 800.0 << 3 << 29.99;
        QTest::newRow("whole part just short of the total") << 949.5 << 3 << 179.49;
        QTest::newRow("exactly the total") << L1 + L2 + L3 << 0 << 0.0;
        QTest::newRow("past the total") << 960.0 << 0 << 0.0;
    }
    void resumeTable()
    {
        QFETCH(double, P);
        QFETCH(int, resumed);
        QFETCH(double, jump);
        ActivityRun run;
        run.open(P);
        if (!resumed) {
            QVERIFY(!run.player());
            QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
            return;
        }
        QVERIFY(run.player());
        QVERIFY(run.f().instances("mainMenuMc").isEmpty());
        QCOMPARE(run.loader()->videoNumber, resumed);
        QCOMPARE(run.loader()->currentRunningVideoNumber, resumed);
        QVERIFY(qAbs(run.player()->timeToJump - jump) < 1e-9);
        QVERIFY(run.stream()->source().contains(QStringLiteral("Case0%1").arg(resumed)));
        QVERIFY(run.f().shows(QStringLiteral("progressBarCase%1").arg(resumed)));
    }

    void menuBuildRules_data()
    {
        QTest::addColumn<int>("played");
        QTest::addColumn<double>("P");
        QTest::addColumn<Buttons>("on");
        QTest::addColumn<Captions>("caption");
        QTest::newRow("case 1 played, P inside it") << 1 << 100.0 << Buttons{true, false, false} << Captions{S, S, S};
        QTest::newRow("case 1 played, P = L1") << 1 << L1 << Buttons{true, true, false} << Captions{R, S, S};
        QTest::newRow("case 2 played, P = L1 + L2") << 2 << L1 + L2 << Buttons{true, true, true} << Captions{R, R, S};
        QTest::newRow("case 3 played, P exactly the total: btn3 stays Start Case")
            << 3 << L1 + L2 + L3 << Buttons{true, true, true} << Captions{R, R, S};
        QTest::newRow("case 3 played, P past the total") << 3 << L1 + L2 + L3 + 0.2 << Buttons{true, true, true}
                                                         << Captions{R, R, R};
        QTest::newRow("case 3 played opens all, P inside case 1") << 3 << 100.0 << Buttons{true, true, true}
                                                                  << Captions{S, S, S};
        QTest::newRow("case 2 played, P inside case 1") << 2 << 100.0 << Buttons{true, true, false} << Captions{S, S, S};
    }
    void menuBuildRules()
    {
        QFETCH(int, played);
        QFETCH(double, P);
        QFETCH(Buttons, on);
        QFETCH(Captions, caption);
        ActivityRun run;
        returnToMenu(run, played, P);
        QVERIFY(!run.player());
        QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
        QCOMPARE(enabled(run), on);
        QCOMPARE(captions(run), caption);
        QVERIFY(!run.loader()->isAutoVideoPlay);
    }

    void startPointTable_data()
    {
        QTest::addColumn<int>("played");
        QTest::addColumn<double>("P");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<double>("jump");
        QTest::newRow("case 1 at P") << 1 << 100.0 << 1 << 100.0;
        QTest::newRow("case 1, P exactly L1 jumps to L1") << 1 << L1 << 1 << L1;
        QTest::newRow("case 1, P past L1 starts at 0") << 2 << L1 + 1 << 1 << 0.0;
        QTest::newRow("case 2 at P - L1") << 2 << 500.0 << 2 << 50.0;
        QTest::newRow("case 2, P exactly L1 + L2") << 2 << L1 + L2 << 2 << L2;
        QTest::newRow("case 2, P past its end starts at 0") << 2 << L1 + L2 + 1 << 2 << 0.0;
        QTest::newRow("case 3 at P - (L1 + L2)") << 3 << 949.0 << 3 << 179.0;
        QTest::newRow("case 3, P exactly the total starts at 0") << 3 << L1 + L2 + L3 << 3 << 0.0;
        QTest::newRow("case 2 before its start: negative") << 2 << 100.0 << 2 << 100.0 - L1;
    }
    void startPointTable()
    {
        QFETCH(int, played);
        QFETCH(double, P);
        QFETCH(int, chosen);
        QFETCH(double, jump);
        ActivityRun run;
        returnToMenu(run, played, P);
        run.chooseCase(chosen);
        QVERIFY(run.player());
        QCOMPARE(run.loader()->videoNumber, chosen);
        QCOMPARE(run.player()->timeToJump, jump);
    }

    void caseFromTheMenuStartsAtItsBeginningUntilTheFirstReturn()
    {
        ActivityRun run;
        run.open(L1 + L2);
        run.chooseCase(2);
        QCOMPARE(run.player()->timeToJump, 0.0);
        QVERIFY(run.loader()->isAutoVideoPlay);
    }

    void walkOutStartsTheCaseAtItsFrame_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("patient 1 at 215") << 1;
        QTest::newRow("patient 2 at 224") << 2;
        QTest::newRow("patient 3 at 234") << 3;
    }
    void walkOutStartsTheCaseAtItsFrame()
    {
        QFETCH(int, n);
        ActivityRun run;
        run.open(L1 + L2);
        const auto &c = ActivityLoader::caseInfo(n);
        QVERIFY(run.f().tap(QStringLiteral("btn%1").arg(n)));
        QCOMPARE(enabled(run), (Buttons{false, false, false}));
        QVERIFY(!run.f().shows(QString::fromLatin1(c.idle)));
        Clip *walk = run.f().clip(QString::fromLatin1(c.walkingOut));
        QVERIFY(walk->isPlaying());
        run.f().frames(c.startFrame - 2);
        QCOMPARE(walk->currentFrame(), c.startFrame - 1);
        QVERIFY(!run.player());
        if (n == 2)
            run.f().screenshot(QStringLiteral("activity-walkout"));
        run.f().frames(1);
        QVERIFY(run.player());
        QCOMPARE(run.loader()->whichButtonClicked, n);
        QCOMPARE(run.loader()->currentRunningVideoNumber, n);
        QCOMPARE(run.loader()->videoNumber, n);
        QVERIFY(run.f().instances("mainMenuMc").isEmpty());
        QCOMPARE(run.f().instances("topBar").size(), 1);
        QCOMPARE(run.f().instances("progressBar").size(), 1);
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(run.f().shows(QStringLiteral("progressBarCase%1").arg(i)), i == n);
        QCOMPARE(run.loader()->progressIndicationMc->objectName(), QStringLiteral("progressBarCase%1").arg(n));
        QCOMPARE(run.player()->source(), run.loader()->sourceFor(n));
    }

    void confidenceQuestionsFiveSecondsAfterDetails()
    {
        ActivityRun run;
        run.net()->onJson("GetQuestionsByTopic", confidence());
        run.open(0);
        QVERIFY(run.loader()->confidenceWaiting());
        QCOMPARE(enabled(run), (Buttons{false, false, false}));
        run.f().advance(4999);
        QCOMPARE(run.net()->count("GetQuestionsByTopic"), 0);
        run.f().advance(1);
        QCOMPARE(run.net()->count("GetQuestionsByTopic"), 1);
        QCOMPARE(run.lastBody("GetQuestionsByTopic"), (QJsonObject{{"UserId", UserId}, {"TopicName", "Confidence"}}));
        QVERIFY(run.loader()->confidenceAsked());
        QuestionSlideContainer *c = run.loader()->confidenceContainer();
        QVERIFY(c->_questionSlide);
        QCOMPARE(c->length(), 3);
        QCOMPARE(c->topic(), QStringLiteral("Confidence"));
        QCOMPARE(c->header(), QStringLiteral("Clinical decision point"));
        QCOMPARE(enabled(run), (Buttons{true, false, false}));
        QCOMPARE(captions(run), (Captions{S, S, S}));
        run.f().advance(800);
        run.f().screenshot(QStringLiteral("activity-confidence"));
        // Choosing case 1 takes the question away and the patient walks out.
        QPointer<Clip> slide = c->_questionSlide;
        QVERIFY(run.f().tap("btn1"));
        QVERIFY(!slide || !slide->parentItem());
        QVERIFY(run.f().clip("mc_patient_1_walking_out")->isPlaying());
        run.f().frames(215);
        QVERIFY(run.player());
    }

    void confidenceAskedAtEveryOpeningWhileNoProgress()
    {
        ActivityRun run;
        run.net()->onJson("GetQuestionsByTopic", confidence());
        run.open(0);
        run.f().advance(5000);
        run.f().app()->changeScreen(QStringLiteral("DASHBOARD"));
        run.open(0);
        run.f().advance(5000);
        QCOMPARE(run.net()->count("GetQuestionsByTopic"), 2);
    }

    void unloadEndsTheWaitAndTheClock()
    {
        ActivityRun run;
        run.open(0);
        QPointer<ClockView> clock = run.loader()->clock();
        QVERIFY(clock && clock->isRunning());
        run.f().advance(2000);
        run.f().app()->changeScreen(QStringLiteral("DASHBOARD"));
        QVERIFY(!clock || !clock->isRunning());
        run.f().advance(10000);
        QCOMPARE(run.net()->count("GetQuestionsByTopic"), 0);
        QCOMPARE(run.f().app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QCOMPARE(run.f().app()->clipHolder()->childItems().size(), 1);
    }

    void failedConfidenceRequestLeavesCase1Closed()
    {
        ActivityRun run;
        run.net()->on("GetQuestionsByTopic", 500, R"({"Message":"Error","ExceptionMessage":"down"})");
        run.open(0);
        run.f().advance(5000);
        QCOMPARE(enabled(run), (Buttons{false, false, false}));
        QVERIFY(!run.loader()->confidenceContainer()->_questionSlide);
        QVERIFY(run.f().closeDialog());
        QVERIFY(run.f().closeDialog());
        QVERIFY(run.f().tap("btnHome"));
        QCOMPARE(run.f().app()->currentScreenName(), QStringLiteral("DASHBOARD"));
    }

    void failedDetailsLeaveTheMenuClosed()
    {
        ActivityRun run;
        run.net()->on("GetActivityDetails", 404, R"({"Message":"Not found","ExceptionMessage":"no user"})");
        run.f().app()->changeScreen(QStringLiteral("ACTIVITY"));
        run.f().settle();
        run.f().advance(6000);
        QCOMPARE(enabled(run), (Buttons{false, false, false}));
        QCOMPARE(run.net()->count("GetQuestionsByTopic"), 0);
        QCOMPARE(run.f().dialogTitle(), QStringLiteral("Not found"));
        QVERIFY(run.f().closeDialog());
        QVERIFY(run.f().tap("btnHome"));
        QCOMPARE(run.f().app()->currentScreenName(), QStringLiteral("DASHBOARD"));
    }

    void deviceStoreKeys()
    {
        ActivityRun run;
        DeviceStore::set("secondVideoWatched", true);
        run.open(L1);
        for (const char *key : {"firstVideoWatched", "ThirdVideoWatched", "introVideoWatched"}) {
            QVERIFY2(DeviceStore::has(key), key);
            QCOMPARE(DeviceStore::get(key).toBool(), false);
        }
        QCOMPARE(DeviceStore::get("secondVideoWatched").toBool(), true);
        // Case 1 completes with the case-2 flag already set: this participant has not
        // reached case 3, so the flag opens nothing there.
        run.chooseCase(1);
        QVERIFY(!run.player()->seekPermission());
        run.startStream(450.4);
        run.stream()->setTime(450.1);
        run.stream()->send(StreamStatus::PlayStop);
        QCOMPARE(DeviceStore::get("firstVideoWatched").toBool(), true);
        QVERIFY(!button(run, 3)->buttonMode());
        QCOMPARE(button(run, 3)->currentFrame(), 4);
        QCOMPARE(captions(run).at(2), S);
        // The flag now gives seek permission in case 1.
        run.chooseCase(1);
        QVERIFY(run.player()->seekPermission());
        QCOMPARE(DeviceStore::get("introVideoWatched").toBool(), false);
    }

    void popUpsOpenOneAtATime()
    {
        ActivityRun run;
        run.open(L1);
        auto anim = [&](int n) {
            return qobject_cast<Clip *>(run.f().find(run.f().find(QStringLiteral("mc_patient_%1_pop_up").arg(n)),
                                                     "mc_popUp_animation"));
        };
        QVERIFY(run.f().tap("hoverBtn_2"));
        QCOMPARE(anim(2)->currentFrame(), 2);
        QVERIFY(anim(2)->isPlaying());
        QCOMPARE(anim(1)->currentFrame(), 1);
        run.f().frames(10);
        run.f().screenshot(QStringLiteral("activity-menu"));
        QVERIFY(run.f().tap("hoverBtn_1"));
        QCOMPARE(anim(2)->currentFrame(), 1);
        QCOMPARE(anim(1)->currentFrame(), 2);
        QCOMPARE(anim(3)->currentFrame(), 1);
    }

    void homeLeadsToTheDashboard()
    {
        ActivityRun run;
        run.open(L1);
        QVERIFY(run.f().tap("btnHome"));
        QCOMPARE(run.f().app()->currentScreenName(), QStringLiteral("DASHBOARD"));
    }

    void furthestPosition_data()
    {
        QTest::addColumn<int>("running");
        QTest::addColumn<double>("P");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<double>("after");
        QTest::newRow("case 1 raises") << 1 << 100.0 << 120.5 << 120.5;
        QTest::newRow("case 1 never lowers") << 1 << 100.0 << 40.0 << 100.0;
        QTest::newRow("case 2 adds L1") << 2 << 460.0 << 30.0 << 480.0;
        QTest::newRow("case 3 adds L1 + L2") << 3 << 800.0 << 31.0 << 801.0;
    }
    void furthestPosition()
    {
        QFETCH(int, running);
        QFETCH(double, P);
        QFETCH(double, playhead);
        QFETCH(double, after);
        ActivityRun run;
        run.open(L1);
        run.loader()->currentRunningVideoNumber = running;
        run.loader()->progressTime = P;
        run.loader()->updateSeekTimeInDashboard(playhead);
        QCOMPARE(run.loader()->progressTime, after);
    }

    void furthestPositionWaitsForTheDetails()
    {
        ActivityRun run;
        run.net()->queue("GetActivityDetails", {200, "{}", false, true});
        run.f().app()->changeScreen(QStringLiteral("ACTIVITY"));
        run.loader()->updateSeekTimeInDashboard(30);
        QVERIFY(std::isnan(run.loader()->progressTime));
    }

    void informationPopupPausesTheCase()
    {
        ActivityRun run;
        run.open(L1);
        run.chooseCase(1);
        run.startStream(L1);
        QVERIFY(run.f().tap("btnCMEMc"));
        QCOMPARE(run.stream()->calls.last(), QStringLiteral("pause"));
        QVERIFY(run.player()->progressTimerRunning());
        QVERIFY(run.f().tap("btnClose"));
        QCOMPARE(run.stream()->calls.last(), QStringLiteral("resume"));
    }

    void playingCaseScreenshots_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void playingCaseScreenshots()
    {
        QFETCH(QString, profile);
        ActivityRun run(profile);
        run.open(L1);
        // Each picture's items, present and whole on the stage.
        auto allOnStage = [&](const QStringList &symbols) {
            for (const QString &symbol : symbols) {
                const QList<QQuickItem *> found = run.f().instances(symbol);
                if (found.size() != 1 || !AppFixture::onStage(found.first())) {
                    qWarning("%s: %d found, %s", qPrintable(symbol), int(found.size()),
                             found.isEmpty() ? "none" : "not whole on the stage");
                    return false;
                }
            }
            return true;
        };
        run.f().frames(12);
        run.f().screenshot(QStringLiteral("activity-menu-plain"));
        QVERIFY(allOnStage({"mainMenuMc"}));
        QVERIFY(run.f().instances("PlayPauseButton").isEmpty());
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(AppFixture::onStage(run.f().find(QStringLiteral("btn%1").arg(i))));
            QVERIFY(AppFixture::onStage(run.f().find(QStringLiteral("hoverBtn_%1").arg(i))));
        }
        QVERIFY(AppFixture::onStage(run.f().find("btnHome")));
        run.chooseCase(1);
        if (profile == QLatin1String("android"))
            run.connection()->accept();
        run.startStream(L1);
        run.stream()->setTime(120);
        run.f().frames(2);
        run.f().screenshot(QStringLiteral("activity-playing-fake"));
        QVERIFY(run.f().instances("mainMenuMc").isEmpty());
        QVERIFY(allOnStage({"PlayPauseButton", "PlaybarMc", "videoMask", "topBar", "progressBar"}));
        QVERIFY(AppFixture::onStage(run.f().find("homeMc")));
        QVERIFY(run.f().instances("videoBuffer").isEmpty() || !AppFixture::isShown(run.f().instances("videoBuffer").first()));
        if (profile == QLatin1String("android")) {
            run.stream()->send(StreamStatus::BufferEmpty);
            run.f().frames(2);
            run.f().screenshot(QStringLiteral("activity-buffering-fake"));
            QVERIFY(allOnStage({"videoBuffer", "PlayPauseButton", "PlaybarMc"}));
        }
    }

    // Flags are the device's, positions the participant's: a flag left by an earlier
    // participant gives seek permission, but a case opens only once this participant's
    // own position has reached its start.
    void watchedFlagsOpenOnlyReachedCases_data()
    {
        QTest::addColumn<QString>("flags");  // which of the three flags are set, as "110"
        QTest::addColumn<double>("P");       // the position after case 1 completed
        QTest::addColumn<Buttons>("taps");
        QTest::newRow("all flags, case 1 just completed") << "111" << L1 << Buttons{true, true, false};
        QTest::newRow("case-2 flag only") << "010" << L1 << Buttons{true, true, false};
        QTest::newRow("case 2 already reached before") << "111" << L1 + L2 << Buttons{true, true, true};
    }
    void watchedFlagsOpenOnlyReachedCases()
    {
        QFETCH(QString, flags);
        QFETCH(double, P);
        QFETCH(Buttons, taps);
        ActivityRun run;
        const char *keys[] = {"firstVideoWatched", "secondVideoWatched", "ThirdVideoWatched"};
        for (int i = 0; i < 3; ++i)
            DeviceStore::set(keys[i], flags.at(i) == QLatin1Char('1'));
        run.open(100);  // case 1 resumes at 100 s
        QVERIFY(run.player());
        run.startStream(450.4);
        run.loader()->progressTime = P;
        run.stream()->setTime(450.1);
        run.stream()->send(StreamStatus::PlayStop);
        run.f().settle();
        for (int n = 1; n <= 3; ++n)
            QVERIFY2(button(run, n)->buttonMode() == taps.at(n - 1), qPrintable(QString::number(n)));
        // A case button that takes taps by some other road still starts no unreached case.
        button(run, 3)->setButtonMode(true);
        run.net()->clear();
        run.chooseCase(3);
        QCOMPARE(bool(run.player()), taps.at(2));
        if (!run.player())
            QCOMPARE(run.net()->count("SetUserProgress"), 0);
    }
};

SOLVANE_TEST_MAIN(TestActivityMenu)
#include "tst_activity_menu.moc"
