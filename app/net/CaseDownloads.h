#pragma once
// The case videos kept on the tablet for offline playing: each file fetched in byte ranges
// (a download that broke off goes on where it stopped), checked against the size and the
// SHA-256 the course server publishes (Repr-Digest) before it is used, and removable.
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>
#include <memory>

class QNetworkReply;

class CaseDownloads : public QObject {
    Q_OBJECT
public:
    // files: the names under base (the progressive videos' address); folder: where they go.
    CaseDownloads(const QUrl &base, const QStringList &files, const QString &folder, QObject *parent = nullptr);
    ~CaseDownloads() override;

    void setNetworkAccessManager(QNetworkAccessManager *nam) { m_nam = nam; }
    void setSslConfiguration(const QSslConfiguration &c) { m_ssl = c; }

    enum class State { None, Downloading, Stopped, Complete };
    State state() const { return m_state; }
    qint64 bytesDone() const;
    qint64 bytesTotal() const { return m_total; }
    QString lastError() const { return m_error; }

    // The checked file for this name, or empty.
    QString localFile(const QString &name) const;
    bool allPresent() const;

    void start();   // goes on where a broken download stopped
    void cancel();  // stops; what came stays for the next start
    void remove();  // every file and every part

    // The case files' names, as the activity names them (set with the screen table).
    static void setCaseFiles(const QStringList &files);
    static QStringList caseFiles();

    static CaseDownloads *current();
    static void setCurrent(CaseDownloads *d);

signals:
    void progress(qint64 done, qint64 total);
    void stateChanged();

private:
    struct Item {
        QString name;
        qint64 size = -1;        // published
        QByteArray sha256;       // published, raw
    };
    void next();
    void head(int i);
    void fetch(int i);
    void onData();
    void onFetched();
    bool verify(int i);
    void fail(const QString &why);
    QString path(const QString &name) const;
    QString partPath(const QString &name) const { return path(name) + QStringLiteral(".part"); }
    QNetworkRequest request(const QString &name) const;

    QUrl m_base;
    QString m_folder;
    QList<Item> m_items;
    QNetworkAccessManager *m_nam = nullptr;
    QNetworkAccessManager m_ownNam;
    QSslConfiguration m_ssl;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QFile> m_part;
    int m_current = -1;
    State m_state = State::None;
    qint64 m_total = 0;
    qint64 m_doneBefore = 0;  // checked files and what the part held when its range started
    QString m_error;
};
