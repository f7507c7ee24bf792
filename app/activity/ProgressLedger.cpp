#include "ProgressLedger.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonObject>
#include <algorithm>

namespace {
using App = Mavrin_Activity_MobileApp;
}

ProgressLedger *ProgressLedger::of(GameDataService *ws)
{
    // One ledger per client; a new client (a test's, or after a restart of the layer)
    // starts with a clean one.
    static QPointer<ProgressLedger> ledger;
    if (!ws)
        return nullptr;
    if (!ledger || ledger->m_ws != ws)
        ledger = new ProgressLedger(ws);
    return ledger;
}

ProgressLedger::ProgressLedger(GameDataService *ws) : QObject(ws), m_ws(ws)
{
    connect(ws, &AbstractDataService::requestFinished, this, &ProgressLedger::afterRequest);
}

void ProgressLedger::afterRequest(const QUrl &url)
{
    if (m_players > 0 || m_unconfirmed < 0 || url.path().endsWith(QStringLiteral("/SetUserProgress")))
        return;
    // After the finished request's callbacks, and only if they started nothing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_players == 0 && !m_ws->isBusy() && unconfirmed() >= 0)
                send(m_unconfirmed);
        },
        Qt::QueuedConnection);
}

qint64 ProgressLedger::unconfirmed()
{
    forgetOtherParticipant();
    return m_unconfirmed;
}

void ProgressLedger::send(qint64 v)
{
    forgetOtherParticipant();
    const qint64 progress = std::max({v, m_unconfirmed, m_highest});
    m_highest = progress;
    m_user = App::_profileObj.id;
    const QJsonObject body{{QStringLiteral("UserId"), QJsonValue::fromVariant(App::_profileObj.id)},
                           {QStringLiteral("Progress"), progress}};
    const auto lost = [this, progress] { m_unconfirmed = std::max<qint64>(m_unconfirmed, progress); };
    m_ws->callService(
        QVariant(body), Api::setUserProgress(),
        [this, progress](const ServiceResponse &) {
            if (progress >= m_unconfirmed)
                m_unconfirmed = -1;
        },
        [lost](const ServiceResponse &) { lost(); }, this, lost);
    // The client runs saves quietly: no loading indicator, and none taken down.
}

void ProgressLedger::forgetOtherParticipant()
{
    if (m_user != App::_profileObj.id) {
        m_unconfirmed = -1;
        m_highest = -1;
    }
}
