// The activity's timing figures, printed with their goals and peers:
//  - the player's frame-tick work (marker, furthest position, decision points), against
//    an empty subscriber on the same ticker; goal 0.1 ms or less per tick;
//  - from a case's start (the walk-out's start frame) to its first video frame, over a
//    local HTTPS file server (iPad profile) and a local nginx-rtmp (Android profile);
//    goal 1 s or less. Offscreen platform, software scene graph.
#include "ActivityScript.h"
#include "MediaServers.h"
#include "activity/ActivityLoader.h"
#include "activity/MediaModule.h"
#include "activity/MediaTrust.h"
#include "activity/VideoPlane.h"
#include "activity/videoPlayer.h"
#include "platform/AppSettings.h"
#include "platform/Clip.h"
#include "platform/DeviceStore.h"
#include "platform/TimeSource.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <class Done> bool pumpUntil(Done done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    qint64 last = 0;
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(1);
        const qint64 now = t.elapsed();
        TimeSource::instance()->advance(now - last);
        last = now;
    }
    return true;
}
}

class BenchActivity : public QObject {
    Q_OBJECT

private slots:
    void frameTickWork()
    {
        ActivityRun run;
        DeviceStore::set(QStringLiteral("firstVideoWatched"), true);
        run.open(Script::L1);
        run.chooseCase(1);
        run.startStream(Script::L1);
        videoPlayer *p = run.player();
        QVERIFY(p && p->subscribed());
        run.stream()->setTime(10);
        constexpr int kTicks = 20000;
        // The player's own work, as the ticker runs it: marker, furthest point, decision points.
        // The playhead moves on each tick (10 s to 110 s: no decision point), so the marker
        // and the played bar are placed anew every time, as while a case plays.
        std::vector<double> perTick;
        FakeStream *s = run.stream();
        s->pause();
        for (int round = 0; round < 7; ++round) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < kTicks; ++i) {
                s->setTime(10 + 100.0 * i / kTicks);
                p->frameTick();
            }
            perTick.push_back(double(t.nsecsElapsed()) / kTicks / 1e6);
        }
        QVERIFY(p->subscribed());
        // The peer: one empty subscriber on the same ticker, per tick.
        QObject ctx;
        auto c = TimeSource::instance()->onFrame(&ctx, [] {});
        std::vector<double> empty;
        for (int round = 0; round < 7; ++round) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < kTicks; ++i)
                emit TimeSource::instance()->frameTick();
            empty.push_back(double(t.nsecsElapsed()) / kTicks / 1e6);
        }
        QObject::disconnect(c);
        // The whole app's tick while a case plays (the player and everything else that follows the ticker).
        std::vector<double> whole;
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer t;
            t.start();
            TimeSource::instance()->advanceFrames(300);
            whole.push_back(double(t.nsecsElapsed()) / 300 / 1e6);
        }
        std::printf("frame-tick work of the player: median %.5f ms per tick (best %.5f, worst %.5f) over %d ticks x 7; "
                    "goal <= 0.1 ms\n",
                    median(perTick), *std::min_element(perTick.begin(), perTick.end()),
                    *std::max_element(perTick.begin(), perTick.end()), kTicks);
        std::printf("  peer, an empty subscriber on the same ticker: %.5f ms per tick\n", median(empty));
        std::printf("  whole app per tick while a case plays (all subscribers, no rendering): %.5f ms\n",
                    median(whole));
    }

    void tapToFirstFrame_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad, progressive MP4 over HTTPS") << "ipad";
        QTest::newRow("android, RTMP from nginx-rtmp") << "android";
    }
    void tapToFirstFrame()
    {
        QFETCH(QString, profile);
        QString why;
        if (!MediaTools::available(&why))
            QSKIP(qPrintable(why));
        static QTemporaryDir dir;
        static HttpsFileServer https;
        static RtmpServer rtmp;
        static bool ready = false;
        if (!ready) {
            QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ReadOther);
            QString error;
            QVERIFY2(MediaTools::makeCaseClips(dir.path(), 20, &error), qPrintable(error));
            QVERIFY2(https.start(dir.filePath("ipad"), &error), qPrintable(error));
            QVERIFY2(rtmp.start(dir.filePath("android"), &error), qPrintable(error));
            // The app loads the media module when its first case starts; that first case
            // pays this on top of the figures below.
            QElapsedTimer load;
            load.start();
            QVERIFY2(MediaModule::backend(), qPrintable(MediaModule::errorString()));
            std::printf("loading the media module (first case only): %.1f ms\n", double(load.nsecsElapsed()) / 1e6);
            QVERIFY(MediaTrust::trustCaFile(https.caFile()));
            ready = true;
        }
        std::vector<double> ms;
        for (int runNo = 0; runNo < 7; ++runNo) {
            ActivityRun run(profile);
            MediaFactory::set(nullptr);
            AppSettings::current().videoBaseUrl = https.baseUrl();
            AppSettings::current().streamUrl = rtmp.url();
            run.open(Script::L1);
            QVERIFY(run.f().tap("btn1"));
            // The walk-out on virtual time, up to the frame before the start.
            run.f().frames(ActivityLoader::caseInfo(1).startFrame - 2);
            QVERIFY(!run.player());
            const quint64 before = VideoPlane::framesShown();
            QElapsedTimer t;
            t.start();
            TimeSource::instance()->advanceFrames(1);  // the start frame: the case starts
            QVERIFY(run.player());
            QVERIFY(pumpUntil([&] { return VideoPlane::framesShown() > before; }, 10000));
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("%s: start to first video frame median %.0f ms (best %.0f, worst %.0f) over %zu runs; "
                    "goal <= 1000 ms\n",
                    QTest::currentDataTag(), median(ms), *std::min_element(ms.begin(), ms.end()),
                    *std::max_element(ms.begin(), ms.end()), ms.size());
    }
};

SOLVANE_TEST_MAIN(BenchActivity)
#include "bench_activity.moc"
