#include "RemoteLogger.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QDebug>

namespace {
QString &nameOverride()
{
    static QString n;
    return n;
}
QJsonValue nameValue(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QJsonValue::Null;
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
    QJsonObject entry{{QStringLiteral("method"), method},
                      {QStringLiteral("args"), QJsonArray{text, nameValue(className), nameValue(functionName)}}};
    m_pending += QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    if (!m_socket) {
        m_socket = new QLocalSocket(this);
        connect(m_socket, &QLocalSocket::connected, this, &LogChannel::flush);
        connect(m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
            // No viewer, or it went away: what was waiting is lost, as it should be.
            m_pending.clear();
            m_socket->abort();
        });
    }
    if (m_socket->state() == QLocalSocket::ConnectedState)
        flush();
    else if (m_socket->state() == QLocalSocket::UnconnectedState)
        m_socket->connectToServer(channelName(), QIODevice::WriteOnly);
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
    g_channel->send(QString::fromLatin1(method), t, c, f);
}
}
void RemoteLogger::executeLog(const QVariantMap &settings)
{
    const QVariant v = settings.value(QStringLiteral("value"));
    g_on = v.toString() == QLatin1String("true");
    // A new sending end each time.
    delete g_channel.data();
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
LogChannel *channel()
{
    if (!g_channel) {
        g_channel = new LogChannel;
        QObject::connect(g_channel.data(), &LogChannel::securityError, [](const QString &d) {
            RemoteLogger::error(d, QStringLiteral("RemoteLogger"), QStringLiteral("onReceivedError"));
        });
    }
    return g_channel;
}
void send(const char *method, const QString &t, const QVariant &c, const QVariant &f)
{
    if (!g_on)
        return;
    channel()->send(QString::fromLatin1(method), t, c, f);
}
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
    delete g_channel.data();
}
}
