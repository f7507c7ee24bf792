#pragma once
// The real course server in a child process, and a relay in front of it that the app talks
// to: the relay can lose the network (refuse and cut every connection) or lose one reply
// after the server has sent it (and so applied the record).
#include "Wait.h"
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

class CourseServer {
public:
    explicit CourseServer(const QString &dataDir) : m_data(dataDir) { QDir().mkpath(m_data + "/media"); }
    ~CourseServer() { stop(); }

    bool start()
    {
        const QString ready = m_data + "/../ready";
        QFile::remove(ready);
        m_proc = std::make_unique<QProcess>();
        m_proc->setProcessChannelMode(QProcess::MergedChannels);
        m_proc->setStandardOutputFile(m_data + "/../server.log", QIODevice::Append);
        m_proc->start(QStringLiteral(COURSE_SERVER_BIN),
                      {"--listen", "127.0.0.1:0", "--data", m_data, "--ready-file", ready, "--progress-pace", "off"});
        if (!m_proc->waitForStarted(30000))
            return false;
        if (!waitFor([&] { return QFile::exists(ready) || m_proc->state() == QProcess::NotRunning; }, 90000))
            return false;
        QFile f(ready);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        m_port = f.readAll().trimmed().toInt();
        return m_port > 0;
    }
    void stop()
    {
        if (!m_proc)
            return;
        resume();
        m_proc->terminate();
        if (!m_proc->waitForFinished(10000))
            m_proc->kill();
        m_proc->waitForFinished(10000);
        m_proc.reset();
    }
    void kill9()
    {
        if (!m_proc)
            return;
        m_proc->kill();
        m_proc->waitForFinished(10000);
        m_proc.reset();
    }
    void pause()
    {
        if (m_proc)
            ::kill(pid_t(m_proc->processId()), SIGSTOP);
    }
    void resume()
    {
        if (m_proc)
            ::kill(pid_t(m_proc->processId()), SIGCONT);
    }
    int port() const { return m_port; }
    QString caFile() const { return m_data + "/ca.pem"; }
    QString log() const
    {
        QFile f(m_data + "/../server.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
    }

    // One number read from the server's database (SQLite, read only, beside the server).
    qint64 count(const QString &sql, const QVariantList &args = {}) const
    {
        const QString name = QStringLiteral("server-db-%1").arg(++m_reads);
        qint64 out = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(m_data + "/course.db");
            db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000");
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(sql);
                for (const QVariant &a : args)
                    q.addBindValue(a);
                if (q.exec() && q.next())
                    out = q.value(0).toLongLong();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return out;
    }

private:
    QString m_data;
    std::unique_ptr<QProcess> m_proc;
    int m_port = 0;
    mutable int m_reads = 0;
};

// Bytes both ways between the app and the server's current port.
class Relay : public QObject {
    Q_OBJECT
public:
    Relay()
    {
        connect(&m_listen, &QTcpServer::newConnection, this, &Relay::onConnection);
        m_listen.listen(QHostAddress::LocalHost, 0);
    }
    int port() const { return m_listen.serverPort(); }
    void setTarget(int port) { m_target = port; }
    // The network is gone: new connections are cut at once, open ones now.
    void setDown(bool down)
    {
        m_down = down;
        if (down)
            cutAll();
    }
    bool isDown() const { return m_down; }
    // The next request's answer never reaches the app: the connection is cut as the first
    // bytes of the answer come back from the server (which has then written it).
    void loseNextReply() { m_loseNext = true; }
    int repliesLost() const { return m_lost; }
    // The connection that carries the next `bytes` from the server is cut there.
    void cutAfter(qint64 bytes) { m_cutLeft = bytes; }
    qint64 bytesDown() const { return m_down_bytes; }

private:
    struct Pair {
        QPointer<QTcpSocket> app, server;
        bool requestSeen = false;  // application data went up since the relay was told to lose a reply
    };
    void cutAll()
    {
        for (auto &p : m_pairs) {
            if (p->app)
                p->app->abort();
            if (p->server)
                p->server->abort();
        }
        m_pairs.clear();
    }
    // A TLS record of application data, larger than the handshake's last message: a request.
    static bool carriesRequest(const QByteArray &b)
    {
        for (int i = 0; i + 5 <= b.size();) {
            const int len = (uchar(b[i + 3]) << 8) | uchar(b[i + 4]);
            if (uchar(b[i]) == 0x17 && len > 150)
                return true;
            i += 5 + len;
        }
        return false;
    }
    void onConnection()
    {
        while (QTcpSocket *app = m_listen.nextPendingConnection()) {
            if (m_down || !m_target) {
                app->abort();
                app->deleteLater();
                continue;
            }
            auto pair = std::make_shared<Pair>();
            pair->app = app;
            auto *server = new QTcpSocket(this);
            pair->server = server;
            m_pairs << pair;
            connect(app, &QTcpSocket::readyRead, this, [this, pair] {
                if (!pair->app || !pair->server)
                    return;
                const QByteArray b = pair->app->readAll();
                if (m_loseNext && carriesRequest(b))
                    pair->requestSeen = true;
                pair->server->write(b);
            });
            connect(server, &QTcpSocket::readyRead, this, [this, pair] {
                if (!pair->app || !pair->server)
                    return;
                QByteArray b = pair->server->readAll();
                if (m_cutLeft >= 0) {
                    if (b.size() >= m_cutLeft) {
                        pair->app->write(b.left(m_cutLeft));
                        pair->app->flush();
                        m_down_bytes += m_cutLeft;
                        m_cutLeft = -1;
                        pair->app->abort();
                        pair->server->abort();
                        return;
                    }
                    m_cutLeft -= b.size();
                }
                m_down_bytes += b.size();
                if (m_loseNext && pair->requestSeen) {
                    m_loseNext = false;
                    ++m_lost;
                    pair->app->abort();
                    pair->server->abort();
                    return;
                }
                pair->app->write(b);
            });
            auto close = [pair] {
                if (pair->app)
                    pair->app->disconnectFromHost();
                if (pair->server)
                    pair->server->disconnectFromHost();
            };
            connect(app, &QTcpSocket::disconnected, this, close);
            // The server's side refused or broke: so does the app's.
            connect(server, &QTcpSocket::errorOccurred, this, [pair] {
                if (pair->app)
                    pair->app->abort();
            });
            connect(server, &QTcpSocket::disconnected, this, close);
            connect(app, &QTcpSocket::disconnected, app, &QObject::deleteLater);
            connect(server, &QTcpSocket::disconnected, server, &QObject::deleteLater);
            // What the app sent before the server's side is open waits in the app socket.
            connect(server, &QTcpSocket::connected, this, [pair] {
                if (pair->app && pair->server && pair->app->bytesAvailable())
                    pair->server->write(pair->app->readAll());
            });
            server->connectToHost(QHostAddress::LocalHost, quint16(m_target));
        }
    }

    QTcpServer m_listen;
    int m_target = 0;
    bool m_down = false;
    bool m_loseNext = false;
    int m_lost = 0;
    qint64 m_cutLeft = -1;
    qint64 m_down_bytes = 0;
    QList<std::shared_ptr<Pair>> m_pairs;
};
