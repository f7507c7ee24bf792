#include "GameDataService.h"
#include "Endpoints.h"
#include "Journal.h"
#include "platform/TimeSource.h"
#include "platform/Log.h"
#include <QCryptographicHash>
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
// The journal keeps a URL from the API base, so that it means the same after a restart.
QString relativeUrl(const QString &url)
{
    const QString b = Api::base();
    return !b.isEmpty() && url.startsWith(b) ? url.mid(b.size()) : url;
}

const QString kErrorText = QStringLiteral("Some Error Occured, Please try again later");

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
    m_retryTimer = new AppTimer(m_retryFirstMs, true, this);
    connect(m_retryTimer, &AppTimer::timeout, this, &AbstractDataService::pumpJournal);
    // The server answering anything, or the network coming back, is worth a try at once.
    connect(this, &AbstractDataService::serverAnswered, this, &AbstractDataService::retrySoon);
    connect(this, &AbstractDataService::networkAvailable, this, &AbstractDataService::retrySoon);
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
    // No record goes out again until its own participant has a session.
    if (!m_participant.isEmpty()) {
        m_participant.clear();
        emit journalChanged();
    }
}

void AbstractDataService::resetRun() { s_networkProblemReported = false; }

bool AbstractDataService::recordsAction(const QUrl &url)
{
    const Api::Endpoint *e = Api::endpointOf(url);
    return e && e->kind == Api::Endpoint::Record;
}

bool AbstractDataService::runsQuietly(const QUrl &url)
{
    const Api::Endpoint *e = Api::endpointOf(url);
    return e && e->quiet;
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
    // Every record names itself, so that a copy the server already has is not applied twice.
    if (p.record && !p.request.hasRawHeader("Idempotency-Key"))
        p.request.setRawHeader("Idempotency-Key", Journal::newId().toLatin1());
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
        if (!p.quiet)
            yieldJournalRecord();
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
    m_currentJournalId = p.journalId;
    m_currentReadKey.clear();
    if (const Api::Endpoint *e = Api::endpointOf(p.request.url()); e && e->cached && journalActive())
        m_currentReadKey = m_participant + QLatin1Char('\n') + relativeUrl(p.request.url().toString()) + QLatin1Char('\n') +
                           QString::fromLatin1(QCryptographicHash::hash(p.body, QCryptographicHash::Sha256).toHex());
    QNetworkRequest request = p.request;
    if (m_dropped) {
        // Nobody listens there: the request fails in the network stack as in a real outage.
        request.setRawHeader("Authorization", QByteArray());
        request.setUrl(QUrl(QStringLiteral("https://127.0.0.1:1") + request.url().path()));
    }
    QNetworkReply *reply = m_nam->post(request, p.body);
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
    for (const Waiter &w : std::as_const(m_waiters))
        waited = waited || !w.quiet;
    emit loadingChanged(waited);
}

