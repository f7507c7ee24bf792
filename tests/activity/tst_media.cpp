// The real media backend, in real time (bounded): a short clip made here, played over
// HTTPS from a local file server and over RTMP from a private nginx-rtmp, first through
// the stream layer, then as a case through the player. Each sees the start, the
// duration, a seek and the end.
#include "ActivityScript.h"
#include "MediaServers.h"
#include "activity/ActivityLoader.h"
#include "activity/MediaTrust.h"
#include "activity/MediaModule.h"
#include "activity/VideoPlane.h"
#include "activity/videoPlayer.h"
#include "platform/AppSettings.h"
#include "platform/Clip.h"
#include "platform/DeviceStore.h"
#include "platform/TimeSource.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// The clip runs a little past its nominal length, as the case videos do, because the
// streaming server holds back a file's last frame.
constexpr double kLength = 6;
constexpr double kClipSeconds = 6.6;
const char *const kIpadFile = "T2DM_Enduring_Tablet_Case01_1000x650_V2.mp4";
const char *const kAndroidFile = "T2DM_Enduring_Tablet_Case01_1280x700_V2.mp4";

// Real playback runs as fast as the machine lets it: every wait is for the event, with a
// bound only a hang reaches.
constexpr int kHang = 90000;

// Real time for the backend, the same time on the app's clock for its ticks and timers.
template <class Done> bool pumpUntil(Done done, int timeoutMs = kHang)
{
    QElapsedTimer t;
    t.start();
    qint64 last = 0;
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
        const qint64 now = t.elapsed();
        TimeSource::instance()->advance(now - last);
        last = now;
    }
    return true;
}

// The decoder outputs the backend's player hears of going while it is being destroyed.
QStringList g_playerLog;
QtMessageHandler g_otherLog = nullptr;
void keepPlayerLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "qt.multimedia.player") == 0) {
        if (message.startsWith(QLatin1String("Removed pad")))
            g_playerLog << message;
    } else if (g_otherLog) {
        g_otherLog(type, context, message);
    }
}

struct Seen {
    bool started = false;
    bool full = false;
    bool stopped = false;
    double duration = 0;
    QList<StreamStatus> statuses;
};
}

class TestMedia : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    HttpsFileServer m_https;
    RtmpServer m_rtmp;
    QString m_skip;

