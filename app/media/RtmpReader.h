#pragma once
// Reads one RTMP stream (a recorded file on a streaming server) as an FLV byte stream,
// on a worker thread, for the media backend to play from a QIODevice. A seek is a
// fresh session that asks the server to start at that time; the FLV keeps the server's
// timestamps, so the backend's playhead stays in the file's own seconds.
#include <QIODevice>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class RtmpReader : public QIODevice {
    Q_OBJECT
public:
    // url: rtmp://host:port/app/streamName. startMs: where the server starts sending.
    // connectTimeoutMs: how long reaching the server and starting the stream may take.
    RtmpReader(const QString &url, qint64 startMs, int bufferMs, int connectTimeoutMs = DefaultConnectTimeoutMs,
               QObject *parent = nullptr);
    ~RtmpReader() override;

    void start();
    // Ends the session without waiting for it: a worker stuck on the network finishes on
    // its own, touching nothing of this object, which may go at once.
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
    static constexpr int DefaultConnectTimeoutMs = 10000;

    // A quick check that the server answers: handshake and connect for the url's app,
    // within timeoutMs. Runs on its own thread and calls back on the receiver's thread.
    static void probe(const QString &url, int timeoutMs, QObject *receiver,
                      std::function<void(bool ok, QString error)> done);

    // The text of a session given up because the server did not answer in time.
    static QString timedOutText();

signals:
    void dataArrived();
    // The reading thread is done: complete (the end of the stream) or failed.
    void finished(bool complete);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct Shared;
    // The worker: it holds only what it shares with the reader, never the reader itself.
    static void run(std::shared_ptr<Shared> sh, QPointer<RtmpReader> self, QString url, qint64 startMs, int bufferMs,
                    int connectTimeoutMs);
    void markDrained();
    void announce();

    const QString m_url;
    const qint64 m_startMs;
    const int m_bufferMs;
    const int m_connectTimeoutMs;
    bool m_started = false;
    bool m_drainedSignalled = false;
    // What the worker and this object share; the worker keeps it alive past this object.
    std::shared_ptr<Shared> m_shared;
};
