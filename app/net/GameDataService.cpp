#include "GameDataService.h"
#include "Endpoints.h"
#include "platform/TimeSource.h"
#include "platform/Log.h"
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>

bool AbstractDataService::s_networkProblemReported = false;

namespace {
const QString kErrorText = QStringLiteral("Some Error Occured, Please try again later");

// The endpoints that record what the participant did, by the end of their path.
const char *const kRecordPaths[] = {
    "/api/Profile/CreateUser",
    "/api/Profile/UpdateUser",
    "/api/Login/ForgotPassword",
    "/api/Activities/GetActivities",  // the dashboard's start of the activity
    "/api/activities/SetUserProgress",
    "/api/activities/SubmitAnswer",
    "/api/ParticipantQuestion/SaveQuestions",
    "/api/ParticipantActivities/ConfirmInterventionPlan",
    "/api/ParticipantQuestion/SaveEvaluationQuestions",
    "/api/certificate/SendCertificate",
    "/api/Login/LogOut",  // a later read must not abandon it: the session would stay open
};

bool pathEndsWith(const QUrl &url, const char *tail)
{
    return url.path().endsWith(QLatin1String(tail), Qt::CaseInsensitive);
}

// Where a request went, without its query (which can carry an e-mail address).
QString where(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// Qt's error strings can quote the whole URL, query and all: the log gets the error's name.
QString errorName(QNetworkReply::NetworkError e)
{
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(e);
    return key ? QString::fromLatin1(key) : QString::number(int(e));
}

QString origin(const QUrl &u)
{
    return u.scheme().toLower() + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':') +
           QString::number(u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80));
}

bool isLogOn(const QUrl &u) { return u.path().endsWith(QLatin1String("/api/Login/LogOn"), Qt::CaseInsensitive); }

// A bearer token as RFC 6750 spells it; anything else (line breaks included) is not sent.
bool wellFormedToken(const QString &t)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._~+/-]+=*$"));
    return t.size() <= 4096 && re.match(t).hasMatch();
}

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
    m_probeTimer = new AppTimer(ProbeTimeoutMs, true, this);
    connect(m_probeTimer, &AppTimer::timeout, this, [this] { probeReport(false); });
    m_transferTimer = new AppTimer(m_transferTimeoutMs, true, this);
    connect(m_transferTimer, &AppTimer::timeout, this, &AbstractDataService::onTransferTimeout);
}

void AbstractDataService::setTransferTimeout(int ms)
{
    m_transferTimeoutMs = ms;
    if (ms > 0)
        m_transferTimer->setInterval(ms);
    else
        m_transferTimer->stop();
}

const QSslConfiguration &AbstractDataService::ssl() const
{
    if (!m_ssl) {
        m_ssl = QSslConfiguration::defaultConfiguration();
        m_ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
    return *m_ssl;
}

void AbstractDataService::watchNetwork()
{
    if (m_watching)
        return;
    m_watching = true;
    // Network-change notifications, where the platform has a backend for them; headless
    // machines often have none, and the slow-response check then stands alone.
    if (QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend()) {
        if (auto *info = QNetworkInformation::instance()) {
            connect(info, &QNetworkInformation::reachabilityChanged, this, &AbstractDataService::networkChanged);
            connect(info, &QNetworkInformation::transportMediumChanged, this, &AbstractDataService::networkChanged);
        }
    }
}

AbstractDataService::~AbstractDataService()
{
    dropAll();
    stop();
}

void AbstractDataService::setNetworkAccessManager(QNetworkAccessManager *nam)
{
    dropAll();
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
    // The default configuration loads the system's roots on demand and lists none; setting
    // a list turns that off, so the system's roots go into the list too.
    ssl();
    QList<QSslCertificate> cas = m_ssl->caCertificates();
    if (cas.isEmpty())
        cas = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &c : certs)
        if (!cas.contains(c))
            cas << c;
    m_ssl->setCaCertificates(cas);
    m_ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
    return true;
}

void AbstractDataService::setSessionToken(const QString &token)
{
    if (!wellFormedToken(token)) {
        forgetSession();
        return;
    }
    m_token = token;
    const QString base = Api::base();
    m_tokenOrigin = base.isEmpty() ? QString() : origin(QUrl(base));
}

void AbstractDataService::forgetSession()
{
    m_token.clear();
    m_tokenOrigin.clear();
}

void AbstractDataService::resetRun() { s_networkProblemReported = false; }

bool AbstractDataService::recordsAction(const QUrl &url)
{
    for (const char *tail : kRecordPaths)
        if (pathEndsWith(url, tail))
            return true;
    return false;
}

bool AbstractDataService::runsQuietly(const QUrl &url)
{
    return pathEndsWith(url, "/api/activities/SetUserProgress") || pathEndsWith(url, "/api/Login/LogOut");
}

