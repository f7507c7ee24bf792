#include "ClockView.h"
#include "platform/SymbolFactory.h"
#include "platform/TimeSource.h"

std::function<QTime()> ClockView::now = [] { return QTime::currentTime(); };

ClockView::ClockView(QQuickItem *menu, QObject *owner)
    : m_face(SymbolFactory::child(menu, QStringLiteral("clockMc"))), m_ticker(new AppTimer(1000, false, this))
{
    if (owner)
        setParent(owner);
    connect(m_ticker, &AppTimer::timeout, this, [this] { showTime(now()); });
}

ClockView::~ClockView() { stopClock(); }

void ClockView::showTime(const QTime &t)
{
    if (!m_face)
        return;
    auto turn = [this](const char *hand, qreal degrees) {
        if (QQuickItem *h = SymbolFactory::child(m_face, QString::fromLatin1(hand)))
            h->setRotation(degrees);
    };
    turn("mc_second_hand", t.second() * 6.0);
    turn("mc_minute_hand", t.minute() * 6.0);
    turn("mc_hour_hand", t.hour() * 30.0 + t.minute() * 0.5);
}

void ClockView::runClock()
{
    showTime(now());
    m_ticker->start();
}

void ClockView::stopClock() { m_ticker->stop(); }

bool ClockView::isRunning() const { return m_ticker->isActive(); }
