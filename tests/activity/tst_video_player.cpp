// The case video player on a scripted stream and virtual time: decision points,
// seeking, progress saving, the resume jump, the two end rules and teardown.
#include "ActivityScript.h"
#include "activity/ActivityLoader.h"
#include "activity/QuestionSlideContainer.h"
#include "activity/videoPlayer.h"
#include "platform/Clip.h"
#include "platform/DeviceStore.h"
#include "platform/SymbolFactory.h"
#include "shell/AppEvent.h"
#include "net/CaseDownloads.h"
#include "net/GameDataService.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using App = Mavrin_Activity_MobileApp;

namespace {
// Case 1 chosen from the menu with P exactly L1: nothing resumes, case 1 starts at 0.
void startCase1(ActivityRun &run, double duration = Script::L1, bool seekPermission = false)
{
    DeviceStore::set(QStringLiteral("firstVideoWatched"), seekPermission);
    run.open(Script::L1);
    run.chooseCase(1);
    run.startStream(duration);
}

QStringList topicsAsked(FakeNetwork *net)
{
    QStringList out;
    for (const auto &r : net->requestsTo(QStringLiteral("GetQuestionsByTopic")))
        out << r.json().value("TopicName").toString();
    return out;
}

// Answers the decision point's one question with its first option and closes its rationale.
void answerDecision(ActivityRun &run)
{
    run.f().advance(900);
    QuestionSlideContainer *q = run.player()->questionContainer();
    QVERIFY(q->_questionSlide);
    QVERIFY(run.f().tap(q->controls().first()->view()));
    QVERIFY(run.f().tap(run.f().find(q->_questionSlide, "submitBtn")));
    run.f().advance(700);  // 0.2 s out, the rationale panel 0.4 s in
    QVERIFY(run.f().tap(run.f().find(q->_questionSlide, "submitBtn")));
    run.f().advance(500);  // 0.4 s out, then continueVideo
}

int progressSaves(FakeNetwork *net) { return net->count(QStringLiteral("SetUserProgress")); }

// Case 1 with seeking allowed on either profile, the stream paused so that only the
// test moves the playhead.
void startWithSeeking(ActivityRun &run, const QString &profile, double duration)
{
    DeviceStore::set(QStringLiteral("firstVideoWatched"), true);
    run.open(Script::L1);
    run.chooseCase(1);
    if (profile == QLatin1String("android"))
        run.connection()->accept();
    run.startStream(duration);
    run.stream()->pause();
}
}

