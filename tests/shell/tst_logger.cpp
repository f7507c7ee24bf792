// Both remote loggers against a real local server on the test's channel name, and the
// start-up entry reaching the log viewer.
#include "Wait.h"
#include "AppFixture.h"
#include "LogWire.h"
#include "platform/SymbolFactory.h"
#include "shell/Base.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>
#include <functional>

using solvane::logwire::Entry;
using Name = std::optional<QString>;

namespace {

// A viewer as the wire sees it: every line decoded, malformed ones kept as errors.
class Viewer : public QObject {
public:
    QList<Entry> entries;
    QStringList malformed;
    Viewer()
    {
        QLocalServer::removeServer(LogChannel::channelName());
        listening = m_server.listen(LogChannel::channelName());
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                connect(s, &QLocalSocket::readyRead, this, [this, s] {
                    m_buf += s->readAll();
                    for (qsizetype nl; (nl = m_buf.indexOf('\n')) >= 0; m_buf.remove(0, nl + 1)) {
                        QString why;
                        if (auto e = solvane::logwire::decode(m_buf.left(nl), &why))
                            entries << *e;
                        else
                            malformed << why;
                    }
                });
            }
        });
    }
    bool listening = false;
    int connections = 0;
    bool got(const QString &text, int ms = 5000)
    {
        return waitFor([&] { return has(text); }, ms);
    }
    bool has(const QString &text) const
    {
        for (const Entry &e : entries)
            if (e.text == text)
                return true;
        return false;
    }
    // Lets everything sent so far arrive: a marker goes last on the same channel.
    void drain(const std::function<void(const QString &)> &sendMarker)
    {
        const QString marker = QStringLiteral("marker-%1").arg(++m_markers);
        sendMarker(marker);
        QVERIFY(got(marker));
        entries.removeIf([&](const Entry &e) { return e.text == marker; });
    }

private:
    QLocalServer m_server;
    QByteArray m_buf;
    int m_markers = 0;
};

void switchedMarker(const QString &m) { io_debug::RemoteLogger::debug(m); }
void alwaysMarker(const QString &m) { logger::RemoteLogger::debug(m); }
}

