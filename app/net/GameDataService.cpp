#include "GameDataService.h"
#include "platform/TimeSource.h"
#include "shell/DialogManager.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>

namespace {
QPointer<SingleButtonMessageDialog> g_networkDialog;
bool g_networkDialogMade = false;

const QString kErrorText = QStringLiteral("Some Error Occured, Please try again later");

void setLoading(bool on)
{
    if (Mavrin_Activity_MobileApp::exists())
        Mavrin_Activity_MobileApp::getInstance()->setLoadingVisibility(on);
}

// Where a request went, without its query (which can carry an e-mail address).
QString where(const QUrl &url) { return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString(); }

bool parsesAsJson(const QByteArray &text, QJsonDocument *out)
{
    QJsonParseError err{};
    QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError || doc.isNull())
        return false;
    if (out)
        *out = doc;
    return true;
}
}

// Runs of white space before a double quote, and a backslash before one, become one quote.
QByteArray cleanErrorBody(const QByteArray &body)
{
    static const QRegularExpression re(QStringLiteral("(\\s+\"|\\\\\")"));
    return QString::fromUtf8(body).replace(re, QStringLiteral("\"")).toUtf8();
}

AbstractDataService::AbstractDataService(QObject *parent) : QObject(parent)
{
    m_nam = new QNetworkAccessManager(this);
    m_ownNam = true;
    m_slowTimer = new AppTimer(2000, true, this);
    connect(m_slowTimer, &AppTimer::timeout, this, &AbstractDataService::onSlowTimer);
    m_ssl = QSslConfiguration::defaultConfiguration();
    m_ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Network-change notifications, where the platform has a backend for them.
    if (QNetworkInformation::loadDefaultBackend()) {
        if (auto *info = QNetworkInformation::instance())
            connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { start(); });
    }
}

AbstractDataService::~AbstractDataService()
{
    detach();
    stop();
}

void AbstractDataService::setNetworkAccessManager(QNetworkAccessManager *nam)
{
    detach();
    stop();
    if (m_ownNam)
        delete m_nam;
    m_nam = nam;
    m_ownNam = false;
}

bool AbstractDataService::trustCaCertificates(const QString &pemFile)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(pemFile, QSsl::Pem);
    if (certs.isEmpty())
        return false;
    auto cas = m_ssl.caCertificates();
    cas += certs;
    m_ssl.setCaCertificates(cas);
    return true;
}

SingleButtonMessageDialog *AbstractDataService::networkProblemDialog() { return g_networkDialog; }
bool AbstractDataService::networkProblemDialogMade() { return g_networkDialogMade; }
void AbstractDataService::resetRun()
{
    g_networkDialog = nullptr;
    g_networkDialogMade = false;
}

QNetworkRequest AbstractDataService::constructJSONRequest(const QString &requestURL, const QByteArray &,
                                                          const QString &contentType)
{
    QNetworkRequest req{QUrl(requestURL)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    req.setRawHeader("X-Pellacor-Version", m_clientId.toLatin1());
    req.setRawHeader("Accept", "application/json");
    if (!m_token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    req.setSslConfiguration(m_ssl);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return req;
}

void AbstractDataService::load(const QNetworkRequest &request, const QByteArray &body, SuccessCallBack ok,
                               FaultCallBack fault, QPointer<QObject> context, bool hasContext)
{
    // One request at a time: a new one abandons the one in flight, unheard.
    detach();
    setLoading(true);
    m_ok = std::move(ok);
    m_fault = std::move(fault);
    m_context = context;
    m_hasContext = hasContext;
    m_statusSeen = false;
    m_securityRefused = false;
    QNetworkReply *reply = m_nam->post(request, body);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractDataService::onStatus);
    connect(reply, &QNetworkReply::finished, this, &AbstractDataService::onFinished);
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractDataService::onSslErrors);
    m_slowTimer->start();
    emit requestSent(request.url());
}

void AbstractDataService::detach()
{
    if (!m_reply)
        return;
    QNetworkReply *r = m_reply;
    m_reply = nullptr;
    disconnect(r, nullptr, this, nullptr);
    r->abort();
    r->deleteLater();
}

void AbstractDataService::onStatus()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply || m_statusSeen)
        return;
    const QVariant st = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!st.isValid())
        return;  // no status line yet
    m_statusSeen = true;
    m_slowTimer->stop();
    m_slowArmed = false;
    const int status = st.toInt();
    io_debug::RemoteLogger::error(QStringLiteral("httpStatusHandler : HTTP %1 %2").arg(status).arg(where(reply->url())));
    if (status == 500)
        DialogManager::createDialogWithSingleButton(QStringLiteral("Error"), kErrorText, QStringLiteral("Ok"));
}

void AbstractDataService::showCommonError()
{
    DialogManager::createDialogWithSingleButton(QStringLiteral("Error"), kErrorText, QStringLiteral("Ok"));
}

void AbstractDataService::onSslErrors()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply)
        return;
    // Never ignored: the request fails, the participant is told, nothing is called.
    m_securityRefused = true;
}

