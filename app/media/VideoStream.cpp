#include "VideoStream.h"

QString statusName(StreamStatus s)
{
    switch (s) {
    case StreamStatus::PlayStart: return QStringLiteral("play-start");
    case StreamStatus::BufferEmpty: return QStringLiteral("buffer-empty");
    case StreamStatus::BufferFull: return QStringLiteral("buffer-full");
    case StreamStatus::PlayStop: return QStringLiteral("play-stop");
    case StreamStatus::NotFound: return QStringLiteral("not-found");
    case StreamStatus::Failed: return QStringLiteral("failed");
    }
    return {};
}

QString statusName(ConnectionStatus s)
{
    switch (s) {
    case ConnectionStatus::Success: return QStringLiteral("connect-success");
    case ConnectionStatus::Failed: return QStringLiteral("connect-failed");
    case ConnectionStatus::Closed: return QStringLiteral("connect-closed");
    }
    return {};
}

void VideoStream::reportDuration(double seconds)
{
    if (seconds <= 0)
        return;
    m_mediaDuration = true;
    if (seconds == m_duration)
        return;
    m_duration = seconds;
    emit metaData(seconds);
}

void VideoStream::reportStatus(StreamStatus status)
{
    // A source without a duration of its own takes the server's length once it plays.
    if (status == StreamStatus::PlayStart && !m_mediaDuration && m_fallback > 0 && m_duration != m_fallback) {
        m_duration = m_fallback;
        emit metaData(m_fallback);
    }
    emit statusReport(status);
}
