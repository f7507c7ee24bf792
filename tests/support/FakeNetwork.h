#pragma once
// A network for screen tests: every request that reaches the wire is recorded, and
// answered from scripted routes through a real QNetworkReply subclass, so the
// web API client runs its whole path (status report, completion, failure). A request
// aborted before the event loop turns never left the device, as on a real socket: it
// is not in the record.
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <functional>

struct RecordedRequest {
    QString url;                        // full URL as sent
    QString path;                       // URL path + query, after the API base
    QByteArray method;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    quint64 serial = 0;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString query(const QString &key) const;   // decoded query value
};

struct ScriptedReply {
    int status = 200;                   // 0: transport failure (connection refused)
    QByteArray body;
    bool securityError = false;         // the TLS handshake is refused
    bool hold = false;                  // stays in flight until FakeNetwork::release()
};

class FakeReply;

class FakeNetwork : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit FakeNetwork(QObject *parent = nullptr);

    // Requests whose path (after the API base, without the query) ends with `route`
    // (case-insensitive) get the next queued reply, or the route's standing reply.
    void on(const QString &route, int status, const QByteArray &body);
    void onJson(const QString &route, const QJsonObject &body, int status = 200);
    void queue(const QString &route, const ScriptedReply &reply);
    void setDefault(const ScriptedReply &reply) { m_default = reply; }

    QList<RecordedRequest> requests;
    QList<RecordedRequest> requestsTo(const QString &route) const;
    const RecordedRequest *last(const QString &route = {}) const;
    int count(const QString &route) const { return int(requestsTo(route).size()); }
    void clear() { requests.clear(); }

    // Replies go out on the next event-loop turn; held ones when released.
    void release();
    int inFlight() const;
    QString apiBase = QStringLiteral("https://127.0.0.1:8443/");

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    struct Route {
        QList<ScriptedReply> queued;
        bool hasStanding = false;
        ScriptedReply standing;
    };
    QMap<QString, Route> m_routes;
    ScriptedReply m_default{404, R"({"Message":"Not Found","ExceptionMessage":"No route in the test"})"};
    QList<QPointer<FakeReply>> m_held;
    quint64 m_serial = 0;
    friend class FakeReply;
    void forget(quint64 serial);
};

class FakeReply : public QNetworkReply {
    Q_OBJECT
public:
    FakeReply(QNetworkAccessManager::Operation op, const QNetworkRequest &req, const ScriptedReply &script,
              QObject *parent);
    void deliver();
    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    bool delivered() const { return m_done; }
    quint64 serial = 0;
    bool onWire = false;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    ScriptedReply m_script;
    QByteArray m_buffer;
    qint64 m_pos = 0;
    bool m_done = false;
};