void AbstractDataService::onFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply)
        return;
    // A transport failure has no status line; it still gets its one status report.
    if (!m_statusSeen) {
        m_statusSeen = true;
        m_slowTimer->stop();
        if (!m_securityRefused) {
            m_slowArmed = false;
            io_debug::RemoteLogger::error(QStringLiteral("httpStatusHandler : HTTP 0 %1").arg(where(reply->url())));
        }
    }
    ServiceResponse resp;
    resp.url = reply->url();
    resp.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    resp.body = reply->readAll();
    resp.errorString = reply->errorString();
    const QNetworkReply::NetworkError err = reply->error();
    const bool securityRefused = m_securityRefused || err == QNetworkReply::SslHandshakeFailedError;
    SuccessCallBack ok = std::move(m_ok);
    FaultCallBack fault = std::move(m_fault);
    const bool contextGone = m_hasContext && m_context.isNull();
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    setLoading(false);
    emit requestFinished(resp.url);

    if (securityRefused) {
        io_debug::RemoteLogger::error(QStringLiteral("securityErrorHandler : ") + resp.errorString);
        DialogManager::createDialogWithSingleButton(QStringLiteral("Security Error"), kErrorText, QStringLiteral("Ok"));
        return;
    }
    const bool success = err == QNetworkReply::NoError && resp.status >= 200 && resp.status < 300;
    if (success) {
        QJsonDocument doc;
        if (!parsesAsJson(resp.body, &doc)) {
            showCommonError();
            return;
        }
        // A login that carries a session token: every later request sends it.
        if (resp.url.path().endsWith(QLatin1String("api/Login/LogOn"), Qt::CaseInsensitive) && doc.isObject()) {
            const QJsonValue tok = doc.object().value(QStringLiteral("Token"));
            if (tok.isString() && !tok.toString().isEmpty())
                m_token = tok.toString();
        }
        if (!contextGone && ok)
            ok(resp);
        return;
    }
    io_debug::RemoteLogger::error(QStringLiteral("faultHandler : HTTP %1 %2 %3")
                                      .arg(resp.status)
                                      .arg(resp.errorString, where(resp.url)));
    QJsonDocument doc;
    if (!parsesAsJson(resp.body, &doc) && !parsesAsJson(cleanErrorBody(resp.body), &doc)) {
        if (resp.status != 500)
            showCommonError();
        return;
    }
    const QJsonObject o = doc.object();
    DialogManager::createDialogWithSingleButton(o.value(QStringLiteral("Message")).toString(),
                                                o.value(QStringLiteral("ExceptionMessage")).toString(),
                                                QStringLiteral("Ok"));
    if (!contextGone && fault)
        fault(resp);
}

void AbstractDataService::onSlowTimer()
{
    if (!m_slowArmed)
        return;
    m_slowArmed = false;
    start();
}

void AbstractDataService::start()
{
    if (m_probe)
        return;  // already running
    if (!m_probeUrl.isValid())
        return;
    QNetworkRequest req(m_probeUrl);
    req.setSslConfiguration(m_ssl);
    req.setTransferTimeout(5000);
    m_probe = m_nam->head(req);
    connect(m_probe, &QNetworkReply::finished, this, &AbstractDataService::onProbeFinished);
}

void AbstractDataService::stop()
{
    if (!m_probe)
        return;
    QNetworkReply *p = m_probe;
    m_probe = nullptr;
    disconnect(p, nullptr, this, nullptr);
    p->abort();
    p->deleteLater();
}

void AbstractDataService::onProbeFinished()
{
    auto *p = qobject_cast<QNetworkReply *>(sender());
    if (!p || p != m_probe)
        return;
    // Any HTTP answer means the service can be reached.
    const bool available = p->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!available && !g_networkDialogMade) {
        g_networkDialogMade = true;
        g_networkDialog = DialogManager::createDialogWithSingleButton(
            QStringLiteral("Network Problem"),
            QStringLiteral("Unable to connect with Internet. Please check your connection and try again."),
            QStringLiteral("Ok"));
    } else if (available && g_networkDialog && g_networkDialog->isShowing()) {
        g_networkDialog->pressOk();
    }
    stop();
}

static QByteArray requestBody(const QVariant &requestVars)
{
    if (requestVars.typeId() == QMetaType::QJsonObject)
        return QJsonDocument(requestVars.toJsonObject()).toJson(QJsonDocument::Compact);
    if (requestVars.typeId() == QMetaType::QVariantMap)
        return QJsonDocument(QJsonObject::fromVariantMap(requestVars.toMap())).toJson(QJsonDocument::Compact);
    return requestVars.toString().toUtf8();  // the empty text: no body
}

void GameDataService::callService(const QVariant &requestVars, const QString &url, SuccessCallBack ok,
                                  FaultCallBack fault)
{
    const QByteArray body = requestBody(requestVars);
    load(constructJSONRequest(url, body), body, std::move(ok), std::move(fault), nullptr, false);
}

void GameDataService::callService(const QVariant &requestVars, const QString &url, SuccessCallBack ok,
                                  FaultCallBack fault, QObject *context)
{
    const QByteArray body = requestBody(requestVars);
    load(constructJSONRequest(url, body), body, std::move(ok), std::move(fault), context, true);
}
