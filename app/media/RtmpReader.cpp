#include "RtmpReader.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <fcntl.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

struct RtmpReader::Shared {
    QMutex mutex;
    QWaitCondition space;
    QByteArray buffer;
    bool ended = false;
    bool complete = false;
    bool failed = false;
    QString error;
    std::atomic<bool> stop{false};
    int socket = -1;  // under mutex: stop() shuts it down, the worker closes it
};

namespace {
// Reads of a running stream wait this long for the server, as librtmp's own default.
constexpr int kReadTimeoutMs = 10000;
// How often a connect in progress looks whether it was stopped.
constexpr int kStopCheckMs = 100;

void quietLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { RTMP_LogSetLevel(RTMP_LOGCRIT); });
}

// librtmp wants a writable, NUL-terminated url that outlives the session.
struct Session {
    QByteArray url;
    RTMP *r = nullptr;
    explicit Session(const QString &u) : url(u.toUtf8())
    {
        quietLibrary();
        r = RTMP_Alloc();
        RTMP_Init(r);
    }
    ~Session()
    {
        RTMP_Close(r);
        RTMP_Free(r);
    }
    bool setUp()
    {
        if (!RTMP_SetupURL(r, url.data()))
            return false;
        r->Link.timeout = kReadTimeoutMs / 1000;
        return true;
    }
};

void setTimeouts(int fd, qint64 ms)
{
    ms = std::max<qint64>(1, ms);  // 0 would mean no limit at all
    timeval tv{time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

enum class Reach { Ok, Refused, TimedOut, Stopped };

// librtmp's own connect waits for the server as long as the system lets it (minutes
// for an address that never answers): the socket is opened here, within the deadline,
// and librtmp does the handshake on it with every read bounded by what is left.
Reach reach(RTMP *r, const QDeadlineTimer &deadline, const std::atomic<bool> &stop,
            const std::function<void(int)> &publish)
{
    const QByteArray host(r->Link.hostname.av_val, r->Link.hostname.av_len);
    addrinfo hints{};
    hints.ai_family = AF_INET;  // as librtmp's own connect
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (host.isEmpty() || ::getaddrinfo(host.constData(), QByteArray::number(r->Link.port).constData(), &hints, &found) != 0 ||
        !found)
        return Reach::Refused;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        ::freeaddrinfo(found);
        return Reach::Refused;
    }
    int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    // From here RTMP_Close closes the socket.
    r->m_sb.sb_socket = fd;
    publish(fd);
    if (rc < 0 && errno != EINPROGRESS)
        return Reach::Refused;
    while (rc < 0) {
        if (stop)
            return Reach::Stopped;
        if (deadline.hasExpired())
            return Reach::TimedOut;
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, int(std::min<qint64>(deadline.remainingTime(), kStopCheckMs)));
        if (n < 0 && errno != EINTR)
            return Reach::Refused;
        if (n > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err)
                return Reach::Refused;
            rc = 0;
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // What librtmp's own connect sets up besides the socket.
    r->m_sb.sb_timedout = FALSE;
    r->m_pausing = 0;
    r->m_fDuration = 0.0;
    r->m_bSendCounter = TRUE;
    if (deadline.hasExpired())
        return Reach::TimedOut;
    setTimeouts(fd, deadline.remainingTime());
    if (stop)
        return Reach::Stopped;
    if (!RTMP_Connect1(r, nullptr))
        return stop ? Reach::Stopped : deadline.hasExpired() || RTMP_IsTimedout(r) ? Reach::TimedOut : Reach::Refused;
    return Reach::Ok;
}

// Runs fn on the main thread if the reader is still there.
void post(const QPointer<RtmpReader> &self, std::function<void(RtmpReader *)> fn)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [self, fn = std::move(fn)] {
            if (self)
                fn(self);
        }, Qt::QueuedConnection);
}
}

RtmpReader::RtmpReader(const QString &url, qint64 startMs, int bufferMs, int connectTimeoutMs, QObject *parent)
    : QIODevice(parent), m_url(url), m_startMs(startMs), m_bufferMs(bufferMs),
      m_connectTimeoutMs(connectTimeoutMs > 0 ? connectTimeoutMs : DefaultConnectTimeoutMs),
      m_shared(std::make_shared<Shared>())
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

RtmpReader::~RtmpReader() { stop(); }

QString RtmpReader::timedOutText() { return QStringLiteral("the server did not answer in time"); }

