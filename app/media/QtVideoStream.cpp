#include "QtVideoStream.h"
#include "MediaPlugin.h"
#include "RtmpReader.h"
#include "TlsAnchors.h"
#include "VideoPicture.h"
#include <QAudioOutput>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcStream, "solvane.media.stream", QtInfoMsg)

namespace {
// A stream that keeps breaking off right after it is reopened is given up.
constexpr int kMaxReopens = 3;

int connectTimeoutMs()
{
    MediaPlugin *plugin = MediaPlugin::instance();
    return plugin && plugin->host().streamConnectTimeoutMs ? plugin->host().streamConnectTimeoutMs()
                                                            : RtmpReader::DefaultConnectTimeoutMs;
}
}

QtVideoStream::QtVideoStream(const QString &serverUrl, QObject *parent)
    : VideoStream(parent), m_serverUrl(serverUrl), m_player(new QMediaPlayer(this)), m_audio(new QAudioOutput(this))
{
    m_player->setAudioOutput(m_audio);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, &QtVideoStream::onMediaStatus);
    connect(m_player, &QMediaPlayer::errorOccurred, this, &QtVideoStream::onError);
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        if (!m_closed)
            reportDuration(double(ms) / 1000.0);
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        if (m_closed || m_reopening)
            return;
        const double t = double(ms) / 1000.0;
        // A new session reports stale positions until its first picture; the server
        // starts at the keyframe before the seek target, a second or two earlier at most.
        if (m_reopenTarget >= 0) {
            if (t < m_reopenTarget - 2.5)
                return;
            m_reopenTarget = -1;
        }
        m_time = t;
        if (m_seekPending && (m_player->mediaStatus() == QMediaPlayer::BufferedMedia ||
                              m_player->mediaStatus() == QMediaPlayer::LoadedMedia)) {
            m_seekPending = false;
            bufferFull();
        }
    });
    // "Stop all sound" silences the case video too.
    if (MediaPlugin *plugin = MediaPlugin::instance())
        connect(plugin, &MediaPlugin::soundStopRequested, this, [this] {
            if (!m_closed)
                m_player->pause();
        });
}

QtVideoStream::~QtVideoStream() { close(); }

void QtVideoStream::attachToPlane(const QRectF &viewport)
{
    m_viewport = viewport;
    m_attached = true;
    m_player->setVideoSink(VideoPicture::attach(viewport));
}

void QtVideoStream::play(const QString &source)
{
    if (m_closed)
        return;
    m_started = false;
    m_empty = false;
    m_fullSent = false;
    if (isStreaming()) {
        m_stream = source;
        m_reopens = 0;
        openStream(0);
    } else {
        if (MediaPlugin *plugin = MediaPlugin::instance(); plugin && plugin->host().caCertificates)
            TlsAnchors::ensureFromSetting(plugin->host().caCertificates());
        m_player->setSource(QUrl(source));
    }
    m_paused = false;
    m_player->play();
}

void QtVideoStream::openStream(double startSeconds)
{
    RtmpReader *old = m_reader;
    const int bufferMs = std::max(1000, int(m_bufferTime * 1000));
    auto *reader = new RtmpReader(m_serverUrl + QLatin1Char('/') + m_stream, qint64(startSeconds * 1000), bufferMs,
                                   connectTimeoutMs(), this);
    m_reader = reader;
    m_dropped = false;
    connect(reader, &RtmpReader::finished, this, [this, reader](bool complete) { onReaderFinished(reader, complete); });
    // The backend ends the media when its device goes away, once it has read it all.
    connect(reader, &QIODevice::readChannelFinished, reader, [reader] {
        if (reader->isComplete())
            reader->deleteLater();
    });
    reader->start();
    if (old) {
        m_reopening = true;
        m_reopenReset = false;
        m_reopenTarget = startSeconds;
        m_time = startSeconds;
        bufferEmpty();
    }
    m_player->setSourceDevice(reader, QUrl(QStringLiteral("stream.flv")));
    if (old) {
        if (m_paused)
            m_player->pause();
        else
            m_player->play();
        old->disconnect(this);
        old->stop();
        old->deleteLater();
    }
}

void QtVideoStream::onReaderFinished(RtmpReader *reader, bool complete)
{
    qCDebug(lcStream) << "stream reader done, complete:" << complete << reader->errorText();
    if (m_closed || reader != m_reader)
        return;
    if (complete) {
        m_reopens = 0;
        return;
    }
    qCWarning(lcStream) << "stream" << m_stream << reader->errorText();
    if (!m_started) {
        reportStatus(StreamStatus::NotFound);
        return;
    }
    if (++m_reopens > kMaxReopens) {
        reportStatus(StreamStatus::Failed);
        return;
    }
    // Broken off (a long pause, the network): carry on from the playhead, now or on resume.
    m_dropped = true;
    if (!m_paused)
        openStream(time());
}