QNetworkRequest AbstractDataService::constructJSONRequest(const QString &requestURL, const QByteArray &,
                                                          const QString &contentType)
{
    QNetworkRequest req{QUrl(requestURL)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    req.setRawHeader("X-Pellacor-Version", m_clientId.toLatin1());
    req.setRawHeader("Accept", "application/json");
    // The token goes back only where it came from.
    if (!m_token.isEmpty() && origin(req.url()) == m_tokenOrigin)
        req.setRawHeader("Authorization", "Bearer " + m_token.toLatin1());
    req.setSslConfiguration(ssl());
    // Redirects are not followed: a 3xx is an answer like any other, and no header
    // (the token least of all) goes anywhere the caller did not name.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return req;
}

void AbstractDataService::beginRequest(const QUrl &url)
{
    if (isLogOn(url))
        forgetSession();
}

void AbstractDataService::load(const QNetworkRequest &request, const QByteArray &body, SuccessCallBack ok,
                               FaultCallBack fault, QPointer<QObject> context, bool hasContext,
                               UnheardCallBack unheard)
{
    // Only TLS carries the participant's data; anything else is refused before it is sent.
    if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        refuse(QStringLiteral("not an HTTPS address: ") + where(request.url()));
        this->unheard(std::move(unheard), context, hasContext);
        return;
    }
    Pending p;
    p.request = request;
    p.body = body;
    p.ok = std::move(ok);
    p.fault = std::move(fault);
    p.unheard = std::move(unheard);
    p.context = context;
    p.hasContext = hasContext;
    p.record = recordsAction(request.url());
    p.quiet = runsQuietly(request.url());
    if (!p.record) {
        // A newer read makes older ones pointless; records stay where they are.
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (it->record) {
                ++it;
                continue;
            }
            this->unheard(std::move(it->unheard), it->context, it->hasContext);
            it = m_queue.erase(it);
        }
        if (m_reply && !m_currentRecord)
            detach();
    }
    const bool quiet = p.quiet;
    m_queue.push_back(std::move(p));
    if (!quiet)
        emit loadingChanged(true);
    if (!m_finishing)
        sendNext();
}

void AbstractDataService::sendNext()
{
    if (m_reply || m_queue.empty())
        return;
    Pending p = std::move(m_queue.front());
    m_queue.pop_front();
    watchNetwork();
    m_statusSeen = false;
    m_securityRefused = false;
    m_timedOut = false;
    m_securityDescription.clear();
    m_ok = std::move(p.ok);
    m_fault = std::move(p.fault);
    m_unheard = std::move(p.unheard);
    m_context = p.context;
    m_hasContext = p.hasContext;
    m_currentRecord = p.record;
    m_currentQuiet = p.quiet;
    QNetworkReply *reply = m_nam->post(p.request, p.body);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractDataService::onStatus);
    connect(reply, &QNetworkReply::finished, this, &AbstractDataService::onFinished);
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractDataService::onSslErrors);
    // Any byte either way shows the server is still there: the timeout counts silence.
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractDataService::onTransferActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractDataService::onTransferActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractDataService::onTransferActivity);
    m_slowTimer->start();
    if (m_transferTimeoutMs > 0)
        m_transferTimer->start();
    emit requestSent(p.request.url());
}

void AbstractDataService::updateLoading()
{
    bool waited = m_reply && !m_currentQuiet;
    for (const Pending &p : m_queue)
        waited = waited || !p.quiet;
    emit loadingChanged(waited);
}

void AbstractDataService::detach()
{
    m_ok = nullptr;
    m_fault = nullptr;
    UnheardCallBack abandoned = std::move(m_unheard);
    m_unheard = nullptr;
    m_transferTimer->stop();
    if (!m_reply)
        return;
    QNetworkReply *r = m_reply;
    m_reply = nullptr;
    disconnect(r, nullptr, this, nullptr);
    r->abort();
    r->deleteLater();
    unheard(std::move(abandoned), m_context, m_hasContext);
}

void AbstractDataService::dropAll()
{
    detach();
    std::deque<Pending> waiting;
    waiting.swap(m_queue);
    for (Pending &p : waiting)
        unheard(std::move(p.unheard), p.context, p.hasContext);
}

void AbstractDataService::unheard(UnheardCallBack fn, QPointer<QObject> context, bool hasContext)
{
    if (!fn)
        return;
    // Queued: the caller may be in the middle of starting the next request.
    QMetaObject::invokeMethod(
        this,
        [fn = std::move(fn), context, hasContext] {
            if (!hasContext || context)
                fn();
        },
        Qt::QueuedConnection);
}

