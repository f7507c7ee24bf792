#pragma once
// The stream layer of the case videos. A connection (none for progressive files, a
// server for streams) makes streams; a stream plays one source on the video plane and
// reports its playhead, its duration and its status. The player talks to nothing else,
// so tests put a scripted stream in its place (MediaFactory::set).
#include <QObject>
#include <QRectF>
#include <QString>
#include <QVariantMap>

enum class ConnectionStatus { Success, Failed, Closed };
enum class StreamStatus {
    PlayStart,    // the source was accepted and playback has begun
    BufferEmpty,  // playback waits for data
    BufferFull,   // enough data again (also after a seek)
    PlayStop,     // the media ran out (the end, or a stream that broke off)
    NotFound,     // the source does not exist
    Failed,       // anything else that ends playback
};
QString statusName(StreamStatus s);
QString statusName(ConnectionStatus s);

class VideoStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VideoStream() override = default;

    virtual void play(const QString &source) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void seek(double seconds) = 0;
    virtual void close() = 0;
    virtual void setBufferTime(double seconds) = 0;
    virtual double bufferTime() const = 0;
    // The playhead, in seconds of the source.
    virtual double time() const = 0;
    // Shows the picture on the video plane in this rectangle of the stage.
    virtual void attachToPlane(const QRectF &viewport) = 0;

    // The length the server knows for this source, used when the media itself gives
    // none (a stream may carry no duration), so the end can always be recognised.
    void setFallbackDuration(double seconds) { m_fallback = seconds; }
    double fallbackDuration() const { return m_fallback; }
    // The duration last reported through metaData; 0 before any.
    double duration() const { return m_duration; }

signals:
    void metaData(double duration);
    void cuePoint(const QVariantMap &info);
    void statusReport(StreamStatus status);

protected:
    // Implementations call these; they keep the duration rules in one place.
    void reportDuration(double seconds);
    void reportStatus(StreamStatus status);

private:
    double m_duration = 0;
    double m_fallback = 0;
    bool m_mediaDuration = false;
};

class StreamConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~StreamConnection() override = default;
    // Empty url: progressive playback of files, no server. Otherwise a streaming server.
    virtual void connectTo(const QString &url) = 0;
    virtual VideoStream *createStream() = 0;
    virtual void close() = 0;
    virtual bool isProgressive() const = 0;

signals:
    void statusReport(ConnectionStatus status);
};

// Where connections come from: the real media backend, or a test's scripted one.
class MediaFactory {
public:
    virtual ~MediaFactory() = default;
    virtual StreamConnection *createConnection(QObject *parent) = 0;
    static MediaFactory *current();
    // Tests install their own; nullptr puts the real backend back.
    static void set(MediaFactory *factory);
};
