#include "Journal.h"
#include <QAtomicInteger>
#include <QFileInfo>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {
QAtomicInteger<int> g_connections;

Journal::Record readRecord(const QSqlQuery &q)
{
    Journal::Record r;
    r.seq = q.value(0).toLongLong();
    r.id = q.value(1).toString();
    r.participant = q.value(2).toString();
    r.endpoint = q.value(3).toString();
    r.url = q.value(4).toString();
    r.body = q.value(5).toByteArray();
    r.refused = q.value(6).toString();
    return r;
}

// A null text binds as SQL NULL, which no comparison matches.
QString nonNull(const QString &s) { return s.isNull() ? QStringLiteral("") : s; }

const char *const kColumns = "seq, id, participant, endpoint, url, body, refused";
}

Journal::Journal() : m_connection(QStringLiteral("journal-%1").arg(g_connections.fetchAndAddRelaxed(1))) {}

Journal::~Journal() { close(); }

QString Journal::newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool Journal::open(const QString &file, QString *error)
{
    close();
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(file);
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            // FULL: a commit is on the disk (fsync) before the append returns, so the
            // screen never confirms an action a power loss could take back.
            const bool ok = q.exec(QStringLiteral("PRAGMA synchronous=FULL")) &&
                            q.exec(QStringLiteral("PRAGMA journal_mode=DELETE")) &&
                            q.exec(QStringLiteral(
                                "CREATE TABLE IF NOT EXISTS records ("
                                " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " id TEXT NOT NULL UNIQUE,"
                                " participant TEXT NOT NULL,"
                                " endpoint TEXT NOT NULL,"
                                " url TEXT NOT NULL,"
                                " body BLOB NOT NULL,"
                                " refused TEXT,"
                                " tries INTEGER NOT NULL DEFAULT 0,"
                                " made INTEGER NOT NULL DEFAULT (strftime('%s','now')))"));
            const bool cache = ok && q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS reads ("
                                                            " key TEXT PRIMARY KEY, version TEXT NOT NULL, body BLOB NOT NULL)"));
            if (cache) {
                m_file = file;
                return true;
            }
            if (error)
                *error = q.lastError().text();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(m_connection);
    return false;
}

void Journal::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_file.clear();
}

bool Journal::isOpen() const { return !m_file.isEmpty(); }

bool Journal::append(Record &r)
{
    if (!isOpen())
        return false;
    if (r.id.isEmpty())
        r.id = newId();
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("INSERT INTO records (id, participant, endpoint, url, body) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(r.id);
    q.addBindValue(nonNull(r.participant));
    q.addBindValue(r.endpoint);
    q.addBindValue(r.url);
    q.addBindValue(r.body);
    if (!q.exec())
        return false;
    r.seq = q.lastInsertId().toLongLong();
    return true;
}

std::optional<Journal::Record> Journal::next(const QString &participant) const
{
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT %1 FROM records WHERE participant = ? AND refused IS NULL ORDER BY seq LIMIT 1")
                  .arg(QLatin1String(kColumns)));
    q.addBindValue(nonNull(participant));
    if (!q.exec() || !q.next())
        return std::nullopt;
    return readRecord(q);
}

QList<Journal::Record> Journal::records(const QString &participant, bool refused) const
{
    QList<Record> out;
    if (!isOpen())
        return out;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT %1 FROM records WHERE participant = ? AND refused IS %2 ORDER BY seq")
                  .arg(QLatin1String(kColumns), refused ? QStringLiteral("NOT NULL") : QStringLiteral("NULL")));
    q.addBindValue(nonNull(participant));
    if (q.exec())
        while (q.next())
            out << readRecord(q);
    return out;
}

QList<Journal::Record> Journal::waiting(const QString &participant) const { return records(participant, false); }

QList<Journal::Record> Journal::refused(const QString &participant) const { return records(participant, true); }

int Journal::waitingCount(const QString &participant) const
{
    if (!isOpen())
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM records WHERE participant = ? AND refused IS NULL"));
    q.addBindValue(nonNull(participant));
    return q.exec() && q.next() ? q.value(0).toInt() : 0;
}

int Journal::waitingCountOfOthers(const QString &participant) const
{
    if (!isOpen())
        return 0;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM records WHERE participant <> ? AND refused IS NULL"));
    q.addBindValue(nonNull(participant));
    return q.exec() && q.next() ? q.value(0).toInt() : 0;
}

bool Journal::remove(const QString &id)
{
    if (!isOpen())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("DELETE FROM records WHERE id = ?"));
    q.addBindValue(id);
    return q.exec();
}

bool Journal::refuse(const QString &id, const QString &message)
{
    if (!isOpen())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("UPDATE records SET refused = ? WHERE id = ?"));
    q.addBindValue(message.isEmpty() ? QStringLiteral("refused") : message);
    q.addBindValue(id);
    return q.exec();
}

void Journal::markSent(const QString &id)
{
    if (!isOpen())
        return;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("UPDATE records SET tries = tries + 1 WHERE id = ?"));
    q.addBindValue(id);
    q.exec();
}

bool Journal::appendReplacing(Record &r, QString *replacedId)
{
    if (!isOpen())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction())
        return append(r);
    QString last;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT id, endpoint, tries FROM records WHERE participant = ? AND refused IS NULL "
                                 "ORDER BY seq DESC LIMIT 1"));
        q.addBindValue(nonNull(r.participant));
        // Only one never sent: a key the server may have seen never changes its body.
        if (q.exec() && q.next() && q.value(1).toString() == r.endpoint && q.value(2).toInt() == 0)
            last = q.value(0).toString();
    }
    if (!last.isEmpty()) {
        QSqlQuery d(db);
        d.prepare(QStringLiteral("DELETE FROM records WHERE id = ?"));
        d.addBindValue(last);
        if (!d.exec())
            last.clear();
    }
    if (!append(r) || !db.commit()) {
        db.rollback();
        return false;
    }
    if (replacedId)
        *replacedId = last;
    return true;
}

void Journal::keepRead(const QString &key, const QByteArray &version, const QByteArray &body)
{
    if (!isOpen())
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    if (!version.isEmpty()) {
        q.prepare(QStringLiteral("DELETE FROM reads WHERE version <> ?"));
        q.addBindValue(QString::fromLatin1(version));
        q.exec();
    }
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO reads (key, version, body) VALUES (?, ?, ?)"));
    q.addBindValue(key);
    q.addBindValue(QString::fromLatin1(version));
    q.addBindValue(body);
    q.exec();
}

std::optional<QByteArray> Journal::keptRead(const QString &key) const
{
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral("SELECT body FROM reads WHERE key = ?"));
    q.addBindValue(key);
    if (!q.exec() || !q.next())
        return std::nullopt;
    return q.value(0).toByteArray();
}