void AbstractDataService::onTransferActivity()
{
    if (sender() == m_reply && m_transferTimer->isActive())
        m_transferTimer->start();
}

void AbstractDataService::onTransferTimeout()
{
    if (!m_reply)
        return;
    m_timedOut = true;
    // The reply reports finished as it aborts: from there on a transport failure like any other.
    m_reply->abort();
}

void AbstractDataService::reportStatus(QNetworkReply *reply, int status)
{
    m_statusSeen = true;
    m_slowTimer->stop();
    m_slowArmed = false;
    const QString what = status ? QStringLiteral("HTTP %1").arg(status)
                                : QStringLiteral("no HTTP status (%1)")
                                      .arg(m_timedOut ? QStringLiteral("TimeoutError") : errorName(reply->error()));
    Log::error(QStringLiteral("httpStatusHandler : ") + what + QLatin1Char(' ') + where(reply->url()));
    if (status)
        emit serverAnswered();
    if (status == 500)
        showCommonError();
}

void AbstractDataService::onStatus()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply || m_statusSeen)
        return;
    const QVariant st = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!st.isValid())
        return;  // the headers are not complete yet
    reportStatus(reply, st.toInt());
}

void AbstractDataService::showCommonError() { emit errorReported(QStringLiteral("Error"), kErrorText); }

void AbstractDataService::refuse(const QString &description)
{
    Log::error(QStringLiteral("securityErrorHandler : ") + description);
    emit securityRefused();
}

void AbstractDataService::onSslErrors(const QList<QSslError> &errors)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply)
        return;
    // Never ignored: the request fails, the participant is told, nothing is called.
    m_securityRefused = true;
    QStringList texts;
    for (const QSslError &e : errors)
        texts << e.errorString();
    m_securityDescription = texts.join(QStringLiteral("; "));
}

void AbstractDataService::onFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply)
        return;
    // What the callbacks start waits behind what was already waiting.
    const bool nested = m_finishing;
    m_finishing = true;
    finish(reply);
    m_finishing = nested;
    if (!nested)
        sendNext();
}

void AbstractDataService::finish(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError err = reply->error();
    const bool securityRefused = m_securityRefused || err == QNetworkReply::SslHandshakeFailedError;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Every answer gets its one status report, a transport failure too; a refused
    // handshake is no answer and leaves the slow-response check as it was.
    if (!m_statusSeen) {
        if (securityRefused)
            m_slowTimer->stop();
        else
            reportStatus(reply, status);
    }
    ServiceResponse resp;
    resp.url = reply->url();
    resp.status = status;
    resp.body = reply->readAll();
    resp.errorString = reply->errorString();
    SuccessCallBack ok = std::move(m_ok);
    FaultCallBack fault = std::move(m_fault);
    UnheardCallBack lost = std::move(m_unheard);
    m_ok = nullptr;
    m_fault = nullptr;
    m_unheard = nullptr;
    m_transferTimer->stop();
    const QPointer<QObject> context = m_context;
    const bool hasContext = m_hasContext;
    const QString failure = m_timedOut ? QStringLiteral("TimeoutError") : errorName(err);
    const bool contextGone = m_hasContext && m_context.isNull();
    const QString securityDescription = m_securityDescription;
    const bool quiet = m_currentQuiet;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    if (!quiet)
        updateLoading();
    emit requestFinished(resp.url);

    if (securityRefused) {
        refuse((securityDescription.isEmpty() ? errorName(err) : securityDescription) + QLatin1Char(' ') +
               where(resp.url));
        unheard(std::move(lost), context, hasContext);
        return;
    }
    const bool answered = status >= 200 && status < 300;
    if (answered && err == QNetworkReply::NoError) {
        if (!parsesAsJson(resp.body, &resp.json)) {
            Log::error(QStringLiteral("faultHandler : HTTP %1, the body is not JSON %2")
                                              .arg(status)
                                              .arg(where(resp.url)));
            showCommonError();
            unheard(std::move(lost), context, hasContext);
            return;
        }
        if (isLogOn(resp.url))
            adoptSession(resp.url, resp.json);
        if (!contextGone && ok)
            ok(resp);
        return;
    }
    Log::error(QStringLiteral("faultHandler : %1 %2 %3")
                                      .arg(status ? QStringLiteral("HTTP %1").arg(status) : QStringLiteral("no HTTP status"),
                                           failure, where(resp.url)));
    // The body as it came first; the clean-up only for a body that does not parse.
    if (!parsesAsJson(resp.body, &resp.json) && !parsesAsJson(cleanErrorBody(resp.body), &resp.json)) {
        // An error status without a JSON body still tells the participant (500 already has);
        // so does a request that never reached the server, once however many were waiting.
        const bool errorStatus = status >= 300;
        if (errorStatus && status != 500)
            showCommonError();
        else if (!status)
            emit transportFailed(quiet);
        unheard(std::move(lost), context, hasContext);
        return;
    }
    const QJsonObject o = resp.json.object();
    emit errorReported(o.value(QStringLiteral("Message")).toString(), o.value(QStringLiteral("ExceptionMessage")).toString());
    if (contextGone)
        return;
    if (fault)
        fault(resp);
    else
        unheard(std::move(lost), context, hasContext);
}

