#pragma once
// A local HTTPS server for the web API client's tests. It makes its own CA and
// certificates at start, answers per route with any status, headers, body and
// delay, can drop the connection, send its headers slowly or hold its answer,
// presents a wrong certificate on request, and records every request.
// It runs in a thread of its own, so a test can keep the app's event loop busy
// (or on virtual time) while the server holds an answer.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

struct TestRequest {
    QByteArray method;
    QByteArray target;                      // as on the request line: path and query, encoded
    QMap<QByteArray, QByteArray> headers;   // names in lower case
    QByteArray body;
    QString path() const;                   // decoded path, without the query
    QString query(const QString &key) const;  // decoded query value
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
};

struct TestReply {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // added to the defaults; a Content-Type here replaces the default
    int delayMs = 0;          // real-time wait before the answer starts
    int headerPauseMs = 0;    // real-time pause before each header line
    bool hold = false;        // nothing is sent until release()
    bool holdHeaders = false; // the status line goes out, the rest waits for release()
    bool drop = false;        // the connection is closed without an answer
    bool truncate = false;    // the announced length exceeds the body; the connection closes after the body

    static TestReply json(const QJsonObject &body, int status = 200);
    static TestReply text(const QByteArray &body, int status = 200, const QByteArray &contentType = "text/html");
};

class HttpsTestWorker;

class HttpsTestServer : public QObject {
    Q_OBJECT
public:
    enum class Certificate {
        Trusted,     // signed by caFile()'s CA, for 127.0.0.1 and localhost
        Untrusted,   // signed by a CA nobody trusts
        WrongHost,   // signed by the trusted CA, for another host name
        Expired,     // signed by the trusted CA, no longer valid
    };

    explicit HttpsTestServer(QObject *parent = nullptr);
    ~HttpsTestServer() override;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString baseUrl() const;                 // "https://127.0.0.1:<port>/"
    QString url(const QString &path) const;  // baseUrl() + path (a leading "/" is dropped)
    QString caFile() const;                  // PEM of the CA that signed the trusted certificate (one per process)
    QString untrustedCaFile() const;         // PEM of the CA nobody trusts

    // Presented to connections accepted from now on; every answer closes its connection.
    void setCertificate(Certificate c);

    // Routes match the request path (without the query), case-insensitively, with or
    // without a leading "/". A queued reply serves one request, before the standing one.
    void on(const QString &path, const TestReply &reply);
    void queue(const QString &path, const TestReply &reply);
    void setDefault(const TestReply &reply);
    void reset();  // routes, default, certificate, records and held answers back to the start

    QList<TestRequest> requests() const;
    QList<TestRequest> requestsTo(const QString &path) const;
    int requestCount() const;
    void clearRequests();

    int heldCount() const;  // answers waiting for release()
    void release();         // every held answer goes on
    // Answers that are over: written out to their end and their connection closed, dropped
    // as asked, or found with the connection already closed by the client. A test that
    // checks a late answer is not heard waits for this, not for a time.
    int answeredCount() const;

    // A URL on this machine where nothing listens (connections are refused).
    static QString unreachableUrl(const QString &path = QStringLiteral("probe"));

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    class QThread *m_thread = nullptr;
    HttpsTestWorker *m_worker = nullptr;
    quint16 m_port = 0;
};
