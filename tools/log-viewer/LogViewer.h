// Receiving end of the remote-log channel: accepts any number of senders and turns
// every entry into one printed line.
#pragma once

#include "LogWire.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace solvane::logviewer {

// "[debug] Logger is UP  (-, -)": null names print as "-", empty ones as "",
// and control characters are escaped so that an entry never spans two lines.
QString formatEntry(const logwire::Entry &e);

class LogViewer : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(const QString &line)>;

    // A sender that never ends its line is cut off here rather than filling memory.
    static constexpr qsizetype kMaxLineBytes = 1 << 20;

    LogViewer(QString name, Sink out, Sink err, QObject *parent = nullptr);
    ~LogViewer() override;

    // Refuses when another viewer answers on the name; a socket left behind by a
    // viewer that died is removed first.
    bool listen(QString *error);
    QString fullServerName() const;

private:
    struct Client
    {
        int id = 0;
        QByteArray pending;
        bool discarding = false;  // inside an over-long line, until its "\n"
    };

    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);
    void onDisconnected(QLocalSocket *socket);
    void handleLine(Client &c, QByteArrayView line);

    QString m_name;
    Sink m_out;
    Sink m_err;
    QLocalServer *m_server = nullptr;
    QHash<QLocalSocket *, Client> m_clients;
    int m_nextId = 1;
};

} // namespace solvane::logviewer
