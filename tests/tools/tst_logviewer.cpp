// solvane-log-viewer as a process: senders connect to its channel and its stdout is read.
#include <QElapsedTimer>
#include "LogWire.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <memory>
#include <signal.h>

using solvane::logwire::Entry;

namespace {

QString uniqueName()
{
    static int n = 0;
    return QStringLiteral("solvane-test-log-%1-%2").arg(QCoreApplication::applicationPid()).arg(++n);
}

// One viewer process with its output split into lines.
struct Viewer
{
    QProcess proc;
    QString name = uniqueName();

    bool start()
    {
        proc.start(QStringLiteral(LOG_VIEWER_BIN), {QStringLiteral("--name"), name});
        if (!proc.waitForStarted(5000))
            return false;
        // Ready once it says where it listens.
        for (int i = 0; i < 50 && !err.contains(QLatin1String("listening on")); ++i)
            pump(100);
        return err.contains(QLatin1String("listening on"));
    }
    void pump(int ms)
    {
        proc.waitForReadyRead(ms);
        out += QString::fromUtf8(proc.readAllStandardOutput());
        err += QString::fromUtf8(proc.readAllStandardError());
    }
    QStringList outLines() const { return out.split('\n', Qt::SkipEmptyParts); }
    bool waitOutLines(int n)
    {
        for (int i = 0; i < 100 && outLines().size() < n; ++i)
            pump(50);
        return outLines().size() >= n;
    }
    bool waitErr(const QString &s)
    {
        for (int i = 0; i < 100 && !err.contains(s); ++i)
            pump(50);
        return err.contains(s);
    }
    ~Viewer()
    {
        // SIGTERM lets the viewer remove its socket file.
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(5000)) {
                proc.kill();
                proc.waitForFinished(5000);
            }
        }
    }
    QString out, err;
};

std::unique_ptr<QLocalSocket> connectTo(const QString &name)
{
    auto s = std::make_unique<QLocalSocket>();
    s->connectToServer(name);
    if (!s->waitForConnected(5000))
        return nullptr;
    return s;
}

void send(QLocalSocket &s, const QByteArray &bytes)
{
    s.write(bytes);
    s.flush();
    // waitForBytesWritten returns after some bytes went out; the rest would wait for an event loop.
    QElapsedTimer t;
    t.start();
    while (s.bytesToWrite() > 0 && t.elapsed() < 10000)
        s.waitForBytesWritten(1000);
}

QByteArray line(const char *method, const char *text, std::optional<QString> c = std::nullopt,
                std::optional<QString> f = std::nullopt)
{
    return solvane::logwire::encode(Entry{method, text, c, f});
}

} // namespace

class TestLogViewer : public QObject
{
    Q_OBJECT
private slots:
    void printsEntriesAndSkipsMalformed()
    {
        Viewer v;
        QVERIFY2(v.start(), qPrintable(v.err));
        auto c = connectTo(v.name);
        QVERIFY(c);
        QByteArray bytes;
        bytes += line("debug", "Logger is UP");
        bytes += "this is not json\n";
        bytes += R"({"method":"warn","args":["x",null,null]})" "\n";
        bytes += "\n";  // blank lines are not entries
        bytes += line("debug", "0  -->  2", QString("QuestionSlideContainer"), QString("onFadeOut_EH"));
        bytes += "{\"method\":\"log\",\"args\":[\"\xff\",null,null]}\n";
        bytes += line("error", "faultHandler : 404\nNot Found", std::nullopt, QString(""));
        send(*c, bytes);
        QVERIFY2(v.waitOutLines(3), qPrintable(v.out + v.err));
        QCOMPARE(v.outLines(), QStringList({
            "[debug] Logger is UP  (-, -)",
            "[debug] 0  -->  2  (QuestionSlideContainer, onFadeOut_EH)",
            "[error] faultHandler : 404\\nNot Found  (-, \"\")",
        }));
        QCOMPARE(v.err.count(QLatin1String("malformed entry skipped")), 3);
        QVERIFY(v.proc.state() == QProcess::Running);
    }

