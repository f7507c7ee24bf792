#pragma once
// The one web API client. Every request is a JSON POST with the client's two
// headers; the client shows the loading indicator and the failure dialogs itself.
#include <QByteArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <QVariant>
#include <deque>
#include <memory>
#include <QHash>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class AppTimer;
class Journal;
namespace Api {
struct Endpoint;
}

// What a callback receives: the status and the body text, as they came.
struct ServiceResponse {
    int status = 0;            // HTTP status; 0 when no response arrived
    QByteArray body;
    QString errorString;       // transport failure description, if any
    QUrl url;
    QJsonDocument json;        // the body as the client parsed it (after clean-up, for a fault that needed it)
    // A record kept in the journal on the tablet, not yet answered by the server: the
    // screen goes on as if saved and says that it will be confirmed when online.
    bool kept = false;
    // A read answered from what the tablet kept of the server's last answer (offline).
    bool cached = false;
    QByteArray contentVersion;  // the server's X-Content-Version
    QString text() const { return QString::fromUtf8(body); }
};

class AbstractDataService : public QObject {
    Q_OBJECT
public:
    using SuccessCallBack = std::function<void(const ServiceResponse &)>;
    using FaultCallBack = std::function<void(const ServiceResponse &)>;
    // For callers that must know when a request ended without either callback: a failure
    // or an answer the client could not read, a refused handshake, a timeout, or a newer
    // request abandoning it. Called once, after the client is done with the request.
    using UnheardCallBack = std::function<void()>;

    explicit AbstractDataService(QObject *parent = nullptr);
    ~AbstractDataService() override;

    QNetworkRequest constructJSONRequest(const QString &requestURL, const QByteArray &jsonData,
                                         const QString &contentType = QStringLiteral("application/json"));
    // Connectivity probe. A probe that gives no answer within ProbeTimeoutMs reports unavailable.
    static constexpr int ProbeTimeoutMs = 5000;
    void start();
    void stop();
    bool probeRunning() const { return !m_probe.isNull(); }

    // The session token of the logged-in participant: memory only, never logged, sent back
    // only to the origin that issued it. A LogOn starts without one.
    void setSessionToken(const QString &token);
    void forgetSession();
    bool hasSession() const { return !m_token.isEmpty(); }

    // Tests and the settings plug these in.
    void setNetworkAccessManager(QNetworkAccessManager *nam);
    QNetworkAccessManager *networkAccessManager() const { return m_nam; }
    void setClientId(const QString &id) { m_clientId = id; }
    void setProbeUrl(const QUrl &url) { m_probeUrl = url; }
    void setSslConfiguration(const QSslConfiguration &c)
    {
        m_ssl = c;
    }
    QSslConfiguration sslConfiguration() const { return ssl(); }
    // Adds the PEM file's certificates to those trusted, besides the system's; false when
    // none could be read. Peer verification stays on whatever is trusted.
    bool trustCaCertificates(const QString &pemFile);

    // A request that gets no byte for this long fails as a transport failure, so that no
    // screen waits (with the loading indicator up) for a server that never answers.
    static constexpr int DefaultTransferTimeoutMs = 30000;
    void setTransferTimeout(int ms);  // 0 or less: no timeout
    int transferTimeout() const { return m_transferTimeoutMs; }

    // Something is on the wire or waiting to go.
    bool isBusy() const { return !m_reply.isNull() || !m_queue.empty(); }
    int pendingCount() const { return int(m_queue.size()) + (m_reply.isNull() ? 0 : 1); }
    bool slowCheckArmed() const { return m_slowArmed; }
    // Records of what the participant did (a skip, an answer, a progress save...) are never
    // abandoned by a later request: they wait their turn and go out in the order made.
    // Reads may be: a new read abandons the read in flight and those still waiting.
    // Both from the endpoint table.
    static bool recordsAction(const QUrl &url);
    // Requests nothing on the screen waits for: they raise no loading indicator.
    static bool runsQuietly(const QUrl &url);

