// Without the media module beside the binary (this test is built into a folder of its
// own): the real factory still hands out connections and streams, and they report
// failure, so a case shows a failed source instead of crashing.
#include "ActivityScript.h"
#include "HttpsTestServer.h"
#include "activity/MediaModule.h"
#include "activity/MediaTrust.h"
#include "activity/videoPlayer.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "activity/VideoPlane.h"
#include "media/VideoStream.h"
#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <memory>

class TestMediaAbsent : public QObject {
    Q_OBJECT

private slots:
    void failsInsteadOfPlaying_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("source");
        QTest::newRow("progressive file") << QString() << "https://127.0.0.1:9/case1.mp4";
        QTest::newRow("stream") << "rtmp://127.0.0.1:9/vod" << "mp4:case1.mp4";
    }
    void failsInsteadOfPlaying()
    {
        QFETCH(QString, server);
        QFETCH(QString, source);
        MediaFactory::set(nullptr);
        std::unique_ptr<StreamConnection> connection(MediaFactory::current()->createConnection(nullptr));
        QVERIFY(connection);
        QVERIFY(!MediaModule::isLoaded());
        QVERIFY(!MediaModule::errorString().isEmpty());

        QList<ConnectionStatus> connections;
        connect(connection.get(), &StreamConnection::statusReport, this,
                [&](ConnectionStatus s) { connections << s; });
        connection->connectTo(server);
        QCOMPARE(connection->isProgressive(), server.isEmpty());
        VideoStream *stream = connection->createStream();
        QVERIFY(stream);
        QList<StreamStatus> statuses;
        connect(stream, &VideoStream::statusReport, this, [&](StreamStatus s) { statuses << s; });
        stream->attachToPlane(QRectF(0, 0, 100, 100));
        stream->play(source);
        QVERIFY(statuses.isEmpty());  // reported from the event loop, as a real stream would
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();

        QCOMPARE(connections, QList<ConnectionStatus>{ConnectionStatus::Failed});
        QCOMPARE(statuses, QList<StreamStatus>{StreamStatus::Failed});
        QCOMPARE(VideoPlane::framesShown(), quint64(0));
    }

    // A good CA file is refused too: there is no backend to trust it.
    void trustNeedsTheModule()
    {
        HttpsTestServer server;
        QVERIFY(QFile::exists(server.caFile()));
        QVERIFY(!MediaTrust::trustCaFile(server.caFile()));
        QVERIFY(!MediaModule::isLoaded());
    }

    // Through the player: a case without the module takes "Loading…" down and says it
    // cannot be played, once; home leads back to the waiting room.
    void caseSaysItCannotPlay_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void caseSaysItCannotPlay()
    {
        QFETCH(QString, profile);
        ActivityRun run(profile);
        MediaFactory::set(nullptr);
        run.open(Script::L1);
        run.chooseCase(1);
        QVERIFY(run.player());
        run.f().settle();
        QVERIFY(run.player()->isUnplayable());
        QVERIFY(!run.f().app()->loadingVisible());
        QCOMPARE(run.f().dialogs().size(), 1);
        QCOMPARE(run.f().dialogMessage(), videoPlayer::UnplayableMessage);
        QVERIFY(run.f().closeDialog());
        QVERIFY(run.f().tap("homeMc"));
        QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
    }
};

SOLVANE_TEST_MAIN(TestMediaAbsent)
#include "tst_media_absent.moc"
