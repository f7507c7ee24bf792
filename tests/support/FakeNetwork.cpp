#include "FakeNetwork.h"
#include <QSslError>
#include <QTimer>
#include <QUrlQuery>

QString RecordedRequest::query(const QString &key) const
{
    return QUrlQuery(QUrl(url)).queryItemValue(key, QUrl::FullyDecoded);
}

FakeNetwork::FakeNetwork(QObject *parent) : QNetworkAccessManager(parent) {}

void FakeNetwork::on(const QString &route, int status, const QByteArray &body)
{
    Route &r = m_routes[route.toLower()];
    r.hasStanding = true;
    r.standing = ScriptedReply{status, body};
}

void FakeNetwork::onJson(const QString &route, const QJsonObject &body, int status)
{
    on(route, status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void FakeNetwork::queue(const QString &route, const ScriptedReply &reply) { m_routes[route.toLower()].queued << reply; }

QList<RecordedRequest> FakeNetwork::requestsTo(const QString &route) const
{
    QList<RecordedRequest> out;
    for (const auto &r : requests) {
        const QString p = QUrl(r.url).path();
        if (p.endsWith(route, Qt::CaseInsensitive))
            out << r;
    }
    return out;
}

const RecordedRequest *FakeNetwork::last(const QString &route) const
{
    for (auto it = requests.crbegin(); it != requests.crend(); ++it)
        if (route.isEmpty() || QUrl(it->url).path().endsWith(route, Qt::CaseInsensitive))
            return &*it;
    return nullptr;
}

QNetworkReply *FakeNetwork::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    RecordedRequest rec;
    rec.url = request.url().toString(QUrl::FullyEncoded);
    rec.path = rec.url.startsWith(apiBase) ? rec.url.mid(apiBase.size()) : request.url().path();
    switch (op) {
    case PostOperation: rec.method = "POST"; break;
    case GetOperation: rec.method = "GET"; break;
    case HeadOperation: rec.method = "HEAD"; break;
    default: rec.method = "OTHER"; break;
    }
    for (const QByteArray &h : request.rawHeaderList())
        rec.headers.insert(h.toLower(), request.rawHeader(h));
    const QVariant ct = request.header(QNetworkRequest::ContentTypeHeader);
    if (ct.isValid())
        rec.headers.insert("content-type", ct.toByteArray());
    if (outgoingData)
        rec.body = outgoingData->readAll();
    rec.serial = ++m_serial;
    requests << rec;

    ScriptedReply script = m_default;
    const QString path = request.url().path().toLower();
    for (auto it = m_routes.begin(); it != m_routes.end(); ++it) {
        if (!path.endsWith(it.key()))
            continue;
        if (!it->queued.isEmpty())
            script = it->queued.takeFirst();
        else if (it->hasStanding)
            script = it->standing;
        break;
    }
    auto *reply = new FakeReply(op, request, script, this);
    reply->serial = rec.serial;
    // Out on the wire once the event loop turns; aborted before that, it never left.
    QTimer::singleShot(0, reply, [reply] { reply->onWire = true; });
    if (script.hold)
        m_held << reply;
    else
        QTimer::singleShot(0, reply, &FakeReply::deliver);
    return reply;
}

void FakeNetwork::forget(quint64 serial)
{
    for (qsizetype i = 0; i < requests.size(); ++i)
        if (requests[i].serial == serial) {
            requests.removeAt(i);
            return;
        }
}

void FakeNetwork::release()
{
    const auto held = m_held;
    m_held.clear();
    for (const auto &r : held)
        if (r)
            r->deliver();
}

int FakeNetwork::inFlight() const
{
    int n = 0;
    for (const auto &r : m_held)
        if (r && !r->delivered())
            ++n;
    return n;
}

FakeReply::FakeReply(QNetworkAccessManager::Operation op, const QNetworkRequest &req, const ScriptedReply &script,
                     QObject *parent)
    : QNetworkReply(parent), m_script(script)
{
    setOperation(op);
    setRequest(req);
    setUrl(req.url());
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void FakeReply::deliver()
{
    if (m_done)
        return;
    m_done = true;
    if (m_script.securityError) {
        emit sslErrors({QSslError(QSslError::CertificateUntrusted)});
        setError(SslHandshakeFailedError, QStringLiteral("SSL handshake failed"));
        emit errorOccurred(SslHandshakeFailedError);
        setFinished(true);
        emit finished();
        return;
    }
    if (m_script.status == 0) {
        setError(ConnectionRefusedError, QStringLiteral("Connection refused"));
        emit errorOccurred(ConnectionRefusedError);
        setFinished(true);
        emit finished();
        return;
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_script.status);
    setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    setHeader(QNetworkRequest::ContentLengthHeader, m_script.body.size());
    emit metaDataChanged();
    m_buffer = m_script.body;
    if (!m_buffer.isEmpty())
        emit readyRead();
    if (m_script.status >= 400) {
        const NetworkError e = m_script.status >= 500 ? InternalServerError : ContentNotFoundError;
        setError(e, QStringLiteral("HTTP %1").arg(m_script.status));
        emit errorOccurred(e);
    }
    setFinished(true);
    emit finished();
}

void FakeReply::abort()
{
    if (m_done)
        return;
    m_done = true;
    if (!onWire)
        if (auto *net = qobject_cast<FakeNetwork *>(parent()))
            net->forget(serial);
    setError(OperationCanceledError, QStringLiteral("Operation canceled"));
    emit errorOccurred(OperationCanceledError);
    setFinished(true);
    emit finished();
}

qint64 FakeReply::bytesAvailable() const { return (m_buffer.size() - m_pos) + QIODevice::bytesAvailable(); }

qint64 FakeReply::readData(char *data, qint64 maxSize)
{
    const qint64 n = std::min<qint64>(maxSize, m_buffer.size() - m_pos);
    if (n <= 0)
        return m_done ? -1 : 0;
    memcpy(data, m_buffer.constData() + m_pos, size_t(n));
    m_pos += n;
    return n;
}
