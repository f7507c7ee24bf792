#pragma once
// Progress saves the server has not confirmed, kept beside the web API client so that
// they outlive the player: a furthest position sent while the server was away goes out
// again with the next save, when the participant leaves the case, and after the next
// screen's requests, and nothing lower is sent while it is outstanding.
#include <QObject>
#include <QPointer>
#include <QVariant>

class CourseSession;
class GameDataService;

class ProgressLedger : public QObject {
    Q_OBJECT
public:
    // The ledger of the session's client, made on first use; the client owns it.
    static ProgressLedger *of(CourseSession &session);

    // The furthest position that failed to get through, or -1.
    qint64 unconfirmed();

    // Sends v, or the furthest position sent before if that is further: the positions a
    // server receives never go back within a run.
    void send(qint64 v);

    // While a player runs, its own saves carry the outstanding position.
    void playerStarted() { ++m_players; }
    void playerEnded() { m_players = std::max(0, m_players - 1); }

private:
    explicit ProgressLedger(CourseSession &session);
    void forgetOtherParticipant();
    void afterRequest(const QUrl &url);

    CourseSession &m_session;
    GameDataService *m_ws;
    int m_players = 0;
    qint64 m_unconfirmed = -1;
    qint64 m_highest = -1;  // the furthest position sent
    QVariant m_user;
};
