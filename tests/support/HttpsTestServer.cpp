#include "HttpsTestServer.h"
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <functional>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// ---------------------------------------------------------------- certificates

namespace {
struct Pem {
    QByteArray cert;
    QByteArray key;
};

QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(n));
}

QByteArray certPem(X509 *x)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    QByteArray out = bioText(bio);
    BIO_free(bio);
    return out;
}

QByteArray keyPem(EVP_PKEY *k)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr);
    QByteArray out = bioText(bio);
    BIO_free(bio);
    return out;
}

void addExt(X509 *x, X509V3_CTX *ctx, int nid, const char *value)
{
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ext)
        qFatal("HttpsTestServer: bad certificate extension %s", value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuer (self-signed when there is none).
X509 *makeCert(EVP_PKEY *key, const char *cn, X509 *issuer, EVP_PKEY *issuerKey, bool ca, const char *san,
               long notBeforeSecs, long notAfterSecs)
{
    X509 *x = X509_new();
    X509_set_version(x, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(x), notBeforeSecs);
    X509_gmtime_adj(X509_getm_notAfter(x), notAfterSecs);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Solvane Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    addExt(x, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExt(x, &ctx, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    addExt(x, &ctx, NID_subject_key_identifier, "hash");
    if (issuer)
        addExt(x, &ctx, NID_authority_key_identifier, "keyid:always");
    if (!ca)
        addExt(x, &ctx, NID_ext_key_usage, "serverAuth");
    if (san)
        addExt(x, &ctx, NID_subject_alt_name, san);
    X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256());
    return x;
}

EVP_PKEY *makeKey() { return EVP_EC_gen("P-256"); }

struct CertSet {
    Pem ca, rogueCa;
    QMap<HttpsTestServer::Certificate, Pem> server;
};

CertSet makeCertificatesOnce()
{
    constexpr long day = 24 * 3600;
    CertSet set;
    EVP_PKEY *caKey = makeKey();
    X509 *ca = makeCert(caKey, "Solvane Test CA", nullptr, nullptr, true, nullptr, -day, 30 * day);
    EVP_PKEY *rogueKey = makeKey();
    X509 *rogue = makeCert(rogueKey, "Solvane Rogue CA", nullptr, nullptr, true, nullptr, -day, 30 * day);
    set.ca = {certPem(ca), keyPem(caKey)};
    set.rogueCa = {certPem(rogue), keyPem(rogueKey)};

    struct Leaf {
        HttpsTestServer::Certificate kind;
        X509 *issuer;
        EVP_PKEY *issuerKey;
        const char *cn;
        const char *san;
        long from, to;
    };
    const Leaf leaves[] = {
        {HttpsTestServer::Certificate::Trusted, ca, caKey, "127.0.0.1", "IP:127.0.0.1,DNS:localhost", -day, 30 * day},
        {HttpsTestServer::Certificate::Untrusted, rogue, rogueKey, "127.0.0.1", "IP:127.0.0.1,DNS:localhost", -day,
         30 * day},
        {HttpsTestServer::Certificate::WrongHost, ca, caKey, "api.elsewhere.example", "DNS:api.elsewhere.example", -day,
         30 * day},
        {HttpsTestServer::Certificate::Expired, ca, caKey, "127.0.0.1", "IP:127.0.0.1,DNS:localhost", -10 * day, -day},
    };
    for (const Leaf &l : leaves) {
        EVP_PKEY *key = makeKey();
        X509 *cert = makeCert(key, l.cn, l.issuer, l.issuerKey, false, l.san, l.from, l.to);
        set.server.insert(l.kind, {certPem(cert), keyPem(key)});
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    X509_free(ca);
    X509_free(rogue);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(rogueKey);
    return set;
}

// One test CA for the whole test binary: every server of the run is trusted through one file.
const CertSet &makeCertificates()
{
    static const CertSet set = makeCertificatesOnce();
    return set;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QString routeKey(QString path)
{
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path.toLower();
}
}  // namespace

QString TestRequest::path() const
{
    return QUrl(QString::fromLatin1(target)).path(QUrl::FullyDecoded);
}

QString TestRequest::query(const QString &key) const
{
    const QUrl u(QString::fromLatin1(target));
    return QUrlQuery(u).queryItemValue(key, QUrl::FullyDecoded);
}

TestReply TestReply::json(const QJsonObject &body, int status)
{
    TestReply r;
    r.status = status;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

TestReply TestReply::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    TestReply r;
    r.status = status;
    r.body = body;
    r.headers << qMakePair(QByteArray("Content-Type"), contentType);
    return r;
}

// ---------------------------------------------------------------- the worker (server thread)

// Writes an answer's header lines one by one (pausing when asked), then its body.
// It goes with its connection, which is when the answer is over (written out, or cut).
class ReplyWriter : public QObject {
public:
    ReplyWriter(QSslSocket *s, QList<QByteArray> lines, QByteArray body, int pauseMs, bool truncate,
                std::function<void()> over)
        : QObject(s), m_socket(s), m_lines(std::move(lines)), m_body(std::move(body)), m_pause(pauseMs),
          m_truncate(truncate), m_over(std::move(over))
    {
    }
    ~ReplyWriter() override { m_over(); }
    void writeLine()
    {
        m_socket->write(m_lines.takeFirst() + "\r\n");
        m_socket->flush();
    }
    void step()
    {
        if (!m_lines.isEmpty()) {
            writeLine();
            if (m_pause > 0)
                QTimer::singleShot(m_pause, this, &ReplyWriter::step);
            else
                step();
            return;
        }
        m_socket->write("\r\n");
        m_socket->write(m_body);
        m_socket->flush();
        if (m_truncate)
            QTimer::singleShot(20, m_socket, &QSslSocket::abort);
        else
            m_socket->disconnectFromHost();
    }

private:
    QSslSocket *m_socket;
    QList<QByteArray> m_lines;
    QByteArray m_body;
    int m_pause;
    bool m_truncate;
    std::function<void()> m_over;
};

class HttpsTestWorker : public QTcpServer {
public:
    QMutex mutex;
    // Guarded by mutex:
    QHash<QString, QList<TestReply>> queued;
    QHash<QString, TestReply> standing;
    TestReply fallback;
    QList<TestRequest> records;
    HttpsTestServer::Certificate certificate = HttpsTestServer::Certificate::Trusted;
    int held = 0;
    int answered = 0;  // answers that are over

    CertSet certs;

    void answerOver()
    {
        QMutexLocker lock(&mutex);
        ++answered;
    }

    void resetLocked()
    {
        queued.clear();
        standing.clear();
        fallback = TestReply::json({{QStringLiteral("Message"), QStringLiteral("Not Found")},
                                    {QStringLiteral("ExceptionMessage"), QStringLiteral("No route in the test")}},
                                   404);
        records.clear();
        certificate = HttpsTestServer::Certificate::Trusted;
    }

    // Thread of the worker only:
    void releaseAll()
    {
        const auto waiting = m_waiting;
        m_waiting.clear();
        {
            QMutexLocker lock(&mutex);
            held = 0;
        }
        for (const Waiting &w : waiting)
            if (w.socket)
                w.resume();
            else
                answerOver();  // the client had closed the connection
    }
    void dropHeld()
    {
        m_waiting.clear();
        QMutexLocker lock(&mutex);
        held = 0;
    }
    void shutdown()
    {
        close();
        m_waiting.clear();
        const auto conns = findChildren<QSslSocket *>();
        for (QSslSocket *s : conns)
            s->abort();
        qDeleteAll(conns);
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        Pem pem;
        {
            QMutexLocker lock(&mutex);
            pem = certs.server.value(certificate);
        }
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(QSslCertificate(pem.cert, QSsl::Pem));
        conf.setPrivateKey(QSslKey(pem.key, QSsl::Ec, QSsl::Pem));
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(conf);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
        });
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        socket->startServerEncryption();
    }

private:
    struct Waiting {
        QPointer<QSslSocket> socket;
        std::function<void()> resume;
    };
    QList<Waiting> m_waiting;
    QHash<QSslSocket *, QByteArray> m_buffers;

    void hold(QSslSocket *s, std::function<void()> resume)
    {
        m_waiting << Waiting{s, std::move(resume)};
        QMutexLocker lock(&mutex);
        ++held;
    }

    void onReadable(QSslSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        if (s->property("answering").toBool())
            return;  // one request per connection: every answer closes it
        const int headEnd = buf.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buf.left(headEnd).split('\n');
        TestRequest req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const qsizetype length = req.headers.value("content-length", "0").toLongLong();
        if (buf.size() < headEnd + 4 + length)
            return;
        req.body = buf.mid(headEnd + 4, length);
        m_buffers.remove(s);
        s->setProperty("answering", true);

        TestReply reply;
        {
            QMutexLocker lock(&mutex);
            records << req;
            const QString key = routeKey(req.path());
            if (auto it = queued.find(key); it != queued.end() && !it->isEmpty())
                reply = it->takeFirst();
            else if (auto st = standing.find(key); st != standing.end())
                reply = *st;
            else
                reply = fallback;
        }
        const bool head = req.method == "HEAD";
        QPointer<QSslSocket> sp = s;
        auto start = [this, sp, reply, head] {
            if (sp)
                answer(sp, reply, head);
            else
                answerOver();
        };
        if (reply.hold)
            hold(s, start);
        else if (reply.delayMs > 0)
            QTimer::singleShot(reply.delayMs, s, start);
        else
            start();
    }

    void answer(QSslSocket *s, TestReply reply, bool head)
    {
        if (reply.drop) {
            s->abort();
            s->deleteLater();
            answerOver();
            return;
        }
        QList<QByteArray> lines;
        bool hasType = false;
        for (const auto &h : reply.headers)
            if (h.first.compare("Content-Type", Qt::CaseInsensitive) == 0)
                hasType = true;
        if (!hasType && !reply.body.isEmpty())
            lines << "Content-Type: application/json; charset=utf-8";
        for (const auto &h : reply.headers)
            lines << h.first + ": " + h.second;
        lines << "Content-Length: " + QByteArray::number(reply.body.size() + (reply.truncate ? 64 : 0));
        lines << "Connection: close";
        s->write("HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n");
        s->flush();
        auto *writer = new ReplyWriter(s, lines, head ? QByteArray() : reply.body, reply.headerPauseMs, reply.truncate,
                                       [this] { answerOver(); });
        if (reply.holdHeaders) {
            writer->writeLine();
            QPointer<ReplyWriter> wp = writer;
            hold(s, [wp] {
                if (wp)
                    wp->step();
            });
        } else {
            writer->step();
        }
    }
};

// ---------------------------------------------------------------- the test's side

HttpsTestServer::HttpsTestServer(QObject *parent) : QObject(parent), m_dir(new QTemporaryDir)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("HttpsTestServer"));
    m_worker = new HttpsTestWorker;
    m_worker->certs = makeCertificates();
    m_worker->resetLocked();
    auto write = [this](const QString &name, const QByteArray &data) {
        QFile f(m_dir->filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
    };
    write(QStringLiteral("ca.pem"), m_worker->certs.ca.cert);
    write(QStringLiteral("rogue-ca.pem"), m_worker->certs.rogueCa.cert);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    quint16 port = 0;
    QMetaObject::invokeMethod(
        m_worker,
        [this, &port] {
            if (m_worker->listen(QHostAddress::LocalHost, 0))
                port = m_worker->serverPort();
        },
        Qt::BlockingQueuedConnection);
    m_port = port;
    if (!m_port)
        qWarning("HttpsTestServer: could not listen");
}