class TestVideoPlayer : public QObject {
    Q_OBJECT

private slots:
    void startsPerProfile_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QRectF>("viewport");
        QTest::addColumn<QPointF>("playPause");
        QTest::addColumn<qreal>("barX");
        QTest::newRow("ipad") << "ipad" << "https://127.0.0.1:8443/media/T2DM_Enduring_Tablet_Case01_1000x650_V2.mp4"
                              << QRectF(12, 47, 1000, 650) << QPointF(396, 561) << qreal(423);
        QTest::newRow("android") << "android" << "mp4:T2DM_Enduring_Tablet_Case01_1280x700_V2.mp4"
                                 << QRectF(20, 47, 1240, 1240.0 * 700 / 1280) << QPointF(518, 561) << qreal(545);
    }
    void startsPerProfile()
    {
        QFETCH(QString, profile);
        QFETCH(QString, source);
        QFETCH(QRectF, viewport);
        QFETCH(QPointF, playPause);
        QFETCH(qreal, barX);
        ActivityRun run(profile);
        run.open(Script::L1);
        run.chooseCase(1);
        FakeConnection *c = run.connection();
        QVERIFY(c);
        if (profile == QLatin1String("android")) {
            // The stream waits for the server to accept the connection.
            QCOMPARE(c->url, QStringLiteral("rtmp://127.0.0.1:1935/cfx/st"));
            QVERIFY(!run.stream());
            QVERIFY(run.f().app()->loadingVisible());  // connecting: not a bare black stage
            QVERIFY(run.f().instances("PlayPauseButton").isEmpty());
            c->accept();
        } else {
            QVERIFY(c->url.isEmpty());
        }
        FakeStream *s = run.stream();
        QVERIFY(s);
        QCOMPARE(s->calls.first(), QStringLiteral("play ") + source);
        QCOMPARE(s->viewport(), viewport);
        QCOMPARE(s->bufferTime(), 4.0);
        QVERIFY(run.f().app()->loadingVisible());
        QCOMPARE(run.f().instances("PlayPauseButton").first()->position(), playPause);
        QCOMPARE(run.f().instances("PlaybarMc").first()->position(), QPointF(barX, 565));
        QCOMPARE(run.f().instances("vProgressBar").first()->position(), QPointF(barX, 578));
        // The tap area lies over the picture, so no header control under it takes a tap.
        QCOMPARE(QRectF(run.f().instances("videoMask").first()->position(),
                        run.f().instances("videoMask").first()->size()),
                 viewport);
        QVERIFY(run.f().shows("pause_mc"));
        QVERIFY(!run.f().shows("play_mc"));
        QVERIFY(run.f().instances("videoBuffer").isEmpty());
        s->start(Script::L1);
        const auto buffer = run.f().instances("videoBuffer");
        if (profile == QLatin1String("android")) {
            QCOMPARE(buffer.size(), 1);
            QCOMPARE(buffer.first()->position(), QPointF(564, 650));
            QVERIFY(!buffer.first()->isVisible());
            s->send(StreamStatus::BufferEmpty);
            QVERIFY(buffer.first()->isVisible());
            s->send(StreamStatus::BufferFull);
            QVERIFY(!buffer.first()->isVisible());
        } else {
            QVERIFY(buffer.isEmpty());
        }
        // The chart control stays hidden while the case plays.
        QVERIFY(!run.loader()->viewChartMc->isVisible());
    }

    void refusedStreamingConnectionMakesNoStream()
    {
        ActivityRun run(QStringLiteral("android"));
        run.open(Script::L1);
        run.chooseCase(1);
        run.connection()->refuse();
        run.f().settle();
        QVERIFY(!run.stream());
        QVERIFY(run.f().instances("PlayPauseButton").isEmpty());
        // The participant is told (the dialog is answered first), then home leads back.
        QCOMPARE(run.f().dialogMessage(), videoPlayer::UnplayableMessage);
        QVERIFY(run.f().closeDialog());
        QVERIFY(run.f().tap("homeMc"));
        QVERIFY(run.f().find("mainMenuMc") || !run.f().instances("mainMenuMc").isEmpty());
    }

    // Android: where the streaming server cannot be reached, the case's file kept on the tablet
    // plays in its place (its captions are in the picture), decision points and all; with no
    // file kept the case is unplayable, as before.
    void refusedStreamFallsBackToTheKeptFile_data()
    {
        QTest::addColumn<bool>("kept");
        QTest::newRow("file kept: it plays") << true;
        QTest::newRow("nothing kept: unplayable") << false;
    }
    void refusedStreamFallsBackToTheKeptFile()
    {
        QFETCH(bool, kept);
        ActivityRun run(QStringLiteral("android"));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = QString::fromLatin1(ActivityLoader::caseInfo(1).ipadFile);
        if (kept) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'v'));
        }
        CaseDownloads downloads(QUrl(), {name}, dir.path());
        CaseDownloads *before = CaseDownloads::current();
        CaseDownloads::setCurrent(&downloads);
        const auto restore = qScopeGuard([before] { CaseDownloads::setCurrent(before); });
        DeviceStore::set(QStringLiteral("firstVideoWatched"), false);
        run.open(Script::L1);
        run.chooseCase(1);
        QPointer<FakeConnection> rtmp = run.connection();
        QVERIFY(rtmp);
        QCOMPARE(rtmp->url, QStringLiteral("rtmp://127.0.0.1:1935/cfx/st"));
        rtmp->refuse();
        run.f().settle();
        QCOMPARE(run.player()->fellBack(), kept);
        QCOMPARE(run.player()->isUnplayable(), !kept);
        if (!kept) {
            QCOMPARE(run.f().dialogMessage(), videoPlayer::UnplayableMessage);
            return;
        }
        // No dialog: a progressive connection to the file, the stream's own let go.
        QCOMPARE(run.f().dialogs().size(), 0);
        QVERIFY(!rtmp || rtmp->closed);
        FakeConnection *file = run.connection();
        QVERIFY(file && file != rtmp);
        QVERIFY(file->url.isEmpty());
        QVERIFY(run.f().app()->loadingVisible());  // still under way, not a bare black stage
        file->accept();
        run.f().settle();
        QVERIFY(run.stream());
        QCOMPARE(run.stream()->source(), QUrl::fromLocalFile(dir.filePath(name)).toString());
        QCOMPARE(run.player()->source(), run.stream()->source());
        run.startStream(Script::L1);
        QVERIFY(run.player()->progressTimerRunning());
        run.stream()->setTime(138.5);
        run.f().frames(20);  // into 139.0 ... 139.99: the first decision point
        QCOMPARE(topicsAsked(run.net()), QStringList{"V1_C1"});
        QCOMPARE(run.f().dialogs().size(), 0);
    }

    // The network went first: one dialog, the case's, saying what the outage meant for it.
    void unplayableTakesThePlaceOfNetworkProblem()
    {
        ActivityRun run(QStringLiteral("android"));
        run.open(Script::L1);
        run.chooseCase(1);
        emit App::getInstance()->session()._webServiceInstance->transportFailed(false);
        run.f().settle();
        QCOMPARE(run.f().dialogs().size(), 1);
        QCOMPARE(run.f().dialogTitle(), QStringLiteral("Network Problem"));
        run.connection()->refuse();
        run.f().settle();
        QCOMPARE(run.f().dialogs().size(), 1);
        QCOMPARE(run.f().dialogTitle(), QStringLiteral("Case Video"));
        QCOMPARE(run.f().dialogMessage(), videoPlayer::UnplayableOfflineMessage);
    }

    void decisionPointFiresOncePerOpening()
    {
        ActivityRun run;
        startCase1(run, Script::L1, true);
        FakeStream *s = run.stream();
        s->setTime(138.5);
        run.f().frames(10);
        QCOMPARE(topicsAsked(run.net()), QStringList());
        run.f().frames(10);  // into 139.0 ... 139.99
        QCOMPARE(topicsAsked(run.net()), QStringList{"V1_C1"});
        QCOMPARE(run.lastBody("GetQuestionsByTopic").value("UserId").toInt(), Script::UserId);
        // Two seconds on, paused, ticks and saving off, controls hidden.
        const QString seek = s->calls.at(s->calls.size() - 2);
        QVERIFY2(seek.startsWith("seek 141."), qPrintable(seek));
        QCOMPARE(s->calls.last(), QStringLiteral("pause"));
        QVERIFY(!run.player()->subscribed());
        QVERIFY(!run.player()->progressTimerRunning());
        QVERIFY(!run.player()->controlsShown());
        QCOMPARE(run.loader()->cuePointsArray1, (QList<int>{-2, 199, 419}));
        answerDecision(run);
        QCOMPARE(s->calls.last(), QStringLiteral("resume"));
        QVERIFY(run.player()->subscribed());
        QVERIFY(run.player()->progressTimerRunning());
        // The controls wait for a tap; then pause shows, as the video plays.
        QVERIFY(!run.player()->controlsShown());
        QVERIFY(run.f().tap(run.f().instances("videoMask").first()));
        QVERIFY(run.f().shows("pause_mc"));
        QVERIFY(!run.f().shows("play_mc"));
        QVERIFY(s->time() > 141 && s->time() < 143);
        // Seeking back and playing through again asks nothing.
        s->setTime(137);
        run.f().advance(4000);
        QCOMPARE(topicsAsked(run.net()), QStringList{"V1_C1"});
        // Nor does the same case chosen again from the menu.
        QVERIFY(run.f().tap("homeMc"));
        run.chooseCase(1);
        run.startStream(Script::L1);
        run.stream()->setTime(138.8);
        run.f().advance(1500);
        QCOMPARE(topicsAsked(run.net()), QStringList{"V1_C1"});
        // A new opening of the screen asks again.
        run.f().app()->changeScreen(QStringLiteral("DASHBOARD"));
        run.f().settle();
        startCase1(run, Script::L1, true);
        run.stream()->setTime(138.8);
        run.f().advance(1500);
        QCOMPARE(topicsAsked(run.net()), (QStringList{"V1_C1", "V1_C1"}));
    }

    void decisionPointWithoutQuestionsPlaysOn()
    {
        ActivityRun run;
        run.net()->onJson("GetQuestionsByTopic", Script::queList({}));
        startCase1(run);
        run.stream()->setTime(139.2);
        run.f().frames(1);  // the empty answer arrives as the events run
        const QStringList calls = run.stream()->calls;
        QCOMPARE(calls.mid(calls.size() - 2), (QStringList{"pause", "resume"}));
        QVERIFY(calls.at(calls.size() - 3).startsWith("seek 141."));
        QVERIFY(run.player()->subscribed());
        QVERIFY(run.player()->progressTimerRunning());
    }

    // The questions did not come and the participant seeks back before the point: the
    // point is left for later, play plays from there with the ticks on, and the point
    // asks again when it is reached.
    void seekAfterMissingQuestionsLeavesThePointForLater()
    {
        ActivityRun run;
        run.net()->on(QStringLiteral("GetQuestionsByTopic"), 500, "<html>down</html>");
        startCase1(run, 400, true);
        run.stream()->setTime(139.2);
        run.f().frames(2);
        QCOMPARE(topicsAsked(run.net()), QStringList{"V1_C1"});
        QVERIFY(run.player()->decisionFetchFailed());
        QCOMPARE(run.loader()->cuePointsArray1, (QList<int>{139, 199, 419}));
        QVERIFY(run.f().shows("play_mc"));
        while (!run.f().dialogs().isEmpty())  // the client's "Error"
            run.f().closeDialog();
        run.f().settle();
        Clip *bar = qobject_cast<Clip *>(run.f().instances("PlaybarMc").first());
        // Back to the start, clear of the marker's hit area.
        QTest::mouseClick(AppFixture::view(), Qt::LeftButton, {},
                          bar->mapToScene(QPointF(4, bar->height() / 2)).toPoint());
        run.f().settle();
        QCOMPARE(run.stream()->calls.last(), QStringLiteral("seek 0"));
        QVERIFY(!run.player()->decisionFetchFailed());
        QCOMPARE(run.player()->openDecisionPoint(), -1);
        run.net()->onJson(QStringLiteral("GetQuestionsByTopic"), Script::decision(QStringLiteral("V1_C1")));
        QVERIFY(run.f().tap(QStringLiteral("play_mc")));
        QCOMPARE(run.stream()->calls.last(), QStringLiteral("resume"));
        QVERIFY(run.player()->subscribed());
        QVERIFY(run.player()->progressTimerRunning());
        run.stream()->setTime(138.6);
        run.f().frames(15);
        QCOMPARE(topicsAsked(run.net()), (QStringList{"V1_C1", "V1_C1"}));
        run.f().advance(900);
        QVERIFY(run.player()->questionContainer()->_questionSlide);
        QCOMPARE(run.loader()->cuePointsArray1, (QList<int>{-2, 199, 419}));
    }

    void decisionPointNeedsItsExactSecond_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("seek over 139 skips it") << 100.0 << 150.0 << QStringList();
        QTest::newRow("seek into 139 fires it") << 100.0 << 139.4 << QStringList{"V1_C1"};
        QTest::newRow("seek just short plays into it") << 100.0 << 138.6 << QStringList{"V1_C1"};
        QTest::newRow("third point by its position") << 400.0 << 419.2 << QStringList{"V1_C3"};
    }
    void decisionPointNeedsItsExactSecond()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QStringList, asked);
        ActivityRun run;
        startCase1(run, Script::L1, true);
        run.stream()->setTime(from);
        run.f().frames(2);
        run.stream()->setTime(to);
        run.f().frames(15);
        QCOMPARE(topicsAsked(run.net()), asked);
    }

    void seekBarTapWithPermission_data()
    {
        QTest::addColumn<qreal>("tapX");  // in the bar's own units
        QTest::addColumn<qreal>("dy");    // from the track's middle
        QTest::addColumn<double>("expected");
        // The marker comes to rest centred under the finger: f = (x - m) / (W - 10),
        // W = 210, m = 10, duration 400.
        QTest::newRow("left end") << qreal(0) << qreal(0) << 0.0;
        QTest::newRow("within the marker's width of the left end") << qreal(6) << qreal(0) << 0.0;
        QTest::newRow("middle of the range") << qreal(110) << qreal(0) << 200.0;
        QTest::newRow("quarter") << qreal(60) << qreal(0) << 100.0;
        QTest::newRow("a finger above the track") << qreal(110) << qreal(-20) << 200.0;
        QTest::newRow("a finger below the track") << qreal(60) << qreal(20) << 100.0;
    }
    void seekBarTapWithPermission()
    {
        QFETCH(qreal, tapX);
        QFETCH(qreal, dy);
        QFETCH(double, expected);
        ActivityRun run;
        startCase1(run, 400, true);
        // The marker out of the way, at the far end.
        run.stream()->pause();
        run.stream()->setTime(400);
        run.f().frames(1);
        Clip *bar = qobject_cast<Clip *>(run.f().instances("PlaybarMc").first());
        QTest::mouseClick(AppFixture::view(), Qt::LeftButton, {},
                          bar->mapToScene(QPointF(tapX, bar->height() / 2 + dy)).toPoint());
        run.f().settle();
        QCOMPARE(run.stream()->calls.last(), QStringLiteral("seek ") + QString::number(expected, 'g', 10));
        QVERIFY(run.f().app()->loadingVisible());
        QVERIFY(run.player()->controlsShown());
        QCOMPARE(run.player()->hideTimerRemaining(), 5000);
        run.stream()->send(StreamStatus::BufferFull);
        QVERIFY(!run.f().app()->loadingVisible());
    }

    void seekBarWithoutPermission()
    {
        ActivityRun run;
        startCase1(run, 400, false);
        QQuickItem *bar = run.f().instances("PlaybarMc").first();
        QQuickItem *marker = run.f().instances("ProgressBullet").first();
        QQuickItem *played = run.f().instances("vProgressBar").first();
        QCOMPARE(marker->y(), -5000.0);
        const int calls = int(run.stream()->calls.size());
        QTest::mouseClick(AppFixture::view(), Qt::LeftButton, {},
                          bar->mapToScene(QPointF(bar->width() / 2, bar->height() / 2)).toPoint());
        run.f().settle();
        QCOMPARE(run.stream()->calls.size(), calls);
        // The played part still grows with the playhead.
        const qreal before = played->width();
        run.stream()->setTime(200);
        run.f().frames(2);
        QVERIFY(played->width() > before + 50);
        QCOMPARE(marker->y(), -5000.0);
    }

    void markerPlacement_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<qreal>("markerOffset");  // marker x - bar x
        QTest::addColumn<qreal>("playedWidth");
        // W 210, m 10: x = X + 200 f + 5 on both profiles: on the bar, never left of it
        // over the play/pause button.
        QTest::newRow("ipad start") << "ipad" << 0.0 << qreal(5) << qreal(5);
        QTest::newRow("ipad half") << "ipad" << 200.0 << qreal(105) << qreal(105);
        QTest::newRow("ipad end") << "ipad" << 400.0 << qreal(205) << qreal(205);
        QTest::newRow("android start") << "android" << 0.0 << qreal(5) << qreal(5);
        QTest::newRow("android half") << "android" << 200.0 << qreal(105) << qreal(105);
    }
    void markerPlacement()
    {
        QFETCH(QString, profile);
        QFETCH(double, playhead);
        QFETCH(qreal, markerOffset);
        QFETCH(qreal, playedWidth);
        ActivityRun run(profile);
        DeviceStore::set(QStringLiteral("firstVideoWatched"), true);
        run.open(Script::L1);
        run.chooseCase(1);
        if (profile == QLatin1String("android"))
            run.connection()->accept();
        run.startStream(400);
        run.stream()->pause();
        run.stream()->setTime(playhead);
        run.f().frames(1);
        QQuickItem *bar = run.f().instances("PlaybarMc").first();
        QCOMPARE(run.f().instances("ProgressBullet").first()->x() - bar->x(), markerOffset);
        QCOMPARE(run.f().instances("vProgressBar").first()->width(), playedWidth);
    }

    void markerHeldAndLetGo_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QPointF>("grab");  // where the finger lands, from the marker's centre
        QTest::addColumn<QPointF>("by");    // how far it moves before it lifts
        QTest::addColumn<double>("seek");   // -1: no seek at all
        QTest::addColumn<qreal>("moved");   // the marker's x after the release, less its x at the press
        // Duration 400, playhead 140: the marker stands 75 right of the bar's start;
        // a release maps back through the placement, f = (x - X - 5) / 200.
        QTest::newRow("ipad press and release in place") << "ipad" << QPointF() << QPointF() << -1.0 << qreal(0);
        QTest::newRow("android press and release in place") << "android" << QPointF() << QPointF() << -1.0 << qreal(0);
        QTest::newRow("a 3 px wobble is still a tap") << "ipad" << QPointF(2, 1) << QPointF(3, 2) << -1.0 << qreal(0);
        QTest::newRow("ipad follows the finger") << "ipad" << QPointF() << QPointF(50, 0) << 240.0 << qreal(50);
        QTest::newRow("android follows the finger") << "android" << QPointF() << QPointF(-40, 0) << 60.0 << qreal(-40);
        QTest::newRow("held at the corner of its area") << "ipad" << QPointF(20, 20) << QPointF(50, 0) << 240.0
                                                        << qreal(50);
        QTest::newRow("only the horizontal part counts") << "ipad" << QPointF() << QPointF(30, 25) << 200.0
                                                         << qreal(30);
        QTest::newRow("ipad past the end is clamped") << "ipad" << QPointF() << QPointF(400, 0) << 400.0 << qreal(130);
        QTest::newRow("android far left is clamped to the start") << "android" << QPointF() << QPointF(-300, 0) << 0.0
                                                                  << qreal(-70);
    }
    void markerHeldAndLetGo()
    {
        QFETCH(QString, profile);
        QFETCH(QPointF, grab);
        QFETCH(QPointF, by);
        QFETCH(double, seek);
        QFETCH(qreal, moved);
        ActivityRun run(profile);
        startWithSeeking(run, profile, 400);
        run.stream()->setTime(140);
        run.f().frames(1);
        run.stream()->send(StreamStatus::BufferFull);
        QQuickItem *marker = run.f().instances("ProgressBullet").first();
        QQuickItem *bar = run.f().instances("PlaybarMc").first();
        const qreal pressedAt = marker->x();
        QCOMPARE(pressedAt - bar->x(), qreal(75));
        QVERIFY(!run.f().app()->loadingVisible());
        const int callsBefore = int(run.stream()->calls.size());

        run.f().advance(1000);  // the hide timer is part way through
        QVERIFY(run.player()->controlsShown());
        QVERIFY(run.player()->hideTimerRemaining() < 5000);
        const QPointF from = marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2)) + grab;
        AppFixture::mouseAt(QEvent::MouseButtonPress, from);
        QVERIFY(run.player()->dragging());
        for (int i = 1; i <= 5; ++i)
            AppFixture::mouseAt(QEvent::MouseMove, from + by * (qreal(i) / 5));
        AppFixture::mouseAt(QEvent::MouseButtonRelease, from + by);
        run.f().settle();

        QCOMPARE(marker->x() - pressedAt, moved);
        QVERIFY(run.player()->controlsShown());
        QCOMPARE(run.player()->hideTimerRemaining(), 5000);
        const QStringList after = run.stream()->calls.mid(callsBefore);
        if (seek < 0) {
            // Nothing changes for the video, and the marker follows it again at once.
            QCOMPARE(after, QStringList());
            QVERIFY(!run.f().app()->loadingVisible());
            QVERIFY(!run.player()->dragging());
            run.stream()->setTime(200);
            run.f().frames(1);
            QCOMPARE(marker->x() - bar->x(), qreal(105));
            return;
        }
        QCOMPARE(after, QStringList{QStringLiteral("seek ") + QString::number(seek, 'g', 10)});
        QCOMPARE(run.player()->currentSecond(), int(seek));
        QVERIFY(run.f().app()->loadingVisible());
        // The marker stays where it was dropped until the buffer is full again; there
        // the placement puts it back on the same spot.
        QVERIFY(run.player()->dragging());
        const qreal dropped = marker->x();
        run.f().frames(3);
        QCOMPARE(marker->x(), dropped);
        run.stream()->send(StreamStatus::BufferFull);
        QVERIFY(!run.player()->dragging());
        run.stream()->setTime(seek);
        run.f().frames(1);
        QCOMPARE(marker->x(), dropped);
    }

    // Whatever the player hears while a finger holds the marker, the marker stays under
    // the finger and the release seeks to where it was let go. On a slow tablet the
    // buffer refill of an earlier seek or resume can arrive in the middle of a drag.
    void markerStaysHeldThroughPlayback_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("during");  // what happens half way through the drag
        QTest::newRow("ipad frames tick on") << "ipad" << "frames";
        QTest::newRow("ipad buffer refilled") << "ipad" << "bufferFull";
        QTest::newRow("android buffer refilled") << "android" << "bufferFull";
        QTest::newRow("buffer emptied and refilled") << "ipad" << "bufferEmptyFull";
        QTest::newRow("held past the controls' hide time") << "ipad" << "hideTime";
    }
    void markerStaysHeldThroughPlayback()
    {
        QFETCH(QString, profile);
        QFETCH(QString, during);
        ActivityRun run(profile);
        startWithSeeking(run, profile, 400);
        run.stream()->setTime(140);
        run.f().frames(1);
        QQuickItem *marker = run.f().instances("ProgressBullet").first();
        const qreal pressedAt = marker->x();
        const int callsBefore = int(run.stream()->calls.size());
        const QPointF from = marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2));
        const QPointF by(50, 0);  // 100 s on: 240 s
        AppFixture::mouseAt(QEvent::MouseButtonPress, from);
        for (int i = 1; i <= 5; ++i) {
            AppFixture::mouseAt(QEvent::MouseMove, from + by * (qreal(i) / 10));
            run.f().frames(1);
        }
        if (during == QLatin1String("bufferFull")) {
            run.stream()->send(StreamStatus::BufferFull);
        } else if (during == QLatin1String("bufferEmptyFull")) {
            run.stream()->send(StreamStatus::BufferEmpty);
            run.stream()->send(StreamStatus::BufferFull);
        } else if (during == QLatin1String("hideTime")) {
            run.f().advance(6000);
            QVERIFY(run.player()->controlsShown());
        }
        // The video plays on under the finger: ticks with a moving playhead.
        for (int i = 6; i <= 10; ++i) {
            run.stream()->setTime(140 + i);
            run.f().frames(1);
            AppFixture::mouseAt(QEvent::MouseMove, from + by * (qreal(i) / 10));
            QCOMPARE(marker->x() - pressedAt, by.x() * i / 10);
        }
        run.stream()->setTime(151);
        run.f().frames(2);  // the finger rests before it lifts
        QCOMPARE(marker->x() - pressedAt, by.x());
        AppFixture::mouseAt(QEvent::MouseButtonRelease, from + by);
        run.f().settle();
        QCOMPARE(run.stream()->calls.mid(callsBefore), QStringList{"seek 240"});
        QCOMPARE(marker->x() - pressedAt, by.x());
        QVERIFY(run.player()->controlsShown());
        QCOMPARE(run.player()->hideTimerRemaining(), 5000);
    }

    // A decision point hides the controls under a held marker: the hold ends without a
    // seek, and after the questions the marker follows the video and drags again.
    void markerHeldIntoADecisionPoint()
    {
        ActivityRun run;
        startCase1(run, Script::L1, true);
        FakeStream *s = run.stream();
        s->setTime(138.5);
        run.f().frames(1);
        QQuickItem *marker = run.f().instances("ProgressBullet").first();
        QQuickItem *bar = run.f().instances("PlaybarMc").first();
        auto centre = [&] { return marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2)); };
        const QPointF from = centre();
        AppFixture::mouseAt(QEvent::MouseButtonPress, from);
        AppFixture::mouseAt(QEvent::MouseMove, from + QPointF(20, 0));
        s->setTime(139.2);
        run.f().frames(1);
        QCOMPARE(topicsAsked(run.net()), QStringList{"V1_C1"});
        QVERIFY(!run.player()->controlsShown());
        const int callsBefore = int(s->calls.size());
        AppFixture::mouseAt(QEvent::MouseButtonRelease, from + QPointF(20, 0));
        run.f().settle();
        QCOMPARE(s->calls.mid(callsBefore), QStringList());
        answerDecision(run);
        QVERIFY(run.f().tap(run.f().instances("videoMask").first()));
        s->setTime(180);
        run.f().frames(1);
        // (the video plays on by a frame)
        QVERIFY2(std::abs(marker->x() - bar->x() - (200 * 180 / Script::L1 + 5)) < 0.1,
                 qPrintable(QString::number(marker->x() - bar->x())));
        const int before = int(s->calls.size());
        run.f().swipe(marker, QPointF(40, 0), 5, 16, 150);
        QCOMPARE(s->calls.size(), before + 1);
        QVERIFY2(s->calls.last().startsWith("seek "), qPrintable(s->calls.last()));
    }

    // What a press near the controls takes hold of: each control is a finger wide,
    // and the marker's area stops where the bar starts, short of play/pause.
    void pressTargets_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<QString>("from");    // the item the offset is measured from
        QTest::addColumn<QPointF>("offset");  // from that item's centre
        QTest::addColumn<QString>("target");  // "marker", "bar" or "playPause"
        QTest::newRow("21 right of the marker") << "ipad" << 140.0 << "ProgressBullet" << QPointF(21, 0) << "marker";
        QTest::newRow("21 left of the marker") << "android" << 140.0 << "ProgressBullet" << QPointF(-21, 0) << "marker";
        QTest::newRow("21 above the marker") << "ipad" << 140.0 << "ProgressBullet" << QPointF(0, -21) << "marker";
        QTest::newRow("21 below the marker") << "android" << 140.0 << "ProgressBullet" << QPointF(0, 21) << "marker";
        QTest::newRow("26 right of the marker") << "ipad" << 140.0 << "ProgressBullet" << QPointF(26, 0) << "bar";
        QTest::newRow("marker at the start, play/pause keeps its side") << "ipad" << 0.0 << "ProgressBullet"
                                                                        << QPointF(-15, 0) << "playPause";
        QTest::newRow("android marker at the start") << "android" << 0.0 << "ProgressBullet" << QPointF(-15, 0)
                                                     << "playPause";
        QTest::newRow("below play/pause") << "ipad" << 140.0 << "PlayPauseButton" << QPointF(0, 20) << "playPause";
        QTest::newRow("left of play/pause") << "android" << 140.0 << "PlayPauseButton" << QPointF(-20, 0)
                                            << "playPause";
    }
    void pressTargets()
    {
        QFETCH(QString, profile);
        QFETCH(double, playhead);
        QFETCH(QString, from);
        QFETCH(QPointF, offset);
        QFETCH(QString, target);
        ActivityRun run(profile);
        startWithSeeking(run, profile, 400);
        run.stream()->setTime(playhead);
        run.f().frames(1);
        run.stream()->send(StreamStatus::BufferFull);
        run.f().view()->grabWindow();
        QQuickItem *item = run.f().instances(from).first();
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)) + offset;
        const int callsBefore = int(run.stream()->calls.size());
        AppFixture::mouseAt(QEvent::MouseButtonPress, at);
        const bool held = run.player()->dragging();
        AppFixture::mouseAt(QEvent::MouseButtonRelease, at);
        run.f().settle();
        const QStringList after = run.stream()->calls.mid(callsBefore);
        if (target == QLatin1String("marker")) {
            QVERIFY(held);
            QCOMPARE(after, QStringList());
        } else if (target == QLatin1String("bar")) {
            QVERIFY(!held);
            QCOMPARE(after.size(), 1);
            QVERIFY2(after.first().startsWith("seek "), qPrintable(after.first()));
        } else {
            QVERIFY(!held);
            QCOMPARE(after, QStringList{"pause"});
            QVERIFY(run.f().shows("play_mc"));
        }
    }

    void progressSaving_data()
    {
        QTest::addColumn<int>("caseNumber");
        QTest::addColumn<double>("l1");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<int>("expected");
        QTest::newRow("case 2, 421.5 + 430 rounds half up") << 2 << 430.0 << 421.5 << 852;
        QTest::newRow("case 2, 421.49 + 430 rounds down") << 2 << 430.0 << 421.49 << 851;
        QTest::newRow("case 1 half up") << 1 << 450.0 << 12.5 << 13;
        QTest::newRow("case 3 adds both lengths") << 3 << 450.0 << 10.2 << 780;
    }
    void progressSaving()
    {
        QFETCH(int, caseNumber);
        QFETCH(double, l1);
        QFETCH(double, playhead);
        QFETCH(int, expected);
        ActivityRun run;
        // P at the end of case 2: every case is open and nothing resumes.
        run.open(l1 + Script::L2, l1);
        run.chooseCase(caseNumber);
        run.startStream(400);
        // Frame ticks raise P as the playhead goes; the save rounds the position.
        run.loader()->progressTime = 0;
        run.stream()->pause();
        run.stream()->setTime(playhead);
        run.f().frames(1);
        run.net()->clear();
        run.f().advance(1000);
        QCOMPARE(progressSaves(run.net()), 1);
        const QJsonObject body = run.lastBody("SetUserProgress");
        QCOMPARE(body.value("UserId").toInt(), Script::UserId);
        QCOMPARE(body.value("Progress").toDouble(), double(expected));
        QVERIFY(!run.f().app()->loadingVisible());
    }

    void progressOnlyAtTheFurthestPointOncePerSecond()
    {
        ActivityRun run;
        startCase1(run, Script::L1, true);
        run.loader()->progressTime = 0;
        run.stream()->setTime(300);
        run.f().frames(1);
        run.net()->clear();
        run.f().advance(5000);
        QCOMPARE(progressSaves(run.net()), 5);
        // Sought back to 200: nothing is saved until the playhead passes the furthest point.
        const double furthest = run.loader()->progressTime;
        QVERIFY(furthest >= 304.9 && furthest < 306);
        run.stream()->setTime(200);
        run.net()->clear();
        run.f().advance(104000);
        QCOMPARE(progressSaves(run.net()), 0);
        run.f().advance(2000);
        QVERIFY(progressSaves(run.net()) >= 1);
        QVERIFY(run.lastBody("SetUserProgress").value("Progress").toInt() >= 305);
    }

    void popupPauseKeepsSavingTheSamePosition()
    {
        ActivityRun run;
        startCase1(run, Script::L1, true);
        run.loader()->progressTime = 0;
        run.stream()->setTime(100.2);
        run.f().frames(1);
        run.loader()->videoPause();
        QVERIFY(!run.stream()->playing());
        run.net()->clear();
        run.f().advance(3000);
        QCOMPARE(progressSaves(run.net()), 3);
        for (const auto &r : run.net()->requestsTo("SetUserProgress"))
            QCOMPARE(r.json().value("Progress").toInt(), 100);
        run.loader()->videoPlay();
        QVERIFY(run.stream()->playing());
    }

    void playPauseToggle()
    {
        ActivityRun run;
        startCase1(run);
        QVERIFY(run.f().tap("pause_mc"));
        QCOMPARE(run.stream()->calls.last(), QStringLiteral("pause"));
        QVERIFY(!run.player()->progressTimerRunning());
        QVERIFY(run.f().shows("play_mc"));
        QVERIFY(!run.f().shows("pause_mc"));
        QVERIFY(run.f().tap("play_mc"));
        QCOMPARE(run.stream()->calls.last(), QStringLiteral("resume"));
        QVERIFY(run.player()->progressTimerRunning());
        QVERIFY(run.f().shows("pause_mc"));
    }

    void controlsHideAfterFiveSeconds()
    {
        ActivityRun run;
        startCase1(run);
        // The player was made at the walk-out's start frame, a little over half a second ago.
        run.f().advance(4300);
        QVERIFY(run.player()->controlsShown());
        run.f().advance(300);
        QVERIFY(!run.player()->controlsShown());
        QVERIFY(run.f().tap(run.f().instances("videoMask").first()));
        QVERIFY(run.player()->controlsShown());
        run.f().advance(4900);
        QVERIFY(run.player()->controlsShown());
        run.f().advance(200);
        QVERIFY(!run.player()->controlsShown());
        // A buffer-empty report brings them back.
        run.stream()->send(StreamStatus::BufferEmpty);
        QVERIFY(run.player()->controlsShown());
    }

    void resumeJumpHalfASecondAfterPlaybackStarts()
    {
        ActivityRun run;
        run.open(Script::L1 + 30);
        // Case 2 starts at once, from the beginning, and jumps to 29.99 s.
        QCOMPARE(run.loader()->videoNumber, 2);
        QCOMPARE(run.player()->timeToJump, 29.99);
        FakeStream *s = run.stream();
        QVERIFY(s->calls.first().contains("Case02"));
        s->start(Script::L2);
        run.f().advance(499);
        QVERIFY(!s->calls.contains("seek 29.99"));
        run.f().advance(1);
        QCOMPARE(s->calls.mid(s->calls.size() - 3), (QStringList{"pause", "seek 29.99", "resume"}));
        QCOMPARE(run.player()->currentSecond(), 29);
        QCOMPARE(run.player()->timeToJump, 0.0);
    }

    void endRules_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<bool>("stopReport");
        QTest::addColumn<bool>("ends");
        QTest::newRow("ipad stop one second short ends it") << "ipad" << 421.4 << 420.2 << true << true;
        QTest::newRow("ipad stop in the last second ends it") << "ipad" << 421.4 << 421.3 << true << true;
        QTest::newRow("ipad stop two seconds short does not") << "ipad" << 421.4 << 419.9 << true << false;
        QTest::newRow("ipad without a stop report the tick does not") << "ipad" << 421.4 << 421.2 << false << false;
        QTest::newRow("android tick at 421.0 ends it") << "android" << 421.4 << 421.0 << false << true;
        QTest::newRow("android tick at 420.99 does not") << "android" << 421.4 << 420.99 << false << false;
        QTest::newRow("android stop report is ignored") << "android" << 421.4 << 420.2 << true << false;
    }
    void endRules()
    {
        QFETCH(QString, profile);
        QFETCH(double, duration);
        QFETCH(double, playhead);
        QFETCH(bool, stopReport);
        QFETCH(bool, ends);
        ActivityRun run(profile);
        run.open(Script::L1);
        run.chooseCase(1);
        if (profile == QLatin1String("android"))
            run.connection()->accept();
        run.startStream(duration);
        FakeStream *s = run.stream();
        const int closed = FakeStream::closedCount;
        s->pause();
        s->setTime(playhead);
        if (stopReport)
            s->send(StreamStatus::PlayStop);
        else
            run.f().frames(1);
        run.f().settle();
        QCOMPARE(DeviceStore::get("firstVideoWatched").toBool(), ends);
        QCOMPARE(!run.f().instances("mainMenuMc").isEmpty(), ends);
        if (ends) {
            QCOMPARE(FakeStream::closedCount, closed + 1);
            QVERIFY(run.f().instances("PlayPauseButton").isEmpty());
            QVERIFY(!run.loader()->player());
        } else if (stopReport && profile == QLatin1String("ipad")) {
            // Closed, but the player stays on screen; home is the way back.
            QCOMPARE(FakeStream::closedCount, closed + 1);
            QVERIFY(run.player());
            QVERIFY(!run.player()->progressTimerRunning());
        }
    }

    void durationFromTheDetailsWhenTheStreamHasNone()
    {
        ActivityRun run(QStringLiteral("android"));
        run.open(Script::L1);
        run.chooseCase(1);
        run.connection()->accept();
        run.startStream(0);  // no metadata at all
        QCOMPARE(run.player()->duration(), Script::L1);
        run.stream()->setTime(450.1);
        run.f().frames(1);
        QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
        QVERIFY(DeviceStore::get("firstVideoWatched").toBool());
    }

    void endOfCase3LeadsToPersonalizedEducation()
    {
        ActivityRun run;
        run.open(Script::L1 + Script::L2);  // all open, nothing resumed
        run.chooseCase(3);
        run.startStream(180.5);
        run.net()->clear();
        run.stream()->setTime(180.3);
        run.stream()->send(StreamStatus::PlayStop);
        // The menu first, GetURL with UserId only, then the next screen on its completion.
        QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
        QCOMPARE(run.f().app()->currentScreenName(), QStringLiteral("ACTIVITY"));
        QCOMPARE(run.net()->count("GetURL"), 0);
        run.f().settle();  // the case's end is saved first
        QCOMPARE(run.net()->count("GetURL"), 1);
        QCOMPARE(run.lastBody("GetURL"), (QJsonObject{{"UserId", Script::UserId}}));
        QCOMPARE(run.f().app()->currentScreenName(), QStringLiteral("PersonalizedEducation"));
        QVERIFY(DeviceStore::get("ThirdVideoWatched").toBool());
    }

    void endOfCase3StaysOnTheMenuWhenGetUrlFails()
    {
        ActivityRun run;
        run.net()->on(QStringLiteral("GetURL"), 500, R"({"Message":"Error","ExceptionMessage":"down"})");
        run.open(Script::L1 + Script::L2);
        run.chooseCase(3);
        run.startStream(180.5);
        run.stream()->setTime(180.3);
        run.stream()->send(StreamStatus::PlayStop);
        run.f().settle();
        QCOMPARE(run.f().app()->currentScreenName(), QStringLiteral("ACTIVITY"));
        QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
    }

    void teardownOnHome()
    {
        ActivityRun run;
        startCase1(run, Script::L1, true);
        run.stream()->setTime(139.1);
        run.f().frames(1);
        run.f().advance(900);  // the question is on screen
        videoPlayer *p = run.player();
        QuestionSlideContainer *q = p->questionContainer();
        QPointer<Clip> slide = q->_questionSlide;
        QVERIFY(slide && slide->opacity() > 0.9);
        const int closed = FakeStream::closedCount;
        QVERIFY(run.f().shows("homeMc"));
        qobject_cast<Clip *>(run.f().find("homeMc"))->click();  // the player is gone once events run
        QCOMPARE(FakeStream::closedCount, closed + 1);
        QVERIFY(p->tornDown());
        QVERIFY(!p->subscribed());
        QVERIFY(!p->progressTimerRunning());
        QVERIFY(!p->hideTimerRunning());
        QVERIFY(!q->hasEventListener(AppEvent::CONTINUE_VIDEO));
        run.f().settle();
        for (const char *symbol : {"PlayPauseButton", "PlaybarMc", "vProgressBar", "ProgressBullet", "videoMask"})
            QVERIFY2(run.f().instances(symbol).isEmpty(), symbol);
        QVERIFY(run.f().instances("topBar").isEmpty());
        QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
        QVERIFY(!run.loader()->isAutoVideoPlay);
        // The slide fades to transparent over 0.4 s and stays where it is.
        run.f().advance(450);
        QVERIFY(slide);
        QCOMPARE(slide->opacity(), 0.0);
    }

    void unloadTearsThePlayerDown()
    {
        ActivityRun run;
        startCase1(run);
        const int closed = FakeStream::closedCount;
        run.f().app()->changeScreen(QStringLiteral("DASHBOARD"));
        run.f().settle();
        QCOMPARE(FakeStream::closedCount, closed + 1);
        QCOMPARE(run.f().app()->clipHolder()->childItems().size(), 1);  // the dashboard's stand-in
    }

    // A video that cannot be played takes the indicator down and says so, once; home
    // still leads back to the waiting room.
    void unplayableVideoIsReported_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("fault");
        QTest::newRow("ipad: the file is missing") << "ipad" << "not found";
        QTest::newRow("ipad: playback failed") << "ipad" << "failed";
        QTest::newRow("android: the connection is refused") << "android" << "refused";
        QTest::newRow("android: the stream is not found") << "android" << "not found";
        QTest::newRow("android: a broken-off session given up") << "android" << "given up";
    }
    void unplayableVideoIsReported()
    {
        QFETCH(QString, profile);
        QFETCH(QString, fault);
        ActivityRun run(profile);
        DeviceStore::set(QStringLiteral("firstVideoWatched"), true);  // the seek bar takes taps
        run.open(Script::L1);
        run.chooseCase(1);
        if (fault == "refused") {
            run.connection()->refuse();
        } else {
            if (profile == "android")
                run.connection()->accept();
            if (fault == "given up")
                run.startStream(Script::L1);
            else
                run.f().app()->setLoadingVisibility(true);
            run.stream()->send(fault == "not found" ? StreamStatus::NotFound : StreamStatus::Failed);
            // A second report tells nothing new.
            run.stream()->send(StreamStatus::Failed);
        }
        run.f().settle();
        QVERIFY(!run.f().app()->loadingVisible());
        QVERIFY(run.player()->isUnplayable());
        QCOMPARE(run.f().dialogs().size(), 1);
        QCOMPARE(run.f().dialogTitle(), QStringLiteral("Case Video"));
        QCOMPARE(run.f().dialogMessage(), videoPlayer::UnplayableMessage);
        QVERIFY(!run.player()->progressTimerRunning());
        QVERIFY(run.f().closeDialog());
        // Controls made before the failure do nothing now; nothing brings "Loading…" back.
        if (QQuickItem *bar = run.f().find("PlaybarMc")) {
            QVERIFY(run.f().tap(run.f().instances("videoMask").first()));
            QVERIFY(run.f().tap(bar));
            QVERIFY(!run.f().app()->loadingVisible());
        }
        QVERIFY(run.f().tap("homeMc"));
        run.f().settle();
        QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
        QVERIFY(!run.loader()->player());
    }

    // The end of a case goes to the server as the case's end, not as the last periodic
    // save, which rounds down a second short of it; a case reviewed behind the furthest
    // position saves nothing at its end.
    void completionSavesTheCaseEnd_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("kase");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<int>("saved");  // -1: no save at the end
        QTest::newRow("android case 1") << "android" << 1 << 0.0 << 450.2 << 450;
        QTest::newRow("android case 2") << "android" << 2 << Script::L1 << 320.0 << int(Script::L1 + Script::L2);
        QTest::newRow("ipad case 1, stop a second short") << "ipad" << 1 << 0.0 << 449.3 << 450;
        QTest::newRow("android case 1 reviewed after case 2") << "android" << 1 << Script::L1 + 100 << 450.2 << -1;
    }
    void completionSavesTheCaseEnd()
    {
        QFETCH(QString, profile);
        QFETCH(int, kase);
        QFETCH(double, progress);
        QFETCH(double, playhead);
        QFETCH(int, saved);
        ActivityRun run(profile);
        run.open(kase == 1 && progress == 0 ? Script::L1 : Script::L1 + Script::L2);
        run.chooseCase(kase);
        if (profile == "android")
            run.connection()->accept();
        run.startStream(kase == 1 ? Script::L1 + 0.4 : Script::L2 + 0.4);
        run.loader()->progressTime = progress;
        run.stream()->pause();
        run.stream()->setTime(playhead - 0.5);
        run.f().frames(1);
        run.f().advance(1000);  // a periodic save, rounded down
        run.net()->clear();
        run.stream()->setTime(playhead);
        if (profile == "ipad")
            run.stream()->send(StreamStatus::PlayStop);
        else
            run.f().frames(1);
        run.f().settle();
        QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
        if (saved < 0) {
            QCOMPARE(run.net()->count("SetUserProgress"), 0);
            return;
        }
        QCOMPARE(run.net()->count("SetUserProgress"), 1);
        QCOMPARE(run.lastBody("SetUserProgress").value("Progress").toInt(), saved);
        QVERIFY(run.loader()->progressTime >= saved);
        // The next case's button is open at once.
        QVERIFY(qobject_cast<Clip *>(run.f().find(run.loader()->menu(), kase == 1 ? "btn2" : "btn3"))->buttonMode());
    }

    // Closing the information popup while a decision point's question is up leaves the
    // picture still behind the question; outside a decision point it plays on.
    void infoPopupOverADecisionPoint()
    {
        ActivityRun run;
        startCase1(run, Script::L1, true);
        FakeStream *s = run.stream();
        s->setTime(139.1);
        run.f().frames(1);
        run.f().advance(900);  // the question is on screen
        QVERIFY(run.player()->questionContainer()->_questionSlide);
        QVERIFY(!s->playing());
        auto *app = run.f().app();
        app->openCMEpopup();
        app->menuBtnHandler(run.f().find(run.f().find("popupMc"), "btnClose"));
        QVERIFY(!s->playing());
        answerDecision(run);
        QVERIFY(s->playing());
        app->openCMEpopup();
        QVERIFY(!s->playing());
        app->menuBtnHandler(run.f().find(run.f().find("popupMc"), "btnClose"));
        QVERIFY(s->playing());
    }
};

SOLVANE_TEST_MAIN(TestVideoPlayer)
#include "tst_video_player.moc"