void AbstractDataService::detach()
{
    m_ok = nullptr;
    m_fault = nullptr;
    UnheardCallBack abandoned = std::move(m_unheard);
    m_unheard = nullptr;
    m_transferTimer->stop();
    if (!m_currentJournalId.isEmpty()) {
        // Still in the journal: it goes again with the next try.
        if (m_sending == m_currentJournalId)
            m_sending.clear();
        m_currentJournalId.clear();
    }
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
    for (Pending &p : waiting) {
        if (!p.journalId.isEmpty() && p.journalId == m_sending)
            m_sending.clear();
        unheard(std::move(p.unheard), p.context, p.hasContext);
    }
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
    // A kept record's failure is the sender's to tell, once, not at each try.
    if (status == 500 && m_currentJournalId.isEmpty())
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
    if (!nested) {
        sendNext();
        if (!m_reply && m_sending.isEmpty())
            pumpJournal();
    }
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
    resp.contentVersion = reply->rawHeader("X-Content-Version");
    const QString readKey = m_currentReadKey;
    m_currentReadKey.clear();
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
    const QString journalId = m_currentJournalId;
    m_currentJournalId.clear();
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    if (!quiet)
        updateLoading();
    emit requestFinished(resp.url);

    if (!journalId.isEmpty()) {
        if (securityRefused && !m_journalSecurityTold) {
            m_journalSecurityTold = true;
            refuse((securityDescription.isEmpty() ? errorName(err) : securityDescription) + QLatin1Char(' ') +
                   where(resp.url));
        }
        journalOutcome(journalId, resp, securityRefused || (err != QNetworkReply::NoError && status == 0));
        return;
    }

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
        if (!readKey.isEmpty() && m_journal && !resp.json.object().value(QStringLiteral("IsError")).toBool())
            m_journal->keepRead(readKey, resp.contentVersion, resp.body);
        if (!contextGone && ok)
            ok(resp);
        return;
    }
    // Offline: what the tablet kept of this read's last answer serves the screen.
    if (!status && !readKey.isEmpty() && m_journal) {
        if (const std::optional<QByteArray> kept = m_journal->keptRead(readKey)) {
            Log::error(QStringLiteral("faultHandler : %1 %2; answered from the tablet")
                                              .arg(failure, where(resp.url)));
            ServiceResponse r = resp;
            r.cached = true;
            r.body = *kept;
            parsesAsJson(r.body, &r.json);
            if (!contextGone && ok)
                ok(r);
            else
                unheard(std::move(lost), context, hasContext);
            return;
        }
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
    // The journal's owner: this server's participant. Only their records go with this token.
    const QJsonValue id = doc.object().value(QStringLiteral("Id"));
    if (!id.isUndefined() && !id.isNull()) {
        m_participant = m_tokenOrigin + QLatin1Char(' ') + Api::idText(id.toVariant());
        m_sessionRefused = false;
        m_retryTimer->stop();
        m_retryMs = 0;
        emit journalChanged();
        retrySoon();
    }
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

// ---- The journal's sender ----

namespace {

QString absoluteUrl(const QString &stored)
{
    return stored.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ? stored : Api::base() + stored;
}

// The server's words for a refusal, in the shapes it uses (problem details included).
QString refusalText(const QJsonObject &o)
{
    for (const char *k : {"ErrorMessage", "ExceptionMessage", "detail", "Message", "title"}) {
        const QString t = o.value(QLatin1String(k)).toString();
        if (!t.isEmpty())
            return t;
    }
    return {};
}
}

bool AbstractDataService::openJournal(const QString &file)
{
    auto j = std::make_unique<Journal>();
    QString error;
    if (!j->open(file, &error)) {
        Log::error(QStringLiteral("journal : cannot open: ") + error);
        return false;
    }
    m_journal = std::move(j);
    emit journalChanged();
    return true;
}

void AbstractDataService::closeJournal()
{
    answerAllKept();
    m_journal.reset();
    m_sending.clear();
    m_retryTimer->stop();
    emit journalChanged();
}

bool AbstractDataService::journalActive() const { return m_journal && !m_participant.isEmpty(); }

int AbstractDataService::unsentCount() const
{
    return m_journal && !m_participant.isEmpty() ? m_journal->waitingCount(m_participant) : 0;
}

int AbstractDataService::unsentOfOthers() const
{
    return m_journal ? m_journal->waitingCountOfOthers(m_participant) : 0;
}

bool AbstractDataService::waitsToSend(const Api::Endpoint &e) const
{
    if (!m_journal || m_participant.isEmpty())
        return false;
    for (const Journal::Record &r : m_journal->waiting(m_participant))
        if (r.endpoint == QLatin1String(e.path))
            return true;
    return false;
}

AbstractDataService::SaveState AbstractDataService::saveState() const
{
    if (unsentCount() == 0)
        return SaveState::AllSaved;
    return m_sending.isEmpty() ? SaveState::Waiting : SaveState::Sending;
}

QString AbstractDataService::saveStatusText() const
{
    switch (saveState()) {
    case SaveState::AllSaved: return QStringLiteral("All saved");
    case SaveState::Sending: return QStringLiteral("Sending\u2026");
    case SaveState::Waiting: break;
    }
    return QStringLiteral("Saved on this tablet \u2014 %1 to send").arg(unsentCount());
}

void AbstractDataService::setRetryDelays(int firstMs, int maxMs)
{
    m_retryFirstMs = std::max(1, firstMs);
    m_retryMaxMs = std::max(m_retryFirstMs, maxMs);
}

void AbstractDataService::retryJournal()
{
    m_retryTimer->stop();
    pumpJournal();
}

void AbstractDataService::setNetworkDropped(bool dropped)
{
    if (m_dropped == dropped)
        return;
    m_dropped = dropped;
    if (!dropped)
        retrySoon();
}

void AbstractDataService::retrySoon()
{
    if (!m_retryTimer->isActive() && !(m_sending.isEmpty() && journalActive()))
        return;
    if (m_sending.isEmpty()) {
        // After the answer in hand has been dealt with.
        m_retryTimer->stop();
        QMetaObject::invokeMethod(this, &AbstractDataService::pumpJournal, Qt::QueuedConnection);
    }
}

void AbstractDataService::keep(const Api::Endpoint &e, const QString &url, const QByteArray &body, SuccessCallBack ok,
                               FaultCallBack fault, QPointer<QObject> context, bool hasContext, UnheardCallBack unheard)
{
    Journal::Record r;
    r.participant = m_participant;
    r.endpoint = QString::fromLatin1(e.path);
    r.url = relativeUrl(url);
    r.body = body;
    QString replaced;
    // Progress only grows: a save never sent is pointless once a newer one is kept.
    const bool kept = e.quiet ? m_journal->appendReplacing(r, &replaced) : m_journal->append(r);
    if (!kept) {
        // The disk refused it: sent as before, without the journal.
        Log::error(QStringLiteral("journal : cannot append; sent without it ") + where(QUrl(url)));
        load(constructJSONRequest(url, body), body, std::move(ok), std::move(fault), context, hasContext,
             std::move(unheard));
        return;
    }
    if (!replaced.isEmpty())
        answerKept(replaced);
    Waiter w;
    w.ok = std::move(ok);
    w.fault = std::move(fault);
    w.unheard = std::move(unheard);
    w.context = context;
    w.hasContext = hasContext;
    w.quiet = e.quiet;
    m_waiters.insert(r.id, std::move(w));
    emit journalChanged();
    // Behind a record that waits for the server: kept is all the screen can be told now.
    if (m_retryTimer->isActive() || m_sessionRefused || !hasSession()) {
        answerKept(r.id);
        return;
    }
    if (!e.quiet)
        emit loadingChanged(true);
    if (m_sending.isEmpty() && !m_finishing)
        pumpJournal();
    else if (m_sending.isEmpty())
        QMetaObject::invokeMethod(this, &AbstractDataService::pumpJournal, Qt::QueuedConnection);
}

void AbstractDataService::pumpJournal()
{
    if (!m_sending.isEmpty() || m_retryTimer->isActive() || !journalActive() || m_sessionRefused || !hasSession())
        return;
    const std::optional<Journal::Record> r = m_journal->next(m_participant);
    if (!r) {
        emit journalChanged();
        return;
    }
    m_sending = r->id;
    m_journal->markSent(r->id);
    const QString url = absoluteUrl(r->url);
    QNetworkRequest request = constructJSONRequest(url, r->body);
    request.setRawHeader("Idempotency-Key", r->id.toLatin1());
    if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        m_sending.clear();
        m_journal->refuse(r->id, QStringLiteral("not an HTTPS address"));
        refuse(QStringLiteral("not an HTTPS address: ") + where(request.url()));
        emit journalChanged();
        return;
    }
    Pending p;
    p.request = request;
    p.body = r->body;
    p.record = true;
    const auto w = m_waiters.constFind(r->id);
    p.quiet = w == m_waiters.constEnd() || w->quiet;
    p.journalId = r->id;
    m_queue.push_back(std::move(p));
    emit journalChanged();
    if (!m_finishing)
        sendNext();
}