void QtVideoStream::pause()
{
    if (m_closed)
        return;
    m_paused = true;
    m_player->pause();
}

void QtVideoStream::resume()
{
    if (m_closed)
        return;
    m_paused = false;
    if (isStreaming() && m_dropped)
        openStream(time());
    m_player->play();
}

void QtVideoStream::seek(double seconds)
{
    if (m_closed)
        return;
    // There is nothing before the start of a file.
    seconds = std::max(0.0, seconds);
    if (isStreaming()) {
        openStream(seconds);
        return;
    }
    m_seekPending = true;
    m_time = seconds;
    m_player->setPosition(qint64(seconds * 1000));
}

void QtVideoStream::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_reader) {
        RtmpReader *r = m_reader;
        m_reader = nullptr;
        r->disconnect(this);
        r->stop();
        r->deleteLater();
    }
    m_player->stop();
    // The backend's decoder reports each of its outputs going to the player: let it go
    // now, while the player is whole, not from inside the player's destructor.
    m_player->setSource(QUrl());
    m_player->setVideoSink(nullptr);
    if (m_attached)
        VideoPicture::detach();
    m_attached = false;
}

double QtVideoStream::time() const { return m_time; }

void QtVideoStream::bufferFull()
{
    if (m_empty || !m_fullSent) {
        m_empty = false;
        m_fullSent = true;
        reportStatus(StreamStatus::BufferFull);
    }
}

void QtVideoStream::bufferEmpty()
{
    if (m_empty || !m_started)
        return;
    m_empty = true;
    reportStatus(StreamStatus::BufferEmpty);
}

void QtVideoStream::onMediaStatus(QMediaPlayer::MediaStatus status)
{
    qCDebug(lcStream) << "media status" << status << "reopening" << m_reopening << "at" << m_time;
    if (m_closed)
        return;
    // A reopened session first reports the old source going (no media, loading).
    if (m_reopening && !m_reopenReset) {
        if (status == QMediaPlayer::NoMedia || status == QMediaPlayer::LoadingMedia)
            m_reopenReset = true;
        return;
    }
    switch (status) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
        if (m_reopening) {
            m_reopening = false;
            bufferFull();
            return;
        }
        if (!m_started) {
            m_started = true;
            reportStatus(StreamStatus::PlayStart);
        }
        if (!m_seekPending)
            bufferFull();
        break;
    case QMediaPlayer::LoadingMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::StalledMedia:
        if (!m_reopening)
            bufferEmpty();
        break;
    case QMediaPlayer::EndOfMedia:
        if (m_reopening)
            return;
        reportStatus(StreamStatus::PlayStop);
        break;
    case QMediaPlayer::InvalidMedia:
        if (!m_failedSent) {
            m_failedSent = true;
            reportStatus(m_started ? StreamStatus::Failed : StreamStatus::NotFound);
        }
        break;
    case QMediaPlayer::NoMedia:
        break;
    }
}

void QtVideoStream::onError(QMediaPlayer::Error error, const QString &text)
{
    if (m_closed || m_reopening)
        return;
    qCWarning(lcStream) << "media error" << error << text;
    if (!m_failedSent) {
        m_failedSent = true;
        reportStatus(m_started ? StreamStatus::Failed : StreamStatus::NotFound);
    }
}

void QtStreamConnection::connectTo(const QString &url)
{
    m_url = url;
    if (url.isEmpty()) {
        // Progressive playback needs no server: connected at once.
        m_connected = true;
        QMetaObject::invokeMethod(this, [this] {
            if (m_connected)
                emit statusReport(ConnectionStatus::Success);
        }, Qt::QueuedConnection);
        return;
    }
    RtmpReader::probe(url, connectTimeoutMs(), this, [this](bool ok, const QString &error) {
        if (!ok)
            qCWarning(lcStream) << "streaming server" << m_url << error;
        m_connected = ok;
        emit statusReport(ok ? ConnectionStatus::Success : ConnectionStatus::Failed);
    });
}

VideoStream *QtStreamConnection::createStream() { return new QtVideoStream(m_url, this); }

void QtStreamConnection::close()
{
    if (!m_connected)
        return;
    m_connected = false;
    emit statusReport(ConnectionStatus::Closed);
}