void AbstractDataService::adoptSession(const QUrl &logOnUrl, const QJsonDocument &doc)
{
    // Each LogOn answer decides the session: its token, or none.
    forgetSession();
    const QJsonValue tok = doc.object().value(QStringLiteral("Token"));
    if (!tok.isString() || tok.toString().isEmpty())
        return;
    if (!wellFormedToken(tok.toString())) {
        Log::error(QStringLiteral("faultHandler : the LogOn token is not well formed; not used"));
        return;
    }
    m_token = tok.toString();
    m_tokenOrigin = origin(logOnUrl);
}

void AbstractDataService::onSlowTimer()
{
    if (!m_slowArmed)
        return;
    m_slowArmed = false;
    start();
}

void AbstractDataService::networkChanged() { start(); }

void AbstractDataService::start()
{
    // A newer probe replaces one still running: its answer describes the network as it is now.
    stop();
    if (!m_probeUrl.isValid() || m_probeUrl.isEmpty())
        return;
    QNetworkRequest req(m_probeUrl);
    req.setSslConfiguration(ssl());
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    m_probe = m_nam->head(req);
    connect(m_probe, &QNetworkReply::metaDataChanged, this, &AbstractDataService::onProbeStatus);
    connect(m_probe, &QNetworkReply::finished, this, &AbstractDataService::onProbeFinished);
    m_probeTimer->start();
    emit probeStarted();
}

void AbstractDataService::stop()
{
    m_probeTimer->stop();
    if (!m_probe)
        return;
    QNetworkReply *p = m_probe;
    m_probe = nullptr;
    disconnect(p, nullptr, this, nullptr);
    p->abort();
    p->deleteLater();
}

void AbstractDataService::onProbeStatus()
{
    auto *p = qobject_cast<QNetworkReply *>(sender());
    if (p && p == m_probe && p->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        probeReport(true);  // any HTTP answer means the service can be reached
}

void AbstractDataService::onProbeFinished()
{
    auto *p = qobject_cast<QNetworkReply *>(sender());
    if (p && p == m_probe)
        probeReport(p->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
}

void AbstractDataService::probeReport(bool available)
{
    if (!m_probe)
        return;  // only the current probe's first report counts
    // Stopped first: the shell's dialog may start the next request.
    stop();
    if (!available && !s_networkProblemReported) {
        s_networkProblemReported = true;
        emit networkUnavailable();
    } else if (available) {
        emit networkAvailable();
    }
}

static QByteArray requestBody(const QVariant &requestVars)
{
    switch (requestVars.typeId()) {
    case QMetaType::QJsonObject:
        return QJsonDocument(requestVars.toJsonObject()).toJson(QJsonDocument::Compact);
    case QMetaType::QJsonArray:
        return QJsonDocument(requestVars.toJsonArray()).toJson(QJsonDocument::Compact);
    case QMetaType::QJsonDocument:
        return requestVars.toJsonDocument().toJson(QJsonDocument::Compact);
    case QMetaType::QVariantMap:
        return QJsonDocument(QJsonObject::fromVariantMap(requestVars.toMap())).toJson(QJsonDocument::Compact);
    default:
        return requestVars.toString().toUtf8();  // the empty text: no body
    }
}

void GameDataService::callService(const QVariant &requestVars, const QString &url, SuccessCallBack ok,
                                  FaultCallBack fault)
{
    const QByteArray body = requestBody(requestVars);
    beginRequest(QUrl(url));
    load(constructJSONRequest(url, body), body, std::move(ok), std::move(fault), nullptr, false);
}

void GameDataService::callService(const QVariant &requestVars, const QString &url, SuccessCallBack ok,
                                  FaultCallBack fault, QObject *context)
{
    const QByteArray body = requestBody(requestVars);
    beginRequest(QUrl(url));
    load(constructJSONRequest(url, body), body, std::move(ok), std::move(fault), context, true);
}

void GameDataService::callService(const QVariant &requestVars, const QString &url, SuccessCallBack ok,
                                  FaultCallBack fault, QObject *context, UnheardCallBack unheard)
{
    const QByteArray body = requestBody(requestVars);
    beginRequest(QUrl(url));
    load(constructJSONRequest(url, body), body, std::move(ok), std::move(fault), context, context != nullptr,
         std::move(unheard));
}
