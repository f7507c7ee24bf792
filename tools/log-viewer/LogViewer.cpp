#include "LogViewer.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace solvane::logviewer {

namespace {

QString escaped(const QString &s)
{
    QString r;
    r.reserve(s.size());
    for (const QChar ch : s) {
        switch (ch.unicode()) {
        case '\n': r += QLatin1String("\\n"); break;
        case '\r': r += QLatin1String("\\r"); break;
        case '\t': r += QLatin1String("\\t"); break;
        default:
            if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
                r += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
            else
                r += ch;
        }
    }
    return r;
}

QString nameText(const std::optional<QString> &name)
{
    if (!name)
        return QStringLiteral("-");
    if (name->isEmpty())
        return QStringLiteral("\"\"");
    return escaped(*name);
}

} // namespace

QString formatEntry(const logwire::Entry &e)
{
    return QStringLiteral("[%1] %2  (%3, %4)")
        .arg(e.method, escaped(e.text), nameText(e.className), nameText(e.functionName));
}

LogViewer::LogViewer(QString name, Sink out, Sink err, QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_out(std::move(out)), m_err(std::move(err))
{
}

LogViewer::~LogViewer() = default;

bool LogViewer::listen(QString *error)
{
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
            *error = QStringLiteral("another log viewer is already listening on %1").arg(m_name);
            return false;
        }
    }
    QLocalServer::removeServer(m_name);

    m_server = new QLocalServer(this);
    // Entries are diagnostics of the developer's own app: no other user reads them.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(m_name, m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &LogViewer::onNewConnection);
    return true;
}

QString LogViewer::fullServerName() const
{
    return m_server ? m_server->fullServerName() : QString();
}

void LogViewer::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        Client &c = m_clients[socket];
        c.id = m_nextId++;
        m_err(QStringLiteral("client #%1 connected").arg(c.id));
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this,
                [this, socket] { onDisconnected(socket); });
        // Data may have arrived before the signals were connected.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void LogViewer::onReadyRead(QLocalSocket *socket)
{
    auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    Client &c = *it;
    const QByteArray data = socket->readAll();
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype nl = data.indexOf('\n', start);
        const qsizetype end = nl < 0 ? data.size() : nl;
        const QByteArrayView piece(data.constData() + start, end - start);
        if (c.discarding) {
            if (nl >= 0)
                c.discarding = false;
        } else if (c.pending.size() + piece.size() > kMaxLineBytes) {
            m_err(QStringLiteral("client #%1: entry longer than %2 bytes skipped")
                      .arg(c.id)
                      .arg(kMaxLineBytes));
            c.pending.clear();
            c.discarding = nl < 0;
        } else if (nl < 0) {
            c.pending.append(piece);
        } else if (c.pending.isEmpty()) {
            handleLine(c, piece);
        } else {
            c.pending.append(piece);
            handleLine(c, c.pending);
            c.pending.clear();
        }
        if (nl < 0)
            break;
        start = nl + 1;
    }
}

void LogViewer::handleLine(Client &c, QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.trimmed().isEmpty())
        return;
    QString why;
    if (const auto entry = logwire::decode(line, &why))
        m_out(formatEntry(*entry));
    else
        m_err(QStringLiteral("client #%1: malformed entry skipped: %2").arg(c.id).arg(why));
}

void LogViewer::onDisconnected(QLocalSocket *socket)
{
    // Read whatever arrived together with the hang-up.
    if (socket->bytesAvailable() > 0)
        onReadyRead(socket);
    const auto it = m_clients.find(socket);
    if (it != m_clients.end()) {
        if (!it->pending.trimmed().isEmpty())
            m_err(QStringLiteral("client #%1: unterminated entry dropped at disconnect").arg(it->id));
        m_err(QStringLiteral("client #%1 disconnected").arg(it->id));
        m_clients.erase(it);
    }
    socket->deleteLater();
}

} // namespace solvane::logviewer
