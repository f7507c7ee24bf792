#pragma once
// The run's own line to the course server, apart from the app: it logs in as the
// participant and reads back what the server keeps. Blocking calls with a time-out.
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QString>
#include <QVariant>

class CourseApi {
public:
    CourseApi(const QString &baseUrl, const QString &caFile, const QString &clientId);

    struct Reply {
        int status = 0;
        QJsonObject body;
        QString raw;
        QString error;
        bool ok() const { return status == 200 && !body.value(QStringLiteral("IsError")).toBool(); }
    };
    // POST base + path; body a JSON object, or none.
    Reply post(const QString &path, const QJsonObject &body = {}, bool withBody = true, int timeoutMs = 20000);

    Reply get(const QUrl &url, int timeoutMs = 20000);

    bool logIn(const QString &email, const QString &password, QString *error);
    qint64 participantId() const { return m_id; }
    QString email() const { return m_email; }
    static QString enc(const QString &v);

private:
    QNetworkAccessManager m_nam;
    QSslConfiguration m_ssl;
    QString m_base;
    QString m_clientId;
    QString m_token;
    QString m_email;
    qint64 m_id = 0;
};