void RtmpReader::start()
{
    if (m_started)
        return;
    m_started = true;
    QThread *t = QThread::create(&RtmpReader::run, m_shared, QPointer<RtmpReader>(this), m_url, m_startMs, m_bufferMs,
                                 m_connectTimeoutMs);
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

void RtmpReader::stop()
{
    if (!m_started || m_shared->stop.exchange(true))
        return;
    QMutexLocker lock(&m_shared->mutex);
    m_shared->space.wakeAll();
    // A read blocked on the socket returns once the socket is shut down.
    if (m_shared->socket >= 0)
        ::shutdown(m_shared->socket, SHUT_RDWR);
}

void RtmpReader::run(std::shared_ptr<Shared> sh, QPointer<RtmpReader> self, QString url, qint64 startMs, int bufferMs,
                     int connectTimeoutMs)
{
    const QDeadlineTimer deadline(connectTimeoutMs);
    QString error;
    bool complete = false;
    {
        Session s(url);
        bool ok = s.setUp();
        if (ok) {
            RTMP_SetBufferMS(s.r, bufferMs);
            const Reach reached = reach(s.r, deadline, sh->stop, [&sh](int fd) {
                QMutexLocker lock(&sh->mutex);
                sh->socket = fd;
            });
            ok = reached == Reach::Ok;
            if (ok && !sh->stop) {
                setTimeouts(s.r->m_sb.sb_socket, deadline.remainingTime());
                ok = !deadline.hasExpired() && RTMP_ConnectStream(s.r, int(startMs)) != 0;
                if (!ok && deadline.hasExpired())
                    error = RtmpReader::timedOutText();
                setTimeouts(s.r->m_sb.sb_socket, kReadTimeoutMs);
            } else if (reached == Reach::TimedOut) {
                error = RtmpReader::timedOutText();
            }
            if (!ok && error.isEmpty())
                error = QStringLiteral("the server refused the stream");
        } else {
            error = QStringLiteral("not a streaming address");
        }
        if (ok) {
            QByteArray chunk(64 * 1024, Qt::Uninitialized);
            qint64 total = 0;
            while (!sh->stop) {
                const int n = RTMP_Read(s.r, chunk.data(), int(chunk.size()));
                if (n <= 0) {
                    // A stream the server cannot play ends before its first byte.
                    const int st = s.r->m_read.status;
                    complete = total > 0 && !RTMP_IsTimedout(s.r) &&
                               (st == RTMP_READ_COMPLETE || st == RTMP_READ_EOF || n == 0);
                    if (!complete)
                        error = total ? QStringLiteral("the stream broke off")
                                      : QStringLiteral("the stream was not found");
                    break;
                }
                total += n;
                QMutexLocker lock(&sh->mutex);
                sh->buffer.append(chunk.constData(), n);
                while (sh->buffer.size() > RtmpReader::MaxBuffered && !sh->stop)
                    sh->space.wait(&sh->mutex);
                lock.unlock();
                post(self, [](RtmpReader *r) { r->announce(); });
            }
        }
        // No shutdown may reach the socket once the session closes it.
        QMutexLocker lock(&sh->mutex);
        sh->socket = -1;
    }
    const bool stopped = sh->stop;
    {
        QMutexLocker lock(&sh->mutex);
        sh->ended = true;
        sh->complete = complete && !stopped;
        sh->failed = !sh->complete && !stopped;
        sh->error = error;
    }
    if (!stopped)
        post(self, [complete](RtmpReader *r) {
            QPointer<RtmpReader> alive(r);
            emit r->finished(complete);
            if (!alive)
                return;
            r->announce();
            if (alive)
                r->markDrained();
        });
}

qint64 RtmpReader::bytesAvailable() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->buffer.size() + QIODevice::bytesAvailable();
}

bool RtmpReader::atEnd() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->ended && m_shared->buffer.isEmpty();
}

bool RtmpReader::isComplete() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->complete;
}

bool RtmpReader::hasFailed() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->failed;
}

QString RtmpReader::errorText() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->error;
}

qint64 RtmpReader::readData(char *data, qint64 maxSize)
{
    QMutexLocker lock(&m_shared->mutex);
    QByteArray &buffer = m_shared->buffer;
    const qint64 n = std::min<qint64>(maxSize, buffer.size());
    if (n > 0) {
        memcpy(data, buffer.constData(), size_t(n));
        buffer.remove(0, n);
        m_shared->space.wakeAll();
    }
    const bool drained = m_shared->ended && buffer.isEmpty();
    lock.unlock();
    if (drained)
        QMetaObject::invokeMethod(this, &RtmpReader::markDrained, Qt::QueuedConnection);
    if (n == 0 && drained)
        return -1;
    return n;
}

void RtmpReader::announce()
{
    // The backend reads when told that data is ready.
    emit readyRead();
    emit dataArrived();
}

void RtmpReader::markDrained()
{
    // Called once everything is read: readChannelFinished tells the owner that the
    // backend has had the whole stream.
    if (m_drainedSignalled || !atEnd())
        return;
    m_drainedSignalled = true;
    emit readChannelFinished();
}

void RtmpReader::probe(const QString &url, int timeoutMs, QObject *receiver, std::function<void(bool, QString)> done)
{
    QPointer<QObject> target(receiver);
    if (timeoutMs <= 0)
        timeoutMs = DefaultConnectTimeoutMs;
    QThread *t = QThread::create([url, timeoutMs, target, done = std::move(done)] {
        bool ok = false;
        QString error;
        {
            // The app part of the address is all a connect needs; the name is a placeholder.
            Session s(url + QStringLiteral("/connect"));
            static const std::atomic<bool> never{false};
            if (!s.setUp()) {
                error = QStringLiteral("not a streaming address");
            } else {
                switch (reach(s.r, QDeadlineTimer(timeoutMs), never, [](int) {})) {
                case Reach::Ok: ok = true; break;
                case Reach::TimedOut: error = RtmpReader::timedOutText(); break;
                default: error = QStringLiteral("the server did not answer"); break;
                }
            }
        }
        // Back on the main thread, where the receiver lives and may have gone.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [target, ok, error, done] {
            if (target)
                done(ok, error);
        }, Qt::QueuedConnection);
    });
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}