    // An entry split over several writes, two senders interleaved, and a sender that
    // hangs up in the middle of a line.
    void reassemblesLinesPerClient()
    {
        Viewer v;
        QVERIFY2(v.start(), qPrintable(v.err));
        auto a = connectTo(v.name);
        auto b = connectTo(v.name);
        QVERIFY(a && b);
        const QByteArray la = line("log", "from A", QString("A"), QString("fa"));
        send(*a, la.left(10));
        send(*b, line("log", "from B"));
        QVERIFY(v.waitOutLines(1));
        send(*a, la.mid(10));
        QVERIFY(v.waitOutLines(2));
        QCOMPARE(v.outLines(), QStringList({"[log] from B  (-, -)", "[log] from A  (A, fa)"}));

        send(*b, line("debug", "half").left(12));
        b->disconnectFromServer();
        QVERIFY(v.waitErr("unterminated entry dropped"));
        send(*a, line("debug", "A goes on"));
        QVERIFY(v.waitOutLines(3));
        QCOMPARE(v.outLines().last(), QString("[debug] A goes on  (-, -)"));

        // A third sender after others came and went.
        auto c = connectTo(v.name);
        QVERIFY(c);
        send(*c, line("error", "third"));
        QVERIFY(v.waitOutLines(4));
        QCOMPARE(v.outLines().last(), QString("[error] third  (-, -)"));
    }

    void overlongLineIsSkipped()
    {
        Viewer v;
        QVERIFY2(v.start(), qPrintable(v.err));
        auto c = connectTo(v.name);
        QVERIFY(c);
        const QByteArray big(3 << 20, 'x');  // no newline for 3 MiB
        for (qsizetype i = 0; i < big.size(); i += 256 << 10)
            send(*c, big.mid(i, 256 << 10));
        send(*c, "xxx\n" + line("log", "after"));
        QVERIFY2(v.waitOutLines(1), qPrintable(v.err));
        QCOMPARE(v.outLines(), QStringList({"[log] after  (-, -)"}));
        QVERIFY(v.err.contains("longer than"));
    }

    void refusesNameInUseAndReplacesStaleSocket()
    {
        Viewer first;
        QVERIFY2(first.start(), qPrintable(first.err));

        QProcess second;
        second.start(QStringLiteral(LOG_VIEWER_BIN), {"--name", first.name});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("already listening"));

        // A viewer that dies leaves its socket file; the next one must still start.
        ::kill(pid_t(first.proc.processId()), SIGKILL);
        QVERIFY(first.proc.waitForFinished(5000));
        Viewer next;
        next.name = first.name;
        QVERIFY2(next.start(), qPrintable(next.err));
        auto c = connectTo(next.name);
        QVERIFY(c);
        send(*c, line("log", "after restart"));
        QVERIFY(next.waitOutLines(1));
        QCOMPARE(next.outLines(), QStringList({"[log] after restart  (-, -)"}));

        // SIGTERM ends it cleanly, and the name is free again.
        next.proc.terminate();
        QVERIFY(next.proc.waitForFinished(5000));
        QCOMPARE(next.proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(next.proc.exitCode(), 0);
        QLocalSocket probe;
        probe.connectToServer(first.name);
        QVERIFY(!probe.waitForConnected(500));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--name";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << "bogus";
        QTest::newRow("stray argument") << QStringList{"x"} << 2 << "unexpected argument";
        QTest::newRow("empty name") << QStringList{"--name", ""} << 2 << "must not be empty";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QProcess p;
        p.start(QStringLiteral(LOG_VIEWER_BIN), args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), exitCode);
        const QString all = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(all.contains(says), qPrintable(all));
    }
};

QTEST_GUILESS_MAIN(TestLogViewer)
#include "tst_logviewer.moc"