HttpsTestServer::~HttpsTestServer()
{
    HttpsTestWorker *w = m_worker;
    QMetaObject::invokeMethod(
        w,
        [w] {
            w->shutdown();
            delete w;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QString HttpsTestServer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1/").arg(m_port); }

QString HttpsTestServer::url(const QString &path) const
{
    return baseUrl() + (path.startsWith(QLatin1Char('/')) ? path.mid(1) : path);
}

QString HttpsTestServer::caFile() const { return m_dir->filePath(QStringLiteral("ca.pem")); }
QString HttpsTestServer::untrustedCaFile() const { return m_dir->filePath(QStringLiteral("rogue-ca.pem")); }

void HttpsTestServer::setCertificate(Certificate c)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->certificate = c;
}

void HttpsTestServer::on(const QString &path, const TestReply &reply)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->standing.insert(routeKey(path), reply);
}

void HttpsTestServer::queue(const QString &path, const TestReply &reply)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->queued[routeKey(path)] << reply;
}

void HttpsTestServer::setDefault(const TestReply &reply)
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->fallback = reply;
}

void HttpsTestServer::reset()
{
    HttpsTestWorker *w = m_worker;
    QMetaObject::invokeMethod(w, [w] { w->dropHeld(); }, Qt::BlockingQueuedConnection);
    QMutexLocker lock(&m_worker->mutex);
    m_worker->resetLocked();
}

QList<TestRequest> HttpsTestServer::requests() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->records;
}

QList<TestRequest> HttpsTestServer::requestsTo(const QString &path) const
{
    QList<TestRequest> out;
    const QString key = routeKey(path);
    for (const TestRequest &r : requests())
        if (routeKey(r.path()) == key)
            out << r;
    return out;
}

int HttpsTestServer::requestCount() const
{
    QMutexLocker lock(&m_worker->mutex);
    return int(m_worker->records.size());
}

void HttpsTestServer::clearRequests()
{
    QMutexLocker lock(&m_worker->mutex);
    m_worker->records.clear();
}

int HttpsTestServer::heldCount() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->held;
}

int HttpsTestServer::answeredCount() const
{
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->answered;
}

void HttpsTestServer::release()
{
    HttpsTestWorker *w = m_worker;
    QMetaObject::invokeMethod(w, [w] { w->releaseAll(); }, Qt::BlockingQueuedConnection);
}

QString HttpsTestServer::unreachableUrl(const QString &path)
{
    // Take a free port and let it go again: nothing listens there afterwards.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1/").arg(port) + path;
}
