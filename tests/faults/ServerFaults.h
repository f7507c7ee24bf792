#pragma once
// The ways the course server fails a participant, as the fault tests stage them on the
// local HTTPS test server.
#include "HttpsTestServer.h"
#include "Wait.h"
#include <QJsonObject>
#include <QTest>
#include <functional>

enum class Fault { Refused, Slow, Status500Json, Status500Html, Dropped, Truncated, WrongCertificate, WrongHost, Expired };
Q_DECLARE_METATYPE(Fault)

namespace faults {

// The fault meets the next request to route, or every request for a server-wide fault (a
// refused connection moves apiPath to an address nobody listens on). A slow answer is
// answerBody after 2.6 s, past the client's 2 s slow-response check.
inline void stage(HttpsTestServer &api, QString &apiPath, Fault fault, const QString &route,
                  const QJsonObject &answerBody = {})
{
    TestReply r;
    switch (fault) {
    case Fault::Refused: apiPath = HttpsTestServer::unreachableUrl(QString()); return;
    case Fault::WrongCertificate: api.setCertificate(HttpsTestServer::Certificate::Untrusted); return;
    case Fault::WrongHost: api.setCertificate(HttpsTestServer::Certificate::WrongHost); return;
    case Fault::Expired: api.setCertificate(HttpsTestServer::Certificate::Expired); return;
    case Fault::Slow:
        r = TestReply::json(answerBody);
        r.delayMs = 2600;
        break;
    case Fault::Status500Json:
        r = TestReply::json({{"Message", "Server Fault"}, {"ExceptionMessage", "Timeout expired"}}, 500);
        break;
    case Fault::Status500Html: r = TestReply::text("<html>Oops</html>", 500); break;
    case Fault::Dropped: r.drop = true; break;
    case Fault::Truncated:
        r = TestReply::text("<html>half", 200);
        r.truncate = true;
        break;
    }
    api.queue(route, r);
}

}  // namespace faults
