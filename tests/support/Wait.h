#pragma once
// Waiting on real event-loop work (sockets, other processes) for a condition, with a generous
// bound: a loaded machine is slow, not wrong.
#include <QDeadlineTimer>
#include <QTest>
#include <functional>

inline bool waitFor(const std::function<bool()> &cond, int ms = 15000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}
