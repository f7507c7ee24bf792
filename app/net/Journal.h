#pragma once
// The journal on the tablet: every record the participant makes, kept in the data folder
// (SQLite, each append on the disk before it returns) until the server has it.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class Journal {
public:
    struct Record {
        qint64 seq = 0;       // the order made
        QString id;           // made here; the request's Idempotency-Key
        QString participant;  // whose record it is: sent only in that participant's session
        QString endpoint;     // the endpoint table's path
        QString url;          // from the API base, query included
        QByteArray body;
        QString refused;      // the server's message, once it refused the record for good
    };

    Journal();
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    bool open(const QString &file, QString *error = nullptr);
    void close();
    bool isOpen() const;
    QString file() const { return m_file; }

    // Fills in seq (and the id when empty). False when it could not be written.
    bool append(Record &r);
    // The oldest record of this participant still to send.
    std::optional<Record> next(const QString &participant) const;
    QList<Record> waiting(const QString &participant) const;
    int waitingCount(const QString &participant) const;
    int waitingCountOfOthers(const QString &participant) const;
    QList<Record> refused(const QString &participant) const;
    // The server has it.
    bool remove(const QString &id);
    // The server will not take it: kept with its message, never sent again.
    bool refuse(const QString &id, const QString &message);
    // Counts a send: a record once sent keeps its body under its key.
    void markSent(const QString &id);
    // Appends, and drops the participant's last waiting record if it went to the same
    // endpoint and was never sent (a newer progress save makes it pointless); in one commit.
    bool appendReplacing(Record &r, QString *replacedId);

    // Content the screens read, kept for reading offline: by key, with the server's content
    // version; an answer of another version drops what was kept of older ones.
    void keepRead(const QString &key, const QByteArray &version, const QByteArray &body);
    std::optional<QByteArray> keptRead(const QString &key) const;

    static QString newId();

private:
    // The participant's records still to send (refused: those the server refused), in order.
    QList<Record> records(const QString &participant, bool refused) const;
    QString m_connection;
    QString m_file;
};