void AbstractDataService::yieldJournalRecord()
{
    // A journal record nobody waits on steps aside for a read the participant waits on: it
    // stays in the journal and goes again under its key once the read is done, so a server
    // that does not answer costs the read no second wait.
    if (m_sending.isEmpty())
        return;
    if (auto w = m_waiters.constFind(m_sending); w != m_waiters.constEnd() && !w->quiet)
        return;
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
        if (it->journalId == m_sending) {
            m_queue.erase(it);
            m_sending.clear();
            return;
        }
    if (m_reply && m_currentJournalId == m_sending)
        detach();
}

void AbstractDataService::answerKept(const QString &id)
{
    auto it = m_waiters.find(id);
    if (it == m_waiters.end())
        return;
    Waiter w = std::move(it.value());
    m_waiters.erase(it);
    updateLoading();
    if (!w.ok)
        return;
    ServiceResponse resp;
    resp.kept = true;
    resp.body = R"({"IsError":false,"Kept":true})";
    resp.json = QJsonDocument::fromJson(resp.body);
    // Queued: the caller may be in the middle of making the record.
    QMetaObject::invokeMethod(
        this,
        [w = std::move(w), resp] {
            if (!w.hasContext || w.context)
                w.ok(resp);
        },
        Qt::QueuedConnection);
}

void AbstractDataService::answerAllKept()
{
    const QStringList ids = m_waiters.keys();
    for (const QString &id : ids)
        answerKept(id);
}

