#include "FakeMedia.h"
#include "platform/TimeSource.h"

int FakeStream::closedCount = 0;

FakeStream::FakeStream(QObject *parent) : VideoStream(parent) {}

FakeStream::~FakeStream() = default;

void FakeStream::sync() const
{
    const qint64 now = TimeSource::instance()->now();
    if (m_playing)
        m_time += double(now - m_since) / 1000.0;
    m_since = now;
}

double FakeStream::time() const
{
    sync();
    return m_time;
}

void FakeStream::setTime(double seconds)
{
    sync();
    m_time = seconds;
}

void FakeStream::play(const QString &source)
{
    sync();
    m_source = source;
    calls << QStringLiteral("play ") + source;
    m_playing = true;
}

void FakeStream::pause()
{
    sync();
    calls << QStringLiteral("pause");
    m_playing = false;
}

void FakeStream::resume()
{
    sync();
    calls << QStringLiteral("resume");
    if (!m_closed)
        m_playing = true;
}

void FakeStream::seek(double seconds)
{
    sync();
    calls << QStringLiteral("seek ") + QString::number(seconds, 'g', 10);
    m_time = seconds;
}

void FakeStream::close()
{
    sync();
    calls << QStringLiteral("close");
    if (!m_closed)
        ++closedCount;
    m_playing = false;
    m_closed = true;
}

void FakeStream::start(double duration)
{
    if (duration > 0)
        sendMetaData(duration);
    send(StreamStatus::PlayStart);
    send(StreamStatus::BufferFull);
}

void FakeConnection::connectTo(const QString &u)
{
    url = u;
    connected = true;
}

VideoStream *FakeConnection::createStream()
{
    auto *s = new FakeStream(this);
    stream = s;
    return s;
}

StreamConnection *FakeMedia::createConnection(QObject *parent)
{
    auto *c = new FakeConnection(parent);
    connections << c;
    return c;
}

FakeStream *FakeMedia::lastStream() const
{
    for (auto it = connections.crbegin(); it != connections.crend(); ++it)
        if (*it && (*it)->stream)
            return (*it)->stream;
    return nullptr;
}
