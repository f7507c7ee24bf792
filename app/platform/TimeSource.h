#pragma once
// One clock for every timer, frame tick and tween in the app. Tests switch it to
// virtual time and move it on with advance(), so nothing waits in real time.
#include <QObject>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>

class AppTimer;

class TimeSource : public QObject {
    Q_OBJECT
public:
    static TimeSource *instance();

    // Virtual time: timers, frame ticks and Qt Quick's own animations (the touch
    // scroller's glide and spring, its indicator) only move when advance() is called.
    void setVirtual(bool on);
    bool isVirtual() const { return m_virtual; }

    qint64 now() const;                 // ms since the time source started
    void advance(qint64 ms);            // virtual only; fires everything due, in order
    void advanceFrames(int frames);     // virtual only; exactly N frame ticks

    int frameRate() const { return m_frameRate; }
    double frameIntervalMs() const { return 1000.0 / m_frameRate; }
    qint64 frameCount() const { return m_frames; }
    // Whether frame ticks are being made: only while someone listens.
    bool isTicking() const;

    // Frame tick subscription: the ticker runs only while someone listens.
    QMetaObject::Connection onFrame(QObject *ctx, std::function<void()> fn);

    // One-shot call after ms, bound to ctx's lifetime (ctx may be null: no binding).
    static void callLater(qint64 ms, QObject *ctx, std::function<void()> fn);

signals:
    void frameTick();

private:
    friend class AppTimer;
    explicit TimeSource(QObject *parent = nullptr);
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;
    void updateTicker();
    void realFrame();
    void schedule(AppTimer *t, qint64 due);
    void unschedule(AppTimer *t);
    void rearmReal();
    void fireDueReal();

    bool m_virtual = false;
    int m_frameRate = 30;
    qint64 m_frames = 0;
    qint64 m_virtualNow = 0;
    double m_nextFrameAt = 0;     // virtual: when the next tick falls
    bool m_wasTicking = false;    // virtual: someone listened at the last look
    qint64 frameDue() const;
    QElapsedTimer m_clock;
    QTimer m_ticker;              // real: frame ticks
    QTimer m_wake;                // real: next timer deadline
    std::multimap<qint64, QPointer<AppTimer>> m_due;
    quint64 m_seq = 0;
    QObject *m_animationDriver = nullptr;  // virtual mode: Qt Quick animations on our clock
};

// A timer on the shared time source, with QTimer's shape.
class AppTimer : public QObject {
    Q_OBJECT
public:
    explicit AppTimer(QObject *parent = nullptr) : QObject(parent) {}
    AppTimer(int intervalMs, bool singleShot, QObject *parent = nullptr)
        : QObject(parent), m_interval(intervalMs), m_single(singleShot) {}
    ~AppTimer() override;

    void setInterval(int ms) { m_interval = ms; }
    int interval() const { return m_interval; }
    void setSingleShot(bool s) { m_single = s; }
    bool isSingleShot() const { return m_single; }
    bool isActive() const { return m_active; }
    int remainingTime() const;

public slots:
    void start();
    void start(int ms) { m_interval = ms; start(); }
    void stop();

signals:
    void timeout();

private:
    friend class TimeSource;
    void fire();
    int m_interval = 0;
    bool m_single = false;
    bool m_active = false;
    qint64 m_due = 0;
};

// Tweens a numeric property (opacity by default) on frame ticks of the time source.
class Tween : public QObject {
    Q_OBJECT
public:
    Tween(QObject *target, const char *property, double from, double to, double seconds,
          QObject *parent = nullptr);
    void start();
    void stop();
    bool isRunning() const { return m_running; }
    QObject *target() const { return m_target; }

signals:
    void finished();

private:
    void step();
    QPointer<QObject> m_target;
    QByteArray m_property;
    double m_from, m_to, m_ms;
    qint64 m_started = 0;
    bool m_running = false;
    QMetaObject::Connection m_conn;
};
