#pragma once
// Reads one RTMP stream (a recorded file on a streaming server) as an FLV byte stream,
// on a worker thread, for the media backend to play from a QIODevice. A seek is a
// fresh session that asks the server to start at that time; the FLV keeps the server's
// timestamps, so the backend's playhead stays in the file's own seconds.
#include <QIODevice>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

class RtmpReader : public QIODevice {
    Q_OBJECT
public:
    // url: rtmp://host:port/app/streamName. startMs: where the server starts sending.
    RtmpReader(const QString &url, qint64 startMs, int bufferMs, QObject *parent = nullptr);
    ~RtmpReader() override;

    void start();
    // Ends the session; the thread is gone when this returns.
    void stop();

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    bool isComplete() const;   // the server said the stream ended
    bool hasFailed() const;    // the session broke off or never started
    QString errorText() const;
    qint64 startMs() const { return m_startMs; }

    // How many bytes may wait for the backend before reading pauses (the server then
    // waits for us). Generous, so a long pause at a question does not starve the session.
    static constexpr qint64 MaxBuffered = 64 * 1024 * 1024;

    // A quick check that the server answers: handshake and connect for the url's app.
    // Runs on its own thread and calls back on the receiver's thread.
    static void probe(const QString &url, QObject *receiver, std::function<void(bool ok, QString error)> done);

signals:
    void dataArrived();
    // The reading thread is done: complete (the end of the stream) or failed.
    void finished(bool complete);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void run();
    void markDrained();
    void announce();

    const QString m_url;
    const qint64 m_startMs;
    const int m_bufferMs;
    QThread *m_thread = nullptr;
    mutable QMutex m_mutex;
    QWaitCondition m_space;
    QByteArray m_buffer;
    bool m_ended = false;
    bool m_complete = false;
    bool m_failed = false;
    bool m_drainedSignalled = false;
    QString m_error;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_socket{-1};
};