class TestLogger : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        io_debug::RemoteLogger::reset();
        logger::RemoteLogger::reset();
    }

    void switchedVariantSwitch_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<bool>("on");
        QTest::newRow("true") << QVariantMap{{"value", true}} << true;
        QTest::newRow("text true") << QVariantMap{{"value", "true"}} << true;
        QTest::newRow("false") << QVariantMap{{"value", false}} << false;
        QTest::newRow("text TRUE") << QVariantMap{{"value", "TRUE"}} << false;
        QTest::newRow("1") << QVariantMap{{"value", 1}} << false;
        QTest::newRow("yes") << QVariantMap{{"value", "yes"}} << false;
        QTest::newRow("no value") << QVariantMap{{"enabled", true}} << false;
    }
    void switchedVariantSwitch()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(bool, on);
        Viewer v;
        QVERIFY(v.listening);
        io_debug::RemoteLogger::executeLog(settings);
        QCOMPARE(io_debug::RemoteLogger::isOn(), on);
        io_debug::RemoteLogger::log(QStringLiteral("a log"));
        io_debug::RemoteLogger::debug(QStringLiteral("a debug"), QStringLiteral("Cls"), QStringLiteral("fn"));
        io_debug::RemoteLogger::error(QStringLiteral("an error"));
        // Turned on again: what follows arrives, and nothing of the above if it was off.
        io_debug::RemoteLogger::executeLog({{"value", true}});
        v.drain(switchedMarker);
        const QList<Entry> sent = on ? QList<Entry>{{"log", "a log", {}, {}},
                                                    {"debug", "a debug", Name("Cls"), Name("fn")},
                                                    {"error", "an error", {}, {}}}
                                     : QList<Entry>{};
        QCOMPARE(v.entries, sent);
        QVERIFY(v.malformed.isEmpty());
    }

    void switchedVariantSendsNothingBeforeItIsSwitchedOn()
    {
        Viewer v;
        io_debug::RemoteLogger::log(QStringLiteral("early log"));
        io_debug::RemoteLogger::error(QStringLiteral("early error"));
        io_debug::RemoteLogger::executeLog({{"value", true}});
        v.drain(switchedMarker);
        QVERIFY(v.entries.isEmpty());
        QCOMPARE(v.connections, 1);
    }

    void alwaysOnVariantNamesAndSwitch()
    {
        Viewer v;
        QVERIFY(logger::RemoteLogger::isOn());
        logger::RemoteLogger::debug(QStringLiteral("0  -->  2"), QStringLiteral("QuestionSlideContainer"),
                                    QStringLiteral("onFadeOut_EH"));
        logger::RemoteLogger::debug(QStringLiteral("plain debug"));
        logger::RemoteLogger::log(QStringLiteral("plain log"));
        logger::RemoteLogger::error(QStringLiteral("plain error"));
        // Off: log and debug are dropped, error still goes and leaves the switch off.
        logger::RemoteLogger::executeLog(false);
        logger::RemoteLogger::log(QStringLiteral("off log"));
        logger::RemoteLogger::debug(QStringLiteral("off debug"));
        logger::RemoteLogger::error(QStringLiteral("off error"));
        QVERIFY(!logger::RemoteLogger::isOn());
        logger::RemoteLogger::executeLog(true);
        v.drain(alwaysMarker);
        const QList<Entry> sent{
            {"debug", "0  -->  2", Name("QuestionSlideContainer"), Name("onFadeOut_EH")},
            {"debug", "plain debug", Name(""), Name("")},
            {"log", "plain log", {}, {}},
            {"error", "plain error", {}, {}},
            {"error", "off error", {}, {}},
        };
        QCOMPARE(v.entries, sent);
    }

    void aSecurityErrorIsReportedOnce()
    {
        Viewer v;
        LogChannel *ch = logger::RemoteLogger::channel();
        ch->handleSocketError(QLocalSocket::SocketAccessError);
        ch->handleSocketError(QLocalSocket::SocketAccessError);  // its own report's refusal
        v.drain(alwaysMarker);
        const QList<Entry> sent{{"error", "SocketAccessError", Name("RemoteLogger"), Name("onReceivedError")}};
        QCOMPARE(v.entries, sent);
        // Once a viewer has taken the channel again, the next one is reported too.
        v.entries.clear();
        ch->handleSocketError(QLocalSocket::SocketAccessError);
        v.drain(alwaysMarker);
        QCOMPARE(v.entries, sent);
        // Other errors (no viewer, viewer gone) are not reported.
        v.entries.clear();
        ch->handleSocketError(QLocalSocket::PeerClosedError);
        ch->handleSocketError(QLocalSocket::ServerNotFoundError);
        v.drain(alwaysMarker);
        QVERIFY(v.entries.isEmpty());
    }

    void withoutAViewerNothingHappensAndALaterViewerGetsWhatFollows()
    {
        QLocalServer::removeServer(LogChannel::channelName());
        QTest::failOnWarning(QRegularExpression(".*"));
        io_debug::RemoteLogger::executeLog({{"value", true}});
        for (int i = 0; i < 200; ++i) {
            io_debug::RemoteLogger::error(QStringLiteral("lost %1").arg(i));
            logger::RemoteLogger::debug(QStringLiteral("lost %1").arg(i));
        }
        QTest::qWait(20);
        Viewer v;
        io_debug::RemoteLogger::error(QStringLiteral("switched, later"));
        logger::RemoteLogger::error(QStringLiteral("always-on, later"));
        QVERIFY(v.got("switched, later"));
        QVERIFY(v.got("always-on, later"));
        QCOMPARE(v.entries.size(), 2);  // nothing of the lost ones
    }

    void aViewerThatGoesAwayAndComesBack()
    {
        io_debug::RemoteLogger::executeLog({{"value", true}});
        {
            Viewer v;
            io_debug::RemoteLogger::debug(QStringLiteral("first"));
            QVERIFY(v.got("first"));
        }
        QTest::qWait(20);
        io_debug::RemoteLogger::debug(QStringLiteral("while away"));
        QTest::qWait(20);
        Viewer again;
        io_debug::RemoteLogger::debug(QStringLiteral("back"));
        QVERIFY(again.got("back"));
        QVERIFY(!again.has("first"));
    }

    void startUpSendsLoggerIsUpAndNothingBefore()
    {
        // The login screen logs while it is built, before the shell switches logging on.
        Mavrin_Activity_MobileApp::registerScreen(QStringLiteral("LOGIN"), [](CourseSession &) -> Screen * {
            io_debug::RemoteLogger::error(QStringLiteral("while the first screen is built"));
            return nullptr;
        });
        Viewer v;
        AppFixture f;
        QVERIFY(v.got("Logger is UP"));
        io_debug::RemoteLogger::error(QStringLiteral("httpStatusHandler : HTTP 500"));
        QVERIFY(v.got("httpStatusHandler : HTTP 500"));
        QCOMPARE(v.entries.first(), (Entry{"debug", "Logger is UP", {}, {}}));
        QVERIFY(!v.has("while the first screen is built"));
    }

    void theLogViewerPrintsTheStartUpEntry()
    {
        QProcess viewer;
        viewer.start(QStringLiteral(LOG_VIEWER_BIN), {"--name", LogChannel::channelName()});
        QVERIFY(viewer.waitForStarted());
        // It listens once its socket exists.
        QVERIFY(waitFor([] {
            QLocalSocket probe;
            probe.connectToServer(LogChannel::channelName());
            return probe.waitForConnected(50);
        }));
        AppFixture::registerBlankScreens({"LOGIN"});
        AppFixture f;
        QByteArray out;
        const bool printed = waitFor([&] {
            out += viewer.readAllStandardOutput();
            return out.contains("Logger is UP");
        });
        viewer.terminate();
        viewer.waitForFinished();
        QVERIFY2(printed, out.constData());
        QVERIFY2(out.contains("debug") && out.contains("Logger is UP"), out.constData());
    }
};

SOLVANE_TEST_MAIN(TestLogger)
#include "tst_logger.moc"