private slots:
    void initTestCase()
    {
        if (!MediaTools::available(&m_skip))
            return;
        // The streaming server's worker runs unprivileged and must reach the files.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeOther | QFile::ReadOther |
                                                QFile::ExeGroup | QFile::ReadGroup);
        QDir().mkpath(m_dir.filePath("ipad"));
        QDir().mkpath(m_dir.filePath("android"));
        QString error;
        // The case-video maker's own first seconds of case 1, or a test pattern without it.
        if (!MediaTools::makeCaseClips(m_dir.path(), kClipSeconds, &error) &&
            (!MediaTools::makeClip(m_dir.filePath(QStringLiteral("ipad/") + kIpadFile), kClipSeconds, 1000, 650, &error) ||
             !MediaTools::makeClip(m_dir.filePath(QStringLiteral("android/") + kAndroidFile), kClipSeconds, 1280, 700,
                                   &error)))
            QFAIL(qPrintable(error));
        QVERIFY2(m_https.start(m_dir.filePath("ipad"), &error), qPrintable(error));
        QVERIFY2(m_rtmp.start(m_dir.filePath("android"), &error), qPrintable(error));
        QVERIFY(MediaTrust::trustCaFile(m_https.caFile()));
    }

    void cleanupTestCase()
    {
        m_rtmp.stop();
        m_https.stop();
    }

    void streamLayer_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::newRow("progressive MP4 over HTTPS") << false;
        QTest::newRow("RTMP from nginx-rtmp") << true;
    }
    void streamLayer()
    {
        QFETCH(bool, streaming);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        AppFixture f(streaming ? QStringLiteral("android") : QStringLiteral("ipad"));
        // The real backend, from the media module beside this binary.
        MediaFactory::set(nullptr);
        std::unique_ptr<StreamConnection> owned(MediaFactory::current()->createConnection(nullptr));
        QVERIFY2(MediaModule::isLoaded(), qPrintable(MediaModule::errorString()));
        StreamConnection &connection = *owned;
        bool connected = false, refused = false;
        connect(&connection, &StreamConnection::statusReport, this, [&](ConnectionStatus s) {
            connected = s == ConnectionStatus::Success;
            refused = s == ConnectionStatus::Failed;
        });
        connection.connectTo(streaming ? m_rtmp.url() : QString());
        QVERIFY(pumpUntil([&] { return connected || refused; }));
        QVERIFY(connected);
        auto *stream = connection.createStream();
        Seen seen;
        connect(stream, &VideoStream::metaData, this, [&](double d) { seen.duration = d; });
        connect(stream, &VideoStream::statusReport, this, [&](StreamStatus s) {
            seen.statuses << s;
            seen.started |= s == StreamStatus::PlayStart;
            seen.full |= s == StreamStatus::BufferFull;
            seen.stopped |= s == StreamStatus::PlayStop;
        });
        stream->setFallbackDuration(kLength);
        stream->attachToPlane(videoPlayer::videoViewport(streaming));
        stream->setBufferTime(4);
        const quint64 framesBefore = VideoPlane::framesShown();
        const QElapsedTimer sinceTap = [] { QElapsedTimer t; t.start(); return t; }();
        stream->play(streaming ? QStringLiteral("mp4:") + kAndroidFile : m_https.baseUrl() + kIpadFile);
        // The start, a picture, and the duration from the media itself.
        // A backend that never starts is a fault of the build or the machine: it fails here.
        QVERIFY2(pumpUntil([&] { return seen.started || seen.statuses.contains(StreamStatus::NotFound) ||
                                        seen.statuses.contains(StreamStatus::Failed); }),
                 "the media backend did not start playing");
        QVERIFY2(seen.started, "the stream was refused");
        QVERIFY(pumpUntil([&] { return VideoPlane::framesShown() > framesBefore; }));
        qInfo("first frame after %lld ms", sinceTap.elapsed());
        // The server's length may stand in first; the media's own duration follows.
        QVERIFY(pumpUntil([&] { return seen.duration > kLength; }));
        QVERIFY2(qAbs(seen.duration - kClipSeconds) < 0.3, qPrintable(QString::number(seen.duration)));
        QVERIFY(pumpUntil([&] { return stream->time() > 0.5; }));
        // A seek forward: the playhead goes on from there.
        stream->seek(4.0);
        QVERIFY(pumpUntil([&] { return stream->time() >= 4.0 && stream->time() < 5.5; }));
        QVERIFY(pumpUntil([&] { return seen.full; }));
        // The end: a stop report, with the playhead past the nominal length.
        QVERIFY(pumpUntil([&] { return seen.stopped; }));
        QVERIFY2(stream->time() >= kLength, qPrintable(QString::number(stream->time())));
        stream->close();
        // The backend's decoder tells the player of each of its outputs going: once closed,
        // none is left to go while the player is being destroyed.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia.player.debug=true"));
        g_playerLog.clear();
        g_otherLog = qInstallMessageHandler(keepPlayerLog);
        delete stream;
        qInstallMessageHandler(g_otherLog);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY2(g_playerLog.isEmpty(), qPrintable(g_playerLog.join(QLatin1Char('\n'))));
    }

    void caseThroughThePlayer_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad: HTTPS") << "ipad";
        QTest::newRow("android: RTMP") << "android";
    }
    void caseThroughThePlayer()
    {
        QFETCH(QString, profile);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        MediaFactory::set(nullptr);
        ActivityRun run(profile);
        MediaFactory::set(nullptr);  // the real backend, not the script
        AppSettings::current().videoBaseUrl = m_https.baseUrl();
        AppSettings::current().streamUrl = m_rtmp.url();
        DeviceStore::set(QStringLiteral("firstVideoWatched"), true);  // seek permission
        // Case 1 is this clip: its nominal length is kLength.
        run.open(kLength, kLength, Script::L2, Script::L3);
        run.chooseCase(1);
        videoPlayer *player = run.player();
        QVERIFY(player);
        QVERIFY2(pumpUntil([&] { return player->stream() && player->duration() > 0; }),
                 "the media backend did not start playing");
        // The case's length stands in at the start; the file's own duration replaces it.
        QVERIFY(pumpUntil([&] { return player->duration() > kLength; }));
        QVERIFY2(player->duration() > kLength && player->duration() < kClipSeconds + 0.3,
                 qPrintable(QString::number(player->duration())));
        QVERIFY(pumpUntil([&] { return player->stream()->time() > 1.0; }));
        QVERIFY(pumpUntil([&] { return !run.f().app()->loadingVisible(); }));
        run.f().screenshot(QStringLiteral("activity-playing"));
        // A tap on the seek bar at 60% of its range. The playhead goes there at once; a tap
        // that did not take (a busy machine) is made again, as a participant would.
        Clip *bar = qobject_cast<Clip *>(run.f().instances("PlaybarMc").first());
        const QPointF at = bar->mapToScene(QPointF((bar->width() - 10) * 0.6, bar->height() / 2));
        auto sought = [&] { return player->stream() && player->stream()->time() >= 3.5; };
        for (int attempt = 0; attempt < 3 && !sought(); ++attempt) {
            QVERIFY(run.f().tap(run.f().instances("videoMask").first()));
            QTest::mouseClick(AppFixture::view(), Qt::LeftButton, {}, at.toPoint());
            pumpUntil(sought, 5000);
        }
        QVERIFY(pumpUntil(sought));
        QVERIFY(pumpUntil([&] { return !run.f().app()->loadingVisible(); }));
        // The end: back to the menu, the case recorded on the device.
        DeviceStore::set(QStringLiteral("firstVideoWatched"), false);
        QVERIFY(pumpUntil([&] { return !run.f().instances("mainMenuMc").isEmpty(); }));
        QVERIFY(DeviceStore::get(QStringLiteral("firstVideoWatched")).toBool());
        QVERIFY(!run.loader()->player());
        QVERIFY(run.f().instances("PlayPauseButton").isEmpty());
    }
};

SOLVANE_TEST_MAIN(TestMedia)
#include "tst_media.moc"
