#include "RtmpReader.h"
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <mutex>
#include <sys/socket.h>

namespace {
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
    bool setUp(int timeoutSeconds)
    {
        if (!RTMP_SetupURL(r, url.data()))
            return false;
        r->Link.timeout = timeoutSeconds;
        return true;
    }
};
}

RtmpReader::RtmpReader(const QString &url, qint64 startMs, int bufferMs, QObject *parent)
    : QIODevice(parent), m_url(url), m_startMs(startMs), m_bufferMs(bufferMs)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

RtmpReader::~RtmpReader() { stop(); }

void RtmpReader::start()
{
    if (m_thread)
        return;
    m_thread = QThread::create([this] { run(); });
    m_thread->start();
}

void RtmpReader::stop()
{
    if (!m_thread)
        return;
    m_stop = true;
    {
        QMutexLocker lock(&m_mutex);
        m_space.wakeAll();
    }
    // A read blocked on the socket returns once the socket is shut down.
    const int fd = m_socket.load();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void RtmpReader::run()
{
    Session s(m_url);
    bool ok = s.setUp(10);
    QString error;
    if (ok) {
        RTMP_SetBufferMS(s.r, m_bufferMs);
        ok = RTMP_Connect(s.r, nullptr) != 0;
        if (ok)
            m_socket = RTMP_Socket(s.r);
        if (ok && !m_stop)
            ok = RTMP_ConnectStream(s.r, int(m_startMs)) != 0;
        if (!ok)
            error = QStringLiteral("the server refused the stream");
    } else {
        error = QStringLiteral("not a streaming address");
    }
    bool complete = false;
    if (ok) {
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        qint64 total = 0;
        while (!m_stop) {
            const int n = RTMP_Read(s.r, chunk.data(), int(chunk.size()));
            if (n <= 0) {
                // A stream the server cannot play ends before its first byte.
                const int st = s.r->m_read.status;
                complete = total > 0 && !RTMP_IsTimedout(s.r) &&
                           (st == RTMP_READ_COMPLETE || st == RTMP_READ_EOF || n == 0);
                if (!complete)
                    error = total ? QStringLiteral("the stream broke off") : QStringLiteral("the stream was not found");
                break;
            }
            total += n;
            QMutexLocker lock(&m_mutex);
            m_buffer.append(chunk.constData(), n);
            while (m_buffer.size() > MaxBuffered && !m_stop)
                m_space.wait(&m_mutex);
            lock.unlock();
            QMetaObject::invokeMethod(this, &RtmpReader::announce, Qt::QueuedConnection);
        }
    }
    m_socket = -1;
    {
        QMutexLocker lock(&m_mutex);
        m_ended = true;
        m_complete = complete && !m_stop;
        m_failed = !m_complete && !m_stop;
        m_error = error;
    }
    if (!m_stop) {
        QPointer<RtmpReader> self(this);
        QMetaObject::invokeMethod(this, [self, complete] {
            if (!self)
                return;
            emit self->finished(complete);
            self->announce();
            self->markDrained();
        }, Qt::QueuedConnection);
    }
}

qint64 RtmpReader::bytesAvailable() const
{
    QMutexLocker lock(&m_mutex);
    return m_buffer.size() + QIODevice::bytesAvailable();
}

bool RtmpReader::atEnd() const
{
    QMutexLocker lock(&m_mutex);
    return m_ended && m_buffer.isEmpty();
}

bool RtmpReader::isComplete() const
{
    QMutexLocker lock(&m_mutex);
    return m_complete;
}

bool RtmpReader::hasFailed() const
{
    QMutexLocker lock(&m_mutex);
    return m_failed;
}

QString RtmpReader::errorText() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

qint64 RtmpReader::readData(char *data, qint64 maxSize)
{
    QMutexLocker lock(&m_mutex);
    const qint64 n = std::min<qint64>(maxSize, m_buffer.size());
    if (n > 0) {
        memcpy(data, m_buffer.constData(), size_t(n));
        m_buffer.remove(0, n);
        m_space.wakeAll();
    }
    const bool drained = m_ended && m_buffer.isEmpty();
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

void RtmpReader::probe(const QString &url, QObject *receiver, std::function<void(bool, QString)> done)
{
    QPointer<QObject> target(receiver);
    QThread *t = QThread::create([url, target, done = std::move(done)] {
        bool ok = false;
        QString error;
        {
            // The app part of the address is all a connect needs; the name is a placeholder.
            Session s(url + QStringLiteral("/connect"));
            if (!s.setUp(10))
                error = QStringLiteral("not a streaming address");
            else if (!RTMP_Connect(s.r, nullptr))
                error = QStringLiteral("the server did not answer");
            else
                ok = true;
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
