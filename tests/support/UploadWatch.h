#pragma once
// Whether the requests the client has in flight have handed their whole bodies to the network.
// That is the last of a request's own events before the server answers (each one restarts the
// client's silence timer), so a test that moves the app's clock up to a timeout waits for it.
#include "net/GameDataService.h"
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>

class UploadWatch : public QObject {
public:
    explicit UploadWatch(AbstractDataService *ws) : QObject(ws)
    {
        connect(ws, &AbstractDataService::requestSent, this, [this, ws] {
            // The reply was made just before this signal; none of its events has come yet.
            const auto replies = ws->networkAccessManager()->findChildren<QNetworkReply *>();
            for (QNetworkReply *r : replies) {
                if (m_live.contains(r))
                    continue;
                m_live.insert(r);
                connect(r, &QObject::destroyed, this, [this, r] {
                    m_live.remove(r);
                    m_uploaded.remove(r);
                });
                connect(r, &QNetworkReply::uploadProgress, this, [this, r](qint64 done, qint64 total) {
                    if (total > 0 && done == total)
                        m_uploaded.insert(r);
                });
            }
        });
    }
    // Every request still open has sent all of its body.
    bool allSent() const
    {
        for (QNetworkReply *r : m_live)
            if (!r->isFinished() && !m_uploaded.contains(r))
                return false;
        return true;
    }

private:
    QSet<QNetworkReply *> m_live, m_uploaded;
};