void AbstractDataService::journalOutcome(const QString &id, const ServiceResponse &resp, bool transportFailure)
{
    if (m_sending == id)
        m_sending.clear();
    if (!m_journal)
        return;
    const int status = resp.status;
    QJsonDocument doc;
    const bool json = parsesAsJson(resp.body, &doc) || parsesAsJson(cleanErrorBody(resp.body), &doc);
    const QJsonObject o = doc.object();
    std::optional<Waiter> w;
    if (auto it = m_waiters.find(id); it != m_waiters.end()) {
        w = std::move(it.value());
        m_waiters.erase(it);
    }
    const bool alive = w && (!w->hasContext || w->context);
    if (!transportFailure && status >= 200 && status < 300 && json) {
        // The server has it (or had it already: the key says so).
        m_journal->remove(id);
        m_retryMs = 0;
        m_journalSecurityTold = false;
        updateLoading();
        ServiceResponse r = resp;
        r.json = doc;
        if (alive && w->ok) {
            w->ok(r);
        } else if (!alive && o.value(QStringLiteral("IsError")).toBool()) {
            // Nobody waits on it any more; the participant still hears what the server said.
            const QString text = refusalText(o);
            if (!text.isEmpty()) {
                emit errorReported(QStringLiteral("Saved answers"), text);
                emit recordRefused(text);
            }
        }
        emit journalChanged();
        pumpJournal();
        return;
    }
    if (!transportFailure && (status == 401 || status == 403)) {
        // The session is over: the record waits for its participant's next login.
        m_sessionRefused = true;
        if (w)
            m_waiters.insert(id, std::move(*w));
        answerAllKept();
        emit journalChanged();
        return;
    }
    // A copy of this record still being applied there is worth asking about again.
    const bool inFlightThere =
        status == 409 && o.value(QStringLiteral("type")).toString().endsWith(QLatin1String("idempotency-key-in-flight"));
    if (!transportFailure && status >= 400 && status < 500 && status != 408 && status != 429 && !inFlightThere) {
        // Refused for good: kept on the tablet with the server's message, and said.
        QString text = json ? refusalText(o) : QString();
        if (text.isEmpty())
            text = QStringLiteral("The course server did not accept this record (HTTP %1).").arg(status);
        m_journal->refuse(id, text);
        updateLoading();
        const QString title = o.value(QStringLiteral("Message")).toString();
        emit errorReported(title.isEmpty() ? QStringLiteral("Not saved") : title, text);
        emit recordRefused(text);
        if (alive && w->fault) {
            ServiceResponse r = resp;
            r.json = doc;
            w->fault(r);
        }
        emit journalChanged();
        pumpJournal();
        return;
    }
    // Not now (no network, the server down or busy): the journal keeps it, the screens go on.
    if (w)
        m_waiters.insert(id, std::move(*w));
    answerAllKept();
    m_retryMs = m_retryMs ? std::min(m_retryMs * 2, m_retryMaxMs) : m_retryFirstMs;
    m_retryTimer->start(m_retryMs);
    Log::error(QStringLiteral("journal : %1; next try in %2 ms")
                                      .arg(status ? QStringLiteral("HTTP %1").arg(status) : QStringLiteral("no answer"))
                                      .arg(m_retryMs));
    emit journalChanged();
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
    callService(requestVars, url, std::move(ok), std::move(fault), nullptr, {});
}

void GameDataService::callService(const QVariant &requestVars, const QString &url, SuccessCallBack ok,
                                  FaultCallBack fault, QObject *context)
{
    const QByteArray body = requestBody(requestVars);
    const QUrl u(url);
    beginRequest(u);
    const Api::Endpoint *e = Api::endpointOf(u);
    if (e && e->kept && journalActive()) {
        keep(*e, url, body, std::move(ok), std::move(fault), context, true, {});
        return;
    }
    load(constructJSONRequest(url, body), body, std::move(ok), std::move(fault), context, true);
}

void GameDataService::callService(const QVariant &requestVars, const QString &url, SuccessCallBack ok,
                                  FaultCallBack fault, QObject *context, UnheardCallBack unheard)
{
    const QByteArray body = requestBody(requestVars);
    const QUrl u(url);
    beginRequest(u);
    const Api::Endpoint *e = Api::endpointOf(u);
    if (e && e->kept && journalActive()) {
        keep(*e, url, body, std::move(ok), std::move(fault), context, context != nullptr, std::move(unheard));
        return;
    }
    load(constructJSONRequest(url, body), body, std::move(ok), std::move(fault), context, context != nullptr,
         std::move(unheard));
}