    // The journal: the records of the table's kept endpoints go to this file first, and a
    // sender drains it in order, one at a time, under the session of the participant who
    // made them, each with its Idempotency-Key. Without a journal they go out as before.
    bool openJournal(const QString &file);
    void closeJournal();
    Journal *journal() const { return m_journal.get(); }
    // Whose session is open: the LogOn answer's participant on this server; empty without one.
    QString participant() const { return m_participant; }
    int unsentCount() const;          // the participant's records still to send
    int unsentOfOthers() const;       // records of other participants, kept until they log in
    // Whether one of the participant's records to this endpoint waits in the journal.
    bool waitsToSend(const Api::Endpoint &e) const;
    enum class SaveState { AllSaved, Waiting, Sending };
    SaveState saveState() const;
    QString saveStatusText() const;   // "All saved" / "Saved on this tablet — N to send" / "Sending…"
    // Waits between tries of a record the server did not take (transport failure, 5xx):
    // doubling from first to at most max.
    void setRetryDelays(int firstMs, int maxMs);
    int retryDelay() const { return m_retryMs; }
    // Tries the journal again now (the network came back; a key press in the demo).
    void retryJournal();
    // Demo: every request fails as if the network were gone, until switched back.
    void setNetworkDropped(bool dropped);
    bool networkDropped() const { return m_dropped; }
    static bool networkProblemReported() { return s_networkProblemReported; }
    static void resetRun();  // tests: a fresh run (no network problem reported yet)

public slots:
    // The system's network-change notification: each one starts a connectivity probe.
    void networkChanged();
    // Starts listening for network changes: on the first request or after the first frame,
    // since loading the platform's backend costs start-up time.
    void watchNetwork();

signals:
    void requestSent(const QUrl &url);       // the request went on the wire
    void requestFinished(const QUrl &url);   // its answer (or failure) is in; before its callbacks
    // Whether a request the screens wait for is under way (the loading indicator).
    void loadingChanged(bool loading);
    // For the participant's dialogs, which the shell makes:
    void errorReported(const QString &title, const QString &message);  // a one-button dialog
    void securityRefused();
    // The probe found the service unavailable: the first time in the run only.
    void networkUnavailable();
    void networkAvailable();  // a probe's answer after a problem
    void probeStarted();
    // A request failed without reaching the server (refused, unreachable, timed out);
    // quiet: one nothing on the screen waits for (a progress save).
    void transportFailed(bool quiet);
    // An HTTP answer came: the server can be reached.
    void serverAnswered();
    // The journal's count or the sender's state changed.
    void journalChanged();
    // The server refused a kept record for good (a 4xx): its message, for the participant.
    void recordRefused(const QString &message);

protected:
    // A LogOn ends the session before it is sent: an earlier token never goes with new credentials.
    void beginRequest(const QUrl &url);
    void load(const QNetworkRequest &request, const QByteArray &body, SuccessCallBack ok, FaultCallBack fault,
              QPointer<QObject> context, bool hasContext, UnheardCallBack unheard = {});

private:
    struct Pending {
        QNetworkRequest request;
        QByteArray body;
        SuccessCallBack ok;
        FaultCallBack fault;
        UnheardCallBack unheard;
        QPointer<QObject> context;
        bool hasContext = false;
        bool record = false;
        bool quiet = false;
        QString journalId;  // a journal record: its outcome goes to the sender
    };
    // A screen waiting on a kept record's answer.
    struct Waiter {
        SuccessCallBack ok;
        FaultCallBack fault;
        UnheardCallBack unheard;
        QPointer<QObject> context;
        bool hasContext = false;
        bool quiet = false;
    };
    friend class GameDataService;
    bool journalActive() const;
    void keep(const Api::Endpoint &e, const QString &url, const QByteArray &body, SuccessCallBack ok,
              FaultCallBack fault, QPointer<QObject> context, bool hasContext, UnheardCallBack unheard);
    void pumpJournal();
    void yieldJournalRecord();
    void journalOutcome(const QString &id, const ServiceResponse &resp, bool transportFailure);
    void answerKept(const QString &id);
    void answerAllKept();
    void retrySoon();
    void sendNext();
    void finish(QNetworkReply *reply);
    void updateLoading();
    void dropAll();  // the one in flight and those waiting, all unheard
    void onStatus();
    void onFinished();
    void onSslErrors(const QList<QSslError> &errors);
    void onSlowTimer();
    void onTransferTimeout();
    void onTransferActivity();
    void unheard(UnheardCallBack fn, QPointer<QObject> context, bool hasContext);
    void reportStatus(QNetworkReply *reply, int status);
    void onProbeStatus();
    void onProbeFinished();
    void probeReport(bool available);
    void refuse(const QString &description);
    void adoptSession(const QUrl &logOnUrl, const QJsonDocument &doc);
    void detach();
    void showCommonError();
    // The TLS back end loads with the default configuration: made on first use.
    const QSslConfiguration &ssl() const;

