#include "CourseApi.h"
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

CourseApi::CourseApi(const QString &baseUrl, const QString &caFile, const QString &clientId)
    : m_base(baseUrl), m_clientId(clientId)
{
    if (!m_base.endsWith(QLatin1Char('/')))
        m_base += QLatin1Char('/');
    m_ssl = QSslConfiguration::defaultConfiguration();
    if (!caFile.isEmpty()) {
        QList<QSslCertificate> cas = m_ssl.caCertificates();
        cas += QSslCertificate::fromPath(caFile, QSsl::Pem);
        m_ssl.setCaCertificates(cas);
    }
}

QString CourseApi::enc(const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); }

CourseApi::Reply CourseApi::post(const QString &path, const QJsonObject &body, bool withBody, int timeoutMs)
{
    QNetworkRequest req(QUrl(m_base + path));
    req.setSslConfiguration(m_ssl);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setRawHeader("Accept", "application/json");
    req.setRawHeader("X-Pellacor-Version", m_clientId.toUtf8());
    if (!m_token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    const QByteArray data = withBody ? QJsonDocument(body).toJson(QJsonDocument::Compact) : QByteArray();
    QNetworkReply *r = m_nam.post(req, data);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    Reply out;
    if (!r->isFinished()) {
        r->abort();
        out.error = QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000);
    } else {
        out.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.raw = QString::fromUtf8(r->readAll());
        out.body = QJsonDocument::fromJson(out.raw.toUtf8()).object();
        if (r->error() != QNetworkReply::NoError && out.status == 0)
            out.error = r->errorString();
    }
    r->deleteLater();
    return out;
}

CourseApi::Reply CourseApi::get(const QUrl &url, int timeoutMs)
{
    QNetworkRequest req(url);
    req.setSslConfiguration(m_ssl);
    QNetworkReply *r = m_nam.get(req);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    Reply out;
    if (r->isFinished()) {
        out.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.raw = QString::fromUtf8(r->readAll());
    } else {
        r->abort();
        out.error = QStringLiteral("no answer");
    }
    r->deleteLater();
    return out;
}

bool CourseApi::logIn(const QString &email, const QString &password, QString *error)
{
    m_token.clear();
    const Reply r = post(QStringLiteral("api/Login/LogOn"),
                         {{QStringLiteral("Email"), email}, {QStringLiteral("Password"), password}});
    if (!r.ok()) {
        if (error)
            *error = QStringLiteral("LogOn: HTTP %1 %2 %3").arg(r.status).arg(r.error, r.raw.left(300));
        return false;
    }
    m_token = r.body.value(QStringLiteral("Token")).toString();
    m_id = r.body.value(QStringLiteral("Id")).toVariant().toLongLong();
    m_email = email;
    return true;
}
