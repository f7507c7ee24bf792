#pragma once
// Diagnostic entries go to a log viewer over the local channel "__RLFC_LOG_CONN".
// Nobody has to listen: an entry sent while no viewer runs is dropped without effect.
// Never pass request bodies, headers or tokens to these calls.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QLocalSocket>

// The sending end of the channel: fire and forget, never blocks, never reports.
// Entries are JSON lines (tools/log-viewer/LogWire.h); while no viewer listens they
// are dropped, and each new entry tries to reach a viewer again.
class LogChannel : public QObject {
    Q_OBJECT
public:
    static constexpr const char *Name = "__RLFC_LOG_CONN";
    // Entries waiting for a slow viewer beyond this are refused, so a viewer that
    // stops reading cannot make the app's memory grow.
    static constexpr qint64 MaxBacklog = 1 << 20;
    explicit LogChannel(QObject *parent = nullptr);
    ~LogChannel() override;
    // className/functionName: a null QVariant is sent as none, a QString (maybe empty) as text.
    void send(const QString &method, const QString &text, const QVariant &className, const QVariant &functionName);
    // The same; false when the channel refused the entry (the backlog is full).
    bool post(const QString &method, const QString &text, const QVariant &className, const QVariant &functionName);
    static void setChannelName(const QString &name);  // tests use their own channel
    static QString channelName();
    // What the channel does with an error report of its socket: the entries waiting
    // are lost; a refusal for lack of permission is also reported as securityError.
    void handleSocketError(QLocalSocket::LocalSocketError error);
    // Takes the channel out of use: what it holds still goes out, then it goes.
    void retire();

signals:
    void securityError(const QString &description);
    void connected();  // a viewer took the channel

private:
    void flush();
    QLocalSocket *m_socket = nullptr;
    QByteArray m_pending;
    bool m_retiring = false;
};

namespace io_debug {
// The switched logger: off until executeLog switches it on.
class RemoteLogger {
public:
    static void executeLog(const QVariantMap &settings);
    static void log(const QString &text, const QVariant &className = {}, const QVariant &functionName = {});
    static void debug(const QString &text, const QVariant &className = {}, const QVariant &functionName = {});
    static void error(const QString &text, const QVariant &className = {}, const QVariant &functionName = {});
    static bool isOn();
    static void reset();  // tests: back to the state at load
};
}

namespace logger {
// The always-on logger: opens its channel on first use; error() is sent even when off.
class RemoteLogger {
public:
    static void executeLog(bool flag);
    static void log(const QString &text, const QVariant &className = {}, const QVariant &functionName = {});
    static void debug(const QString &text, const QVariant &className = QString(),
                      const QVariant &functionName = QString());
    static void error(const QString &text, const QVariant &className = {}, const QVariant &functionName = {});
    static bool isOn();
    static void reset();
    static LogChannel *channel();  // opened on first use
};
}