    QNetworkAccessManager *m_nam = nullptr;
    bool m_ownNam = false;
    QPointer<QNetworkReply> m_reply;
    QPointer<QNetworkReply> m_probe;
    std::deque<Pending> m_queue;  // waiting behind the one in flight, in the order made
    SuccessCallBack m_ok;
    FaultCallBack m_fault;
    UnheardCallBack m_unheard;
    QPointer<QObject> m_context;
    bool m_hasContext = false;
    bool m_currentRecord = false;
    bool m_currentQuiet = false;
    bool m_loading = false;
    bool m_finishing = false;  // inside onFinished: the next request goes after the callbacks
    static bool s_networkProblemReported;
    bool m_statusSeen = false;
    bool m_securityRefused = false;
    bool m_slowArmed = true;
    bool m_timedOut = false;
    int m_transferTimeoutMs = DefaultTransferTimeoutMs;
    AppTimer *m_transferTimer = nullptr;
    QString m_securityDescription;
    AppTimer *m_slowTimer = nullptr;
    AppTimer *m_probeTimer = nullptr;
    QString m_clientId;
    QString m_token;
    QString m_tokenOrigin;
    QUrl m_probeUrl;
    // Even an empty configuration loads the back end, hence optional.
    mutable std::optional<QSslConfiguration> m_ssl;
    bool m_watching = false;
    std::unique_ptr<Journal> m_journal;
    QString m_participant;
    QString m_sending;            // the journal record on the wire or waiting in the queue
    QString m_currentJournalId;   // the one on the wire
    QString m_currentReadKey;     // the read on the wire, if its answer is kept for offline use
    QHash<QString, Waiter> m_waiters;
    AppTimer *m_retryTimer = nullptr;
    int m_retryFirstMs = 1000;
    int m_retryMaxMs = 60000;
    int m_retryMs = 0;
    bool m_sessionRefused = false;  // a 401/403 on a record: wait for the next LogOn
    bool m_journalSecurityTold = false;
    bool m_dropped = false;
};

class GameDataService : public AbstractDataService {
    Q_OBJECT
public:
    using AbstractDataService::AbstractDataService;
    // requestVars: a QJsonObject or QVariantMap sent as JSON, or an empty QString for no body.
    // When context is given and is gone by the time the answer comes, nothing is called.
    void callService(const QVariant &requestVars, const QString &url, SuccessCallBack successCallBack,
                     FaultCallBack faultCallBack);
    void callService(const QVariant &requestVars, const QString &url, SuccessCallBack successCallBack,
                     FaultCallBack faultCallBack, QObject *context);
    void callService(const QVariant &requestVars, const QString &url, SuccessCallBack successCallBack,
                     FaultCallBack faultCallBack, QObject *context, UnheardCallBack unheardCallBack);
};
