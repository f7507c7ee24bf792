#pragma once
// The stream layer on Qt Multimedia: progressive files by URL (HTTPS), streams from a
// streaming server through RtmpReader. Status reports come from the player's media
// status; the playhead is the player's position.
#include "VideoStream.h"
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

class QAudioOutput;
class RtmpReader;

class QtVideoStream : public VideoStream {
    Q_OBJECT
public:
    // serverUrl empty: source is a file URL; otherwise source is a stream name on it.
    explicit QtVideoStream(const QString &serverUrl, QObject *parent = nullptr);
    ~QtVideoStream() override;

    void play(const QString &source) override;
    void pause() override;
    void resume() override;
    void seek(double seconds) override;
    void close() override;
    void setBufferTime(double seconds) override { m_bufferTime = seconds; }
    double bufferTime() const override { return m_bufferTime; }
    double time() const override;
    void attachToPlane(const QRectF &viewport) override;

    QMediaPlayer *mediaPlayer() const { return m_player; }
    bool isStreaming() const { return !m_serverUrl.isEmpty(); }

private:
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    void onError(QMediaPlayer::Error error, const QString &text);
    void openStream(double startSeconds);
    void onReaderFinished(RtmpReader *reader, bool complete);
    void bufferFull();
    void bufferEmpty();

    QString m_serverUrl;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_audio = nullptr;
    QPointer<RtmpReader> m_reader;
    QRectF m_viewport;
    bool m_attached = false;
    double m_bufferTime = 0.1;
    double m_time = 0;
    bool m_started = false;     // play-start reported
    bool m_empty = false;       // buffer-empty reported, buffer-full not yet
    bool m_paused = false;
    bool m_closed = false;
    bool m_reopening = false;   // a stream seek waits for its new session
    bool m_reopenReset = false; // ... which has dropped the old one
    double m_reopenTarget = -1;
    bool m_dropped = false;     // the session broke off before the end
    bool m_seekPending = false; // a file seek waits for its first position
    bool m_fullSent = false;
    bool m_failedSent = false;
    int m_reopens = 0;
    QString m_stream;
};

class QtStreamConnection : public StreamConnection {
    Q_OBJECT
public:
    using StreamConnection::StreamConnection;
    void connectTo(const QString &url) override;
    VideoStream *createStream() override;
    void close() override;
    bool isProgressive() const override { return m_url.isEmpty(); }

private:
    QString m_url;
    bool m_connected = false;
};
