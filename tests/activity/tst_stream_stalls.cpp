// Case streams against a streaming server that stalls, through the real media backend
// and real sockets: a session that cannot reach the server fails the case within the
// connect bound, and leaving the case never waits for a session still connecting.
#include "ActivityScript.h"
#include "Wait.h"
#include "activity/ActivityLoader.h"
#include "activity/MediaModule.h"
#include "activity/videoPlayer.h"
#include "platform/AppSettings.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QSocketNotifier>
#include <QTest>
#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A listener on a free port of 127.0.0.1 whose accept queue holds one connection. It
// answers the RTMP handshake of the first `answered` connections and holds every later
// one without a byte; once `fill` is set it stops accepting and parks a connection of its
// own in the queue, so that a further connect gets no answer at all.
class StallingServer {
public:
    int answered = 0;
    bool fillAfterAnswering = false;
    int accepted = 0;

    bool start()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(m_listen, 0) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        m_port = ntohs(a.sin_port);
        m_accept = std::make_unique<QSocketNotifier>(m_listen, QSocketNotifier::Read);
        QObject::connect(m_accept.get(), &QSocketNotifier::activated, [this] { acceptOne(); });
        return true;
    }
    ~StallingServer()
    {
        m_accept.reset();
        m_reads.clear();
        for (int fd : m_held)
            ::close(fd);
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    QString url() const { return QStringLiteral("rtmp://127.0.0.1:%1/cfx/st").arg(m_port); }

    // No room left in the queue: the next connect's SYN is dropped, again and again.
    void fill()
    {
        if (m_filler >= 0)
            return;
        m_accept->setEnabled(false);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_port);
        ::connect(m_filler, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }

private:
    void acceptOne()
    {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        m_held << fd;
        if (accepted++ >= answered)
            return;  // held: never a byte
        if (fillAfterAnswering && accepted >= answered)
            fill();
        // C0 and C1 in, then S0, S1 and S2 (the echo of C1) out.
        auto *n = new QSocketNotifier(fd, QSocketNotifier::Read);
        m_reads.emplace_back(n);
        auto got = std::make_shared<QByteArray>();
        QObject::connect(n, &QSocketNotifier::activated, [n, fd, got] {
            char buf[4096];
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r <= 0) {
                n->setEnabled(false);
                return;
            }
            const bool before = got->size() >= 1537;
            got->append(buf, int(r));
            if (before || got->size() < 1537)
                return;
            QByteArray out(1, '\x03');
            out += QByteArray(1536, '\0');
            out += got->mid(1, 1536);
            ::write(fd, out.constData(), size_t(out.size()));
        });
    }

    int m_listen = -1;
    int m_port = 0;
    int m_filler = -1;
    QList<int> m_held;
    std::unique_ptr<QSocketNotifier> m_accept;
    std::vector<std::unique_ptr<QSocketNotifier>> m_reads;
};

// The streaming layer's warnings, to tell a bounded failure from any other.
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;
void keepWarnings(QtMsgType type, const QMessageLogContext &ctx, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
    if (g_previous)
        g_previous(type, ctx, text);
}
const QString kTimedOut = QStringLiteral("did not answer in time");
}

class TestStreamStalls : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        g_warnings.clear();
        g_previous = qInstallMessageHandler(keepWarnings);
    }
    void cleanup() { qInstallMessageHandler(g_previous); }

    // The server never gets as far as answering: the case is given up after the bound
    // (one second here), told to the participant, and home leads back to the menu.
    void unansweredServerFailsTheCase_data()
    {
        QTest::addColumn<bool>("noAnswerToConnect");
        QTest::newRow("accepts and stalls the handshake") << false;
        QTest::newRow("a connect that gets no answer") << true;
    }
    void unansweredServerFailsTheCase()
    {
        QFETCH(bool, noAnswerToConnect);
        StallingServer server;
        QVERIFY(server.start());
        if (noAnswerToConnect)
            server.fill();
        ActivityRun run(QStringLiteral("android"));
        MediaFactory::set(nullptr);  // the real backend
        AppSettings::current().streamUrl = server.url();
        AppSettings::current().streamConnectTimeout = QStringLiteral("1");
        run.open(Script::L1);
        run.chooseCase(1);
        videoPlayer *player = run.player();
        QVERIFY(player);
        QVERIFY2(MediaModule::isLoaded(), qPrintable(MediaModule::errorString()));
        // Without a bound the system gives up only after minutes.
        QVERIFY(waitFor([&] { return player->isUnplayable(); }, 60000));
        QVERIFY2(g_warnings.join('\n').contains(kTimedOut), qPrintable(g_warnings.join('\n')));
        QVERIFY(!run.f().app()->loadingVisible());
        QCOMPARE(run.f().dialogMessage(), videoPlayer::UnplayableMessage);
        QVERIFY(run.f().closeDialog());
        QVERIFY(run.f().tap("homeMc"));
        QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
    }

    // The server answers the connection check, then takes no more connections: the case's
    // session hangs in its connect. Leaving the case, and then the screen, goes on at
    // once; a reader that waited for its session would hold the UI for minutes here.
    void leavingWhileTheSessionConnects()
    {
        StallingServer server;
        server.answered = 1;
        server.fillAfterAnswering = true;
        QVERIFY(server.start());
        ActivityRun run(QStringLiteral("android"));
        MediaFactory::set(nullptr);
        AppSettings::current().streamUrl = server.url();
        AppSettings::current().streamConnectTimeout = QStringLiteral("600");
        run.open(Script::L1);
        run.chooseCase(1);
        videoPlayer *player = run.player();
        QVERIFY(player);
        QVERIFY(waitFor([&] { return player->stream() != nullptr || player->isUnplayable(); }));
        QVERIFY(!player->isUnplayable());
        QCOMPARE(server.accepted, 1);
        QVERIFY(run.f().tap("homeMc"));
        QVERIFY(!run.f().instances("mainMenuMc").isEmpty());
        QVERIFY(!run.loader()->player());
        // Again from the menu, with the connection check itself stuck, left by leaving the screen.
        run.chooseCase(1);
        QVERIFY(run.player());
        run.f().app()->changeScreen(QStringLiteral("DASHBOARD"));
        run.f().settle();
        QCOMPARE(run.f().app()->currentScreenName(), QStringLiteral("DASHBOARD"));
    }
};

SOLVANE_TEST_MAIN(TestStreamStalls)
#include "tst_stream_stalls.moc"
