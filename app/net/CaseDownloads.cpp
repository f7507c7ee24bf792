#include "CaseDownloads.h"
#include "platform/Log.h"
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>

namespace {
CaseDownloads *g_current = nullptr;

// Repr-Digest: sha-256=:<base64>: (RFC 9530), among others.
QByteArray sha256Of(const QByteArray &header)
{
    static const QRegularExpression re(QStringLiteral("sha-256=:([A-Za-z0-9+/=]+):"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(header));
    return m.hasMatch() ? QByteArray::fromBase64(m.captured(1).toLatin1()) : QByteArray();
}

QByteArray hashFile(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}
}

CaseDownloads::CaseDownloads(const QUrl &base, const QStringList &files, const QString &folder, QObject *parent)
    : QObject(parent), m_base(base), m_folder(folder), m_nam(&m_ownNam)
{
    for (const QString &f : files)
        m_items.append(Item{f});
    if (allPresent())
        m_state = State::Complete;
}

CaseDownloads::~CaseDownloads()
{
    if (g_current == this)
        g_current = nullptr;
}

namespace {
QStringList &caseFileList()
{
    static QStringList l;
    return l;
}
}
void CaseDownloads::setCaseFiles(const QStringList &files) { caseFileList() = files; }
QStringList CaseDownloads::caseFiles() { return caseFileList(); }

CaseDownloads *CaseDownloads::current() { return g_current; }
void CaseDownloads::setCurrent(CaseDownloads *d) { g_current = d; }

QString CaseDownloads::path(const QString &name) const { return QDir(m_folder).filePath(name); }

QString CaseDownloads::localFile(const QString &name) const
{
    // A file is moved into place only once it was checked.
    const QString p = path(name);
    return QFileInfo(p).isFile() && QFileInfo(p).size() > 0 ? p : QString();
}

bool CaseDownloads::allPresent() const
{
    for (const Item &it : m_items)
        if (localFile(it.name).isEmpty())
            return false;
    return !m_items.isEmpty();
}

qint64 CaseDownloads::bytesDone() const
{
    return m_doneBefore + (m_part ? m_part->size() - m_part->property("startedAt").toLongLong() : 0);
}

QNetworkRequest CaseDownloads::request(const QString &name) const
{
    QUrl u = m_base;
    u.setPath(u.path() + (u.path().endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name);
    QNetworkRequest r(u);
    r.setSslConfiguration(m_ssl.isNull() ? QSslConfiguration::defaultConfiguration() : m_ssl);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return r;
}

void CaseDownloads::start()
{
    if (m_state == State::Downloading)
        return;
    QDir().mkpath(m_folder);
    m_error.clear();
    m_state = State::Downloading;
    m_total = 0;
    m_doneBefore = 0;
    emit stateChanged();
    head(0);
}

// First the published sizes and digests of all three, so that the bar knows the whole.
void CaseDownloads::head(int i)
{
    if (i >= m_items.size()) {
        for (const Item &it : m_items)
            m_total += it.size;
        m_current = -1;
        next();
        return;
    }
    QNetworkReply *r = m_nam->head(request(m_items[i].name));
    m_reply = r;
    connect(r, &QNetworkReply::finished, this, [this, r, i] {
        r->deleteLater();
        if (r != m_reply)
            return;
        m_reply = nullptr;
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray digest = sha256Of(r->rawHeader("Repr-Digest"));
        const qint64 size = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (status != 200 || digest.size() != 32 || size <= 0) {
            fail(status ? QStringLiteral("the course server does not offer %1 (HTTP %2)").arg(m_items[i].name).arg(status)
                        : QStringLiteral("the course server cannot be reached"));
            return;
        }
        m_items[i].size = size;
        m_items[i].sha256 = digest;
        head(i + 1);
    });
}

void CaseDownloads::next()
{
    for (int i = m_current + 1; i < m_items.size(); ++i) {
        const QString done = localFile(m_items[i].name);
        if (!done.isEmpty() && QFileInfo(done).size() == m_items[i].size) {
            m_doneBefore += m_items[i].size;
            continue;
        }
        QFile::remove(done);
        m_current = i;
        fetch(i);
        return;
    }
    m_current = -1;
    m_state = State::Complete;
    emit progress(m_total, m_total);
    emit stateChanged();
}

void CaseDownloads::fetch(int i)
{
    m_part = std::make_unique<QFile>(partPath(m_items[i].name));
    if (!m_part->open(QIODevice::ReadWrite | QIODevice::Append)) {
        fail(QStringLiteral("the tablet cannot write %1").arg(m_part->fileName()));
        return;
    }
    qint64 have = m_part->size();
    if (have > m_items[i].size) {
        m_part->resize(0);
        have = 0;
    }
    m_part->setProperty("startedAt", have);
    m_doneBefore += have;
    if (have == m_items[i].size) {
        onFetched();
        return;
    }
    QNetworkRequest req = request(m_items[i].name);
    // Only what is missing.
    if (have > 0)
        req.setRawHeader("Range", "bytes=" + QByteArray::number(have) + '-');
    QNetworkReply *r = m_nam->get(req);
    m_reply = r;
    connect(r, &QNetworkReply::readyRead, this, &CaseDownloads::onData);
    connect(r, &QNetworkReply::finished, this, &CaseDownloads::onFetched);
}

void CaseDownloads::onData()
{
    if (!m_reply || !m_part)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ranged = m_part->property("startedAt").toLongLong() > 0;
    // A whole file in answer to a range would be appended to what is there.
    if ((ranged && status != 206) || (!ranged && status != 200))
        return;
    m_part->write(m_reply->readAll());
    emit progress(bytesDone(), m_total);
}

void CaseDownloads::onFetched()
{
    QNetworkReply *r = m_reply;
    if (r && sender() && sender() != r)
        return;
    if (r) {
        onData();
        m_reply = nullptr;
        r->deleteLater();
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ranged = m_part->property("startedAt").toLongLong() > 0;
        if (r->error() != QNetworkReply::NoError || (ranged ? status != 206 : status != 200)) {
            // What came stays: the next start asks for the rest.
            m_part->flush();
            if (status == 416 || (ranged && status == 200))
                m_part->resize(0);
            fail(status ? QStringLiteral("the download of %1 stopped (HTTP %2)").arg(m_items[m_current].name).arg(status)
                        : QStringLiteral("the download stopped: the course server cannot be reached"));
            return;
        }
    }
    const int i = m_current;
    m_part->flush();
    const qint64 got = m_part->size();
    m_doneBefore += got - m_part->property("startedAt").toLongLong();
    m_part->close();
    m_part.reset();
    if (!verify(i)) {
        QFile::remove(partPath(m_items[i].name));
        m_doneBefore -= got;
        fail(QStringLiteral("%1 did not match the course server's checksum; it was removed").arg(m_items[i].name));
        return;
    }
    QFile::remove(path(m_items[i].name));
    QFile::rename(partPath(m_items[i].name), path(m_items[i].name));
    emit progress(bytesDone(), m_total);
    next();
}

bool CaseDownloads::verify(int i)
{
    const QString p = partPath(m_items[i].name);
    return QFileInfo(p).size() == m_items[i].size && hashFile(p) == m_items[i].sha256;
}

void CaseDownloads::fail(const QString &why)
{
    if (m_part) {
        m_doneBefore += m_part->size() - m_part->property("startedAt").toLongLong();
        m_part->close();
        m_part.reset();
    }
    m_error = why;
    m_state = State::Stopped;
    Log::error(QStringLiteral("case downloads : ") + why);
    emit stateChanged();
}

void CaseDownloads::cancel()
{
    if (m_state != State::Downloading)
        return;
    if (QNetworkReply *r = m_reply) {
        disconnect(r, nullptr, this, nullptr);
        onData();
        m_reply = nullptr;
        r->abort();
        r->deleteLater();
    }
    fail(QStringLiteral("stopped"));
}

void CaseDownloads::remove()
{
    cancel();
    for (const Item &it : m_items) {
        QFile::remove(path(it.name));
        QFile::remove(partPath(it.name));
    }
    m_state = State::None;
    m_error.clear();
    emit stateChanged();
}
