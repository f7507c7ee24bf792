#include "RemoteLogger.h"
#include "LogWire.h"
#include "platform/Log.h"
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLog, "solvane.log")

namespace {
QString &nameOverride()
{
    static QString n;
    return n;
}
std::optional<QString> nameValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}
}

LogChannel::LogChannel(QObject *parent) : QObject(parent) {}

LogChannel::~LogChannel()
{
    if (m_socket)
        m_socket->abort();
}

void LogChannel::setChannelName(const QString &name) { nameOverride() = name; }

QString LogChannel::channelName()
{
    return nameOverride().isEmpty() ? QString::fromLatin1(Name) : nameOverride();
}

void LogChannel::send(const QString &method, const QString &text, const QVariant &className,
                      const QVariant &functionName)
{
    post(method, text, className, functionName);
}

bool LogChannel::post(const QString &method, const QString &text, const QVariant &className,
                      const QVariant &functionName)
{
    const QByteArray line =
        solvane::logwire::encode({method, text, nameValue(className), nameValue(functionName)});
    const qint64 waiting = m_pending.size() + (m_socket ? m_socket->bytesToWrite() : 0);
    if (waiting + line.size() > MaxBacklog)
        return false;
    m_pending += line;
    if (!m_socket) {
        m_socket = new QLocalSocket(this);
        connect(m_socket, &QLocalSocket::connected, this, [this] {
            emit connected();
            flush();
            if (m_retiring)
                m_socket->disconnectFromServer();
        });
        connect(m_socket, &QLocalSocket::disconnected, this, [this] {
            if (m_retiring)
                deleteLater();
        });
        connect(m_socket, &QLocalSocket::errorOccurred, this, &LogChannel::handleSocketError);
    }
    if (m_socket->state() == QLocalSocket::ConnectedState)
        flush();
    else if (m_socket->state() == QLocalSocket::UnconnectedState)
        m_socket->connectToServer(channelName(), QIODevice::WriteOnly);
    return true;
}

void LogChannel::retire()
{
    m_retiring = true;
    if (!m_socket || m_socket->state() == QLocalSocket::UnconnectedState)
        deleteLater();
    else if (m_socket->state() == QLocalSocket::ConnectedState)
        m_socket->disconnectFromServer();  // after the bytes still to write
}

void LogChannel::handleSocketError(QLocalSocket::LocalSocketError error)
{
    // No viewer, or it went away: what was waiting is lost, as it should be.
    m_pending.clear();
    if (m_socket)
        m_socket->abort();
    if (m_retiring)
        deleteLater();
    // Qt's name for the report of a refusal for lack of permission.
    if (error == QLocalSocket::SocketAccessError)
        emit securityError(QStringLiteral("SocketAccessError"));
}

void LogChannel::flush()
{
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState || m_pending.isEmpty())
        return;
    m_socket->write(m_pending);
    m_pending.clear();
}

namespace io_debug {
namespace {
bool g_on = false;
QPointer<LogChannel> g_channel;
void send(const char *method, const QString &t, const QVariant &c, const QVariant &f)
{
    if (!g_on || !g_channel)
        return;
    g_channel->post(QString::fromLatin1(method), t, c, f);  // a refused entry is dropped
}
}
void RemoteLogger::executeLog(const QVariantMap &settings)
{
    const QVariant v = settings.value(QStringLiteral("value"));
    g_on = v.toString() == QLatin1String("true");
    // A new sending end each time; the old one still delivers what it took.
    if (g_channel)
        g_channel->retire();
    g_channel = new LogChannel;
}
void RemoteLogger::log(const QString &t, const QVariant &c, const QVariant &f) { send("log", t, c, f); }
void RemoteLogger::debug(const QString &t, const QVariant &c, const QVariant &f) { send("debug", t, c, f); }
void RemoteLogger::error(const QString &t, const QVariant &c, const QVariant &f) { send("error", t, c, f); }
bool RemoteLogger::isOn() { return g_on; }
void RemoteLogger::reset()
{
    g_on = false;
    delete g_channel.data();
}
}

namespace logger {
namespace {
bool g_on = true;
QPointer<LogChannel> g_channel;
// A security error is reported once until a viewer takes the channel again: the
// report travels the same channel, and its own refusal must not report itself.
bool g_reportedSecurity = false;
void send(const char *method, const QString &t, const QVariant &c, const QVariant &f)
{
    if (!g_on)
        return;
    if (!RemoteLogger::channel()->post(QString::fromLatin1(method), t, c, f))
        qCWarning(lcLog) << "log entry dropped, the viewer is not reading:" << method;
}
}
LogChannel *RemoteLogger::channel()
{
    if (!g_channel) {
        g_channel = new LogChannel;
        g_reportedSecurity = false;
        QObject::connect(g_channel.data(), &LogChannel::connected, [] { g_reportedSecurity = false; });
        QObject::connect(g_channel.data(), &LogChannel::securityError, [](const QString &d) {
            if (g_reportedSecurity)
                return;
            g_reportedSecurity = true;
            RemoteLogger::error(d, QStringLiteral("RemoteLogger"), QStringLiteral("onReceivedError"));
        });
    }
    return g_channel;
}
void RemoteLogger::executeLog(bool flag) { g_on = flag; }
void RemoteLogger::log(const QString &t, const QVariant &c, const QVariant &f) { send("log", t, c, f); }
void RemoteLogger::debug(const QString &t, const QVariant &c, const QVariant &f) { send("debug", t, c, f); }
void RemoteLogger::error(const QString &t, const QVariant &c, const QVariant &f)
{
    const bool was = g_on;
    g_on = true;
    send("error", t, c, f);
    g_on = was;
}
bool RemoteLogger::isOn() { return g_on; }
void RemoteLogger::reset()
{
    g_on = true;
    g_reportedSecurity = false;
    delete g_channel.data();
}
}

namespace {
// What the layers below the shell log (platform/Log.h) goes to the switched remote logger,
// from the start: the sink is in place before any code of theirs runs.
class RemoteSink : public Log::Sink {
public:
    RemoteSink() { Log::setSink(this); }
    void debug(const QString &text, const QVariant &className, const QVariant &functionName) override
    {
        io_debug::RemoteLogger::debug(text, className, functionName);
    }
    void error(const QString &text, const QVariant &className, const QVariant &functionName) override
    {
        io_debug::RemoteLogger::error(text, className, functionName);
    }
};
RemoteSink g_remoteSink;
}
