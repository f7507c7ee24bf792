#pragma once
// Turns the hands of the case menu's clock face (clockMc) to the local time, once a second.
#include "platform/Clip.h"
#include <QPointer>
#include <QTime>
#include <functional>

class AppTimer;

class ClockView : public Clip {
    Q_OBJECT
public:
    // menu: the case menu clip that holds clockMc. Never shown itself.
    explicit ClockView(QQuickItem *menu, QObject *owner = nullptr);
    ~ClockView() override;

    void showTime(const QTime &time);
    void runClock();
    void stopClock();
    bool isRunning() const;

    // The time now; tests set a fixed clock.
    static std::function<QTime()> now;

private:
    QPointer<QQuickItem> m_face;
    AppTimer *m_ticker;
};
