// solvane-log-viewer: prints the app's remote-log entries as they arrive.
#include "LogViewer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Read end first, write end second. It sits at file scope because a signal handler receives no
// context pointer; both ends stay -1 until pipe() succeeds in main.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls are not allowed, so it only uses the async-signal-safe
// write(). The byte's value is irrelevant: its arrival wakes the notifier in main.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

void writeLine(std::FILE *f, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    // Writes by length, so a NUL character inside an entry does not cut the line short.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fputc('\n', f);
    // Flushed per line: the viewer usually sits behind a pipe (tee, grep, a test).
    std::fflush(f);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("solvane-log-viewer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Listens on the app's remote-log channel and prints one line per entry to stdout:\n"
        "  [level] text  (class name, function name)\n"
        "A missing name shows as -, an empty one as \"\". Connection notes and malformed\n"
        "entries go to stderr."));
    parser.addHelpOption();
    const QCommandLineOption nameOpt(QStringLiteral("name"),
                                     QStringLiteral("Channel name (default %1).")
                                         .arg(QLatin1String(solvane::logwire::kChannelName)),
                                     QStringLiteral("NAME"),
                                     QLatin1String(solvane::logwire::kChannelName));
    parser.addOption(nameOpt);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        writeLine(stderr, QStringLiteral("solvane-log-viewer: unexpected argument %1 (see --help)")
                              .arg(parser.positionalArguments().first()));
        // Usage errors exit with 2, while a failed listen exits with 1.
        return 2;
    }
    const QString name = parser.value(nameOpt);
    // Catches an explicit empty value such as --name=; leaving the option out yields the default.
    if (name.isEmpty()) {
        writeLine(stderr, QStringLiteral("solvane-log-viewer: --name must not be empty"));
        return 2;
    }

    // Quit through the event loop on SIGINT/SIGTERM so the socket file is removed.
    if (::pipe(g_signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char c;
            // Drains the byte, since the notifier would keep firing while the pipe stays readable.
            [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
            QCoreApplication::quit();
        });
        // Installed only once the pipe exists; if pipe() fails, both signals keep their default
        // action and end the process directly.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    // When the reader of stdout goes away, writes now fail with an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared after app, so it is destroyed first, while the application object still exists.
    solvane::logviewer::LogViewer viewer(
        name, [](const QString &l) { writeLine(stdout, l); },
        [](const QString &l) { writeLine(stderr, QStringLiteral("solvane-log-viewer: ") + l); });
    QString error;
    if (!viewer.listen(&error)) {
        writeLine(stderr, QStringLiteral("solvane-log-viewer: ") + error);
        return 1;
    }
    // Sent to stderr to keep stdout for entries, and only after listen() has succeeded.
    writeLine(stderr, QStringLiteral("solvane-log-viewer: listening on %1").arg(viewer.fullServerName()));
    return app.exec();
}
