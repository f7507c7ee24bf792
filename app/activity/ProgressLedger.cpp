#include "ProgressLedger.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "shell/CourseSession.h"
#include <QJsonObject>
#include <algorithm>

ProgressLedger *ProgressLedger::of(CourseSession &session)
{
    // One ledger per client, its child; a new session (a test's) starts with a clean one.
    GameDataService *ws = session._webServiceInstance;
    if (auto *ledger = ws->findChild<ProgressLedger *>(QString(), Qt::FindDirectChildrenOnly))
        return ledger;
    return new ProgressLedger(session);
}

ProgressLedger::ProgressLedger(CourseSession &session)
    : QObject(session._webServiceInstance), m_session(session), m_ws(session._webServiceInstance)
{
    connect(m_ws, &AbstractDataService::requestFinished, this, &ProgressLedger::afterRequest);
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
    m_user = m_session._profileObj.id;
    const QJsonObject body{{QStringLiteral("UserId"), QJsonValue::fromVariant(m_session._profileObj.id)},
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
    if (m_user != m_session._profileObj.id) {
        m_unconfirmed = -1;
        m_highest = -1;
    }
}
