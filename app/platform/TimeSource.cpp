#include "TimeSource.h"
#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Drives Qt's animation timer (Flickable's glide and rebound, Controls' fades) from
// the frame ticks of virtual time, so those move exactly as far as a test advances.
class VirtualAnimationDriver : public QAnimationDriver {
public:
    using QAnimationDriver::QAnimationDriver;
    qint64 elapsed() const override { return TimeSource::instance()->now() - m_startedAt; }

protected:
    void start() override
    {
        m_startedAt = TimeSource::instance()->now();
        QAnimationDriver::start();
        if (!m_tick)
            m_tick = TimeSource::instance()->onFrame(this, [this] { advance(); });
    }
    void stop() override
    {
        QObject::disconnect(m_tick);
        m_tick = {};
        QAnimationDriver::stop();
    }

private:
    qint64 m_startedAt = 0;
    QMetaObject::Connection m_tick;
};
}

TimeSource *TimeSource::instance()
{
    static TimeSource *s = new TimeSource;
    return s;
}

TimeSource::TimeSource(QObject *parent) : QObject(parent)
{
    m_clock.start();
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(qRound(frameIntervalMs()));
    connect(&m_ticker, &QTimer::timeout, this, &TimeSource::realFrame);
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &TimeSource::fireDueReal);
}

void TimeSource::setVirtual(bool on)
{
    if (m_virtual == on)
        return;
    const qint64 t = now();
    m_virtual = on;
    m_virtualNow = t;
    m_nextFrameAt = double(t) + frameIntervalMs();
    if (on) {
        auto *driver = new VirtualAnimationDriver(this);
        driver->install();
        m_animationDriver = driver;
    } else if (m_animationDriver) {
        auto *driver = static_cast<VirtualAnimationDriver *>(m_animationDriver);
        driver->uninstall();
        driver->deleteLater();
        m_animationDriver = nullptr;
    }
    updateTicker();
    rearmReal();
}

bool TimeSource::isTicking() const
{
    if (m_virtual)
        return isSignalConnected(QMetaMethod::fromSignal(&TimeSource::frameTick));
    return m_ticker.isActive();
}

qint64 TimeSource::now() const
{
    return m_virtual ? m_virtualNow : m_clock.elapsed();
}

void TimeSource::advance(qint64 ms)
{
    if (!m_virtual)
        return;
    const qint64 target = m_virtualNow + ms;
    for (;;) {
        // Work queued so far runs first, as the event loop would run it before time
        // moves on: an animation started just now (its timer starts queued) then
        // takes its first step on the coming frame.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        qint64 nextTimer = m_due.empty() ? std::numeric_limits<qint64>::max() : m_due.begin()->first;
        const bool ticking = isSignalConnected(QMetaMethod::fromSignal(&TimeSource::frameTick));
        // A first listener (say one a timer just added) gets its first tick one
        // interval on, not a burst of the ticks nobody heard.
        if (ticking && (!m_wasTicking || frameDue() < m_virtualNow))
            m_nextFrameAt = double(m_virtualNow) + frameIntervalMs();
        m_wasTicking = ticking;
        qint64 nextFrame = ticking ? frameDue() : std::numeric_limits<qint64>::max();
        qint64 next = std::min(nextTimer, nextFrame);
        if (next > target)
            break;
        m_virtualNow = std::max(m_virtualNow, next);
        if (nextTimer <= nextFrame) {
            auto it = m_due.begin();
            QPointer<AppTimer> t = it->second;
            m_due.erase(it);
            if (t)
                t->fire();
        } else {
            m_nextFrameAt += frameIntervalMs();
            ++m_frames;
            emit frameTick();
        }
    }
    m_virtualNow = target;
}

qint64 TimeSource::frameDue() const
{
    // The tick falls on the first whole ms at or after its time; the small margin
    // keeps rounding in the sum of intervals from pushing a tick a ms late.
    return qint64(std::ceil(m_nextFrameAt - 1e-6));
}

void TimeSource::advanceFrames(int frames)
{
    if (!m_virtual)
        return;
    for (int i = 0; i < frames; ++i) {
        if (!isSignalConnected(QMetaMethod::fromSignal(&TimeSource::frameTick)))
            m_wasTicking = false;
        const qint64 due = m_wasTicking ? frameDue() : qint64(std::ceil(m_virtualNow + frameIntervalMs() - 1e-6));
        advance(std::max<qint64>(due - m_virtualNow, 0));
    }
}

QMetaObject::Connection TimeSource::onFrame(QObject *ctx, std::function<void()> fn)
{
    return connect(this, &TimeSource::frameTick, ctx, std::move(fn));
}

