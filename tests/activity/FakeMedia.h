#pragma once
// A scripted stream layer for the activity's tests and bench: the playhead moves with
// the time source while the stream plays (or is set by the test), and the test sends
// the status reports and metadata a real backend would.
#include "media/VideoStream.h"
#include <QList>
#include <QPointer>
#include <QStringList>

class FakeStream : public VideoStream {
    Q_OBJECT
public:
    explicit FakeStream(QObject *parent = nullptr);
    ~FakeStream() override;

    void play(const QString &source) override;
    void pause() override;
    void resume() override;
    void seek(double seconds) override;
    void close() override;
    void setBufferTime(double seconds) override { m_bufferTime = seconds; }
    double bufferTime() const override { return m_bufferTime; }
    double time() const override;
    void attachToPlane(const QRectF &viewport) override { m_viewport = viewport; }

    // Script.
    void setTime(double seconds);           // the playhead now
    void sendMetaData(double duration) { reportDuration(duration); }
    void send(StreamStatus s) { reportStatus(s); }
    void start(double duration);            // metadata, play-start, buffer-full
    bool playing() const { return m_playing; }
    bool closed() const { return m_closed; }
    QString source() const { return m_source; }
    QRectF viewport() const { return m_viewport; }
    // Every call the player made, in order: "play <src>", "pause", "resume", "seek 141.2", "close".
    QStringList calls;
    // Streams closed in this process; a stream is gone soon after it is closed.
    static int closedCount;

private:
    void sync() const;
    QString m_source;
    double m_bufferTime = 0;
    QRectF m_viewport;
    mutable double m_time = 0;
    mutable qint64 m_since = 0;
    bool m_playing = false;
    bool m_closed = false;
};

class FakeConnection : public StreamConnection {
    Q_OBJECT
public:
    using StreamConnection::StreamConnection;
    void connectTo(const QString &url) override;
    VideoStream *createStream() override;
    void close() override { closed = true; }
    bool isProgressive() const override { return url.isEmpty(); }

    void accept() { emit statusReport(ConnectionStatus::Success); }
    void refuse() { emit statusReport(ConnectionStatus::Failed); }
    QString url;
    bool connected = false;
    bool closed = false;
    QPointer<FakeStream> stream;
};

class FakeMedia : public MediaFactory {
public:
    FakeMedia() { MediaFactory::set(this); }
    ~FakeMedia() override { MediaFactory::set(nullptr); }
    StreamConnection *createConnection(QObject *parent) override;
    QList<QPointer<FakeConnection>> connections;
    FakeConnection *lastConnection() const { return connections.isEmpty() ? nullptr : connections.last().data(); }
    FakeStream *lastStream() const;
};
