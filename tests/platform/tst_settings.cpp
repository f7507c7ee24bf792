// The device store's flush and the order of the settings' three sources.
#include "AppFixture.h"
#include "platform/AppSettings.h"
#include "platform/DeviceStore.h"
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Environment variables of a test, put back as they were afterwards.
struct Env {
    QList<QByteArray> names;
    void set(const QByteArray &name, const QByteArray &value)
    {
        names << name;
        qputenv(name.constData(), value);
    }
    ~Env()
    {
        for (const QByteArray &n : names)
            qunsetenv(n.constData());
    }
};
}

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void deviceStoreFlushesEveryWrite_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("flag") << "firstVideoWatched" << QVariant(true) << QByteArray("firstVideoWatched=true");
        QTest::newRow("number") << "ParticipantSubModuleId" << QVariant(42) << QByteArray("ParticipantSubModuleId=42");
    }
    void deviceStoreFlushesEveryWrite()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, onDisk);
        QTemporaryDir dir;
        DeviceStore::setDirectory(dir.path());
        QVERIFY(!DeviceStore::has(key));
        QCOMPARE(DeviceStore::get(key, QStringLiteral("none")).toString(), QStringLiteral("none"));
        DeviceStore::set(key, value);
        // On disk at once: the file read as bytes, and by a reader of its own.
        QFile file(DeviceStore::filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll().contains(onDisk), qPrintable(DeviceStore::filePath()));
        QVERIFY(DeviceStore::filePath().contains(QLatin1String(DeviceStore::Name)));
        QSettings other(DeviceStore::filePath(), QSettings::IniFormat);
        QCOMPARE(other.value(key).toString(), value.toString());
        QVERIFY(DeviceStore::has(key));
        QCOMPARE(DeviceStore::get(key).toString(), value.toString());
        DeviceStore::setDirectory(QString());
    }

    void settingsOrder_data()
    {
        QTest::addColumn<QByteArray>("file");      // config file text, "" for none
        QTest::addColumn<QByteArray>("env");       // SOLVANE_API_BASE_URL, "" for unset
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("apiBaseUrl");
        QTest::newRow("default") << QByteArray() << QByteArray() << QStringList{} << "https://127.0.0.1:8443/";
        QTest::newRow("file") << QByteArray("api-base-url=https://file.example/api/\n") << QByteArray()
                              << QStringList{} << "https://file.example/api/";
        QTest::newRow("env over file") << QByteArray("api-base-url=https://file.example/\n")
                                       << QByteArray("https://env.example/") << QStringList{} << "https://env.example/";
        QTest::newRow("flag over env") << QByteArray("api-base-url=https://file.example/\n")
                                       << QByteArray("https://env.example/")
                                       << QStringList{"--api-base-url", "https://flag.example/"} << "https://flag.example/";
        QTest::newRow("flag=value") << QByteArray() << QByteArray("https://env.example/")
                                    << QStringList{"--api-base-url=https://flag.example/"} << "https://flag.example/";
        QTest::newRow("ends in a slash") << QByteArray() << QByteArray() << QStringList{"--api-base-url=https://a.example"}
                                         << "https://a.example/";
    }
    void settingsOrder()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, env);
        QFETCH(QStringList, args);
        QFETCH(QString, apiBaseUrl);
        QTemporaryDir dir;
        Env e;
        if (!file.isEmpty()) {
            const QString path = dir.filePath("solvane.conf");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
            f.close();
            args.prepend(path);
            args.prepend(QStringLiteral("--config"));
        }
        if (!env.isEmpty())
            e.set("SOLVANE_API_BASE_URL", env);
        QString error;
        const AppSettings s = AppSettings::load(args, nullptr, &error);
        QCOMPARE(error, QString());
        QCOMPARE(s.apiBaseUrl, apiBaseUrl);
    }

    void everySettingHasItsThreeSources()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("solvane.conf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("profile=android\nprivacy-policy-url=https://file.example/privacy\nstream-url=rtmp://file.example/cfx/st\n");
        f.close();
        Env e;
        e.set("SOLVANE_CONFIG", path.toLocal8Bit());  // the config file named by the environment
        e.set("SOLVANE_CLIENT_ID", "env-client");
        e.set("SOLVANE_STREAM_URL", "rtmp://env.example/cfx/st");
        QStringList rest;
        const AppSettings s = AppSettings::load({"--probe-url", "https://flag.example/probe", "-platform", "offscreen",
                                                 "--exit-after-first-frame"},
                                                &rest);
        QCOMPARE(s.configFile, path);
        QCOMPARE(s.profile, QStringLiteral("android"));
        QCOMPARE(s.privacyPolicyUrl, QStringLiteral("https://file.example/privacy"));
        QCOMPARE(s.clientId, QStringLiteral("env-client"));
        QCOMPARE(s.streamUrl, QStringLiteral("rtmp://env.example/cfx/st"));
        QCOMPARE(s.probeUrl, QStringLiteral("https://flag.example/probe"));
        // What is not a setting is left for Qt and the app.
        QCOMPARE(rest, (QStringList{"-platform", "offscreen", "--exit-after-first-frame"}));
        for (const QString &k : AppSettings::keys())
            QVERIFY2(AppSettings::usage().contains(QStringLiteral("--") + k), qPrintable(k));
    }

    void requestTimeout_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("ms");
        QTest::newRow("default") << AppSettings().requestTimeout << 30000;
        QTest::newRow("never") << "0" << 0;
        QTest::newRow("longest") << "3600" << 3600000;
        QTest::newRow("spaces") << " 12 " << 12000;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("not a number") << "soon" << -1;
    }
    void requestTimeout()
    {
        QFETCH(QString, value);
        QFETCH(int, ms);
        AppSettings s;
        s.requestTimeout = value;
        QCOMPARE(s.requestTimeoutMs(), ms);
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing config file") << QStringList{"--config", "/nonexistent/solvane.conf"}
                                             << "config file not found: /nonexistent/solvane.conf";
        QTest::newRow("flag without value") << QStringList{"--profile"} << "--profile needs a value";
        QTest::newRow("unknown profile") << QStringList{"--profile", "desktop"} << "profile is ipad or android, not desktop";
        for (const char *bad : {"-1", "soon", "3601", "1.5"})
            QTest::newRow(qPrintable(QStringLiteral("request timeout ") + bad))
                << QStringList{"--request-timeout", bad}
                << QStringLiteral("request-timeout is a whole number of seconds from 0 to 3600, not ") + bad;
        // A stream connection always has a bound: no 0 for never.
        for (const char *bad : {"0", "601", "soon"})
            QTest::newRow(qPrintable(QStringLiteral("stream connect timeout ") + bad))
                << QStringList{"--stream-connect-timeout", bad}
                << QStringLiteral("stream-connect-timeout is a whole number of seconds from 1 to 600, not ") + bad;
    }
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QString got;
        AppSettings::load(args, nullptr, &got);
        QCOMPARE(got, error);
    }
};

SOLVANE_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
