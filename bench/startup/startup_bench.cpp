// Start-up benchmark: runs the app and a minimal Qt Quick window as fresh processes,
// in turns, and times each from its start to its first frame on screen; the app's
// resident memory is read at that moment. Both run offscreen with the software scene
// graph, so the figures do not depend on a display or a GPU.
//   startup-bench [--runs N] [--app FILE]   (FILE: another build of the app, e.g. an older one)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace {
struct Run {
    double ms = 0;
    long rssKb = 0;
};

bool runOnce(const QString &program, const QStringList &args, const QProcessEnvironment &env, Run *out)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    QByteArray seen;
    static const QRegularExpression line(QStringLiteral("first-frame rss-kb=(\\d+)"));
    while (t.elapsed() < 30000) {
        if (p.canReadLine() || p.waitForReadyRead(50)) {
            seen += p.readAllStandardOutput();
            const auto m = line.match(QString::fromUtf8(seen));
            if (m.hasMatch()) {
                out->ms = t.nsecsElapsed() / 1e6;
                out->rssKb = m.captured(1).toLong();
                p.waitForFinished(10000);
                return true;
            }
        }
        if (p.state() == QProcess::NotRunning)
            break;
    }
    p.kill();
    p.waitForFinished();
    std::fprintf(stderr, "startup-bench: %s gave no first frame\n%s\n", qPrintable(program),
                 p.readAllStandardError().constData());
    return false;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString cpuModel()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &l : f.readAll().split('\n'))
            if (l.startsWith("model name"))
                return QString::fromUtf8(l.mid(l.indexOf(':') + 1).trimmed());
    return QStringLiteral("unknown");
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 7;
    QString appBin = QStringLiteral(APP_BIN);
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--runs" && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (QByteArray(argv[i]) == "--app" && i + 1 < argc)
            appBin = QString::fromLocal8Bit(argv[++i]);

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("HOME"), home.path());  // no config file or stored state of this machine
    const QStringList appArgs{QStringLiteral("--exit-after-first-frame"), QStringLiteral("--data-dir"), home.path()};

    // One run of each first, not counted: loads the files into the page cache, so every
    // counted run is a fresh process on a warm disk cache.
    Run warm;
    if (!runOnce(appBin, appArgs, env, &warm) || !runOnce(QStringLiteral(PEER_BIN), {}, env, &warm))
        return 1;
    QList<double> appMs, peerMs, appRss, peerRss;
    for (int i = 0; i < runs; ++i) {
        Run a, p;
        if (!runOnce(appBin, appArgs, env, &a) || !runOnce(QStringLiteral(PEER_BIN), {}, env, &p))
            return 1;
        appMs << a.ms;
        peerMs << p.ms;
        appRss << a.rssKb / 1024.0;
        peerRss << p.rssKb / 1024.0;
        std::printf("run %d: app %.0f ms %.1f MB, peer %.0f ms %.1f MB\n", i + 1, a.ms, a.rssKb / 1024.0, p.ms,
                    p.rssKb / 1024.0);
    }
    const double ratio = median(appMs) / median(peerMs);
    std::printf("\napp: %s\n", qPrintable(appBin));
    std::printf("machine: %d cores, %s; Qt %s; offscreen, software scene graph; %d runs each\n",
                QThread::idealThreadCount(), qPrintable(cpuModel()), qVersion(), runs);
    std::printf("| | median | min | max |\n|---|---|---|---|\n");
    std::printf("| app, start to first frame | %.0f ms | %.0f ms | %.0f ms |\n", median(appMs),
                *std::min_element(appMs.begin(), appMs.end()), *std::max_element(appMs.begin(), appMs.end()));
    std::printf("| minimal Qt Quick window | %.0f ms | %.0f ms | %.0f ms |\n", median(peerMs),
                *std::min_element(peerMs.begin(), peerMs.end()), *std::max_element(peerMs.begin(), peerMs.end()));
    std::printf("| app resident memory at first frame | %.1f MB | %.1f MB | %.1f MB |\n", median(appRss),
                *std::min_element(appRss.begin(), appRss.end()), *std::max_element(appRss.begin(), appRss.end()));
    std::printf("| minimal window resident memory | %.1f MB | | |\n", median(peerRss));
    std::printf("\nstart-up ratio app / minimal window: %.2f (goal 1.5 or less): %s\n", ratio,
                ratio <= 1.5 ? "met" : "NOT met");
    std::printf("resident memory: %.1f MB (goal 120 MB or less): %s\n", median(appRss),
                median(appRss) <= 120 ? "met" : "NOT met");
    return 0;
}
