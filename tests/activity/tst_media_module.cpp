// The media module: nothing of it is loaded while the app starts and shows its first
// screen, and it comes from this binary's own folder, whatever the working folder holds.
#include "ActivityScript.h"
#include "media/MediaBackend.h"
#include "activity/MediaModule.h"
#include "activity/VideoPlane.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
QStringList mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash >= 0)
            files << QString::fromLocal8Bit(line.mid(slash));
    }
    return files;
}
}

class TestMediaModule : public QObject {
    Q_OBJECT

private slots:
    // Runs first: later cases load the module into this process.
    void firstScreenLoadsNoMedia_data()
    {
        QTest::addColumn<QString>("library");
        QTest::newRow("the media module") << "libsolvane_media";
        QTest::newRow("Qt Multimedia") << "libQt6Multimedia";
        QTest::newRow("librtmp") << "librtmp";
        QTest::newRow("GnuTLS") << "libgnutls";
        QTest::newRow("GIO") << "libgio-2.0";
        QTest::newRow("PulseAudio") << "libpulse";
    }
    void firstScreenLoadsNoMedia()
    {
        QFETCH(QString, library);
        AppFixture f;
        f.settle();
        QCOMPARE(f.app()->currentScreenName(), QString("LOGIN"));
        QVERIFY(!MediaModule::isLoaded());
        QCOMPARE(VideoPlane::framesShown(), quint64(0));
        const QStringList mapped = mappedFiles();
        QVERIFY(!mapped.isEmpty());
        for (const QString &file : mapped)
            QVERIFY2(!QFileInfo(file).fileName().startsWith(library), qPrintable(file));
    }

    void loadsFromTheExecutableFolderOnly()
    {
        // A module of the same name in the working folder is not what gets loaded.
        QTemporaryDir cwd;
        QFile decoy(cwd.filePath(QFileInfo(MediaModule::fileName()).fileName()));
        QVERIFY(decoy.open(QIODevice::WriteOnly));
        decoy.write("not a library");
        decoy.close();
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        MediaBackend *backend = MediaModule::backend();
        QDir::setCurrent(before);

        QCOMPARE(QFileInfo(MediaModule::fileName()).absolutePath(),
                 QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
        QVERIFY2(backend, qPrintable(MediaModule::errorString()));
        QVERIFY(MediaModule::isLoaded());
        const QStringList mapped = mappedFiles();
        QVERIFY(!mapped.contains(decoy.fileName()));
        // The real factory hands out the module's connections, not stand-ins.
        MediaFactory::set(nullptr);
        std::unique_ptr<StreamConnection> connection(MediaFactory::current()->createConnection(nullptr));
        QVERIFY(connection);
        QCOMPARE(QString(connection->metaObject()->className()), QString("QtStreamConnection"));
    }
};

SOLVANE_TEST_MAIN(TestMediaModule)
#include "tst_media_module.moc"