void TimeSource::callLater(qint64 ms, QObject *ctx, std::function<void()> fn)
{
    auto *t = new AppTimer(int(ms), true, ctx);
    connect(t, &AppTimer::timeout, ctx ? ctx : t, [t, fn = std::move(fn)] {
        t->deleteLater();
        fn();
    });
    t->start();
}

void TimeSource::connectNotify(const QMetaMethod &signal)
{
    if (signal != QMetaMethod::fromSignal(&TimeSource::frameTick))
        return;
    if (m_virtual && !m_wasTicking) {
        m_nextFrameAt = double(m_virtualNow) + frameIntervalMs();
        m_wasTicking = true;
    }
    updateTicker();
}

void TimeSource::disconnectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&TimeSource::frameTick) || !signal.isValid())
        QMetaObject::invokeMethod(this, [this] { updateTicker(); }, Qt::QueuedConnection);
}

void TimeSource::updateTicker()
{
    const bool listening = isSignalConnected(QMetaMethod::fromSignal(&TimeSource::frameTick));
    if (!listening)
        m_wasTicking = false;
    const bool want = !m_virtual && listening;
    if (want && !m_ticker.isActive())
        m_ticker.start();
    else if (!want && m_ticker.isActive())
        m_ticker.stop();
}

void TimeSource::realFrame()
{
    ++m_frames;
    emit frameTick();
}

void TimeSource::schedule(AppTimer *t, qint64 due)
{
    unschedule(t);
    m_due.emplace(due, QPointer<AppTimer>(t));
    rearmReal();
}

void TimeSource::unschedule(AppTimer *t)
{
    for (auto it = m_due.begin(); it != m_due.end();) {
        if (it->second == t || it->second.isNull())
            it = m_due.erase(it);
        else
            ++it;
    }
}

void TimeSource::rearmReal()
{
    if (m_virtual || m_due.empty()) {
        m_wake.stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, m_due.begin()->first - now());
    m_wake.start(int(std::min<qint64>(wait, std::numeric_limits<int>::max())));
}

void TimeSource::fireDueReal()
{
    const qint64 t = now();
    while (!m_due.empty() && m_due.begin()->first <= t) {
        auto it = m_due.begin();
        QPointer<AppTimer> timer = it->second;
        m_due.erase(it);
        if (timer)
            timer->fire();
    }
    rearmReal();
}

AppTimer::~AppTimer()
{
    if (m_active)
        TimeSource::instance()->unschedule(this);
}

void AppTimer::start()
{
    m_active = true;
    m_due = TimeSource::instance()->now() + std::max(0, m_interval);
    TimeSource::instance()->schedule(this, m_due);
}

void AppTimer::stop()
{
    if (!m_active)
        return;
    m_active = false;
    TimeSource::instance()->unschedule(this);
    TimeSource::instance()->rearmReal();
}

int AppTimer::remainingTime() const
{
    if (!m_active)
        return -1;
    return int(std::max<qint64>(0, m_due - TimeSource::instance()->now()));
}

void AppTimer::fire()
{
    if (!m_active)
        return;
    if (m_single) {
        m_active = false;
    } else {
        // Repeating timers keep their cadence from the deadline, not from when they ran.
        // A real clock that fell behind (a blocked event loop) skips the missed ticks
        // rather than firing them in a burst; virtual time never falls behind.
        const int step = std::max(1, m_interval);
        m_due += step;
        TimeSource *ts = TimeSource::instance();
        if (!ts->isVirtual() && m_due <= ts->now())
            m_due += ((ts->now() - m_due) / step + 1) * step;
        ts->schedule(this, m_due);
    }
    emit timeout();
}

Tween::Tween(QObject *target, const char *property, double from, double to, double seconds, QObject *parent)
    : QObject(parent), m_target(target), m_property(property), m_from(from), m_to(to), m_ms(seconds * 1000.0)
{
}

void Tween::start()
{
    stop();
    if (!m_target)
        return;
    m_running = true;
    m_started = TimeSource::instance()->now();
    m_target->setProperty(m_property.constData(), m_from);
    m_conn = TimeSource::instance()->onFrame(this, [this] { step(); });
}

void Tween::stop()
{
    if (m_conn)
        QObject::disconnect(m_conn);
    m_running = false;
}

void Tween::step()
{
    if (!m_target) {
        stop();
        return;
    }
    const double elapsed = double(TimeSource::instance()->now() - m_started);
    const double k = m_ms <= 0 ? 1.0 : std::clamp(elapsed / m_ms, 0.0, 1.0);
    m_target->setProperty(m_property.constData(), m_from + (m_to - m_from) * k);
    if (k >= 1.0) {
        stop();
        emit finished();
    }
}
