// GIO first: its headers use a name that Qt defines as a macro.
#include <gio/gio.h>

#include "TlsAnchors.h"
#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QTemporaryDir>

Q_LOGGING_CATEGORY(lcMediaTrust, "solvane.media.trust")

namespace {
// Where Debian and most Linux systems keep the bundle GnuTLS trusts by default.
const char *const kSystemBundles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"};
}

namespace TlsAnchors {
bool trustCaFile(const QString &pemFile)
{
    QFile extra(pemFile);
    if (!extra.open(QIODevice::ReadOnly))
        return false;
    const QByteArray extraPem = extra.readAll();
    if (QSslCertificate::fromData(extraPem, QSsl::Pem).isEmpty())
        return false;

    // The backend's TLS layer takes one file of anchors: the system's bundle and ours.
    QByteArray bundle;
    for (const char *path : kSystemBundles) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly)) {
            bundle = f.readAll();
            break;
        }
    }
    if (!bundle.isEmpty() && !bundle.endsWith('\n'))
        bundle += '\n';
    bundle += extraPem;

    // The TLS layer reads the file again for each connection: it lives as long as the app.
    static QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    static int generation = 0;
    const QString path = dir.filePath(QStringLiteral("anchors-%1.pem").arg(++generation));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bundle) != bundle.size())
        return false;
    out.close();

    GError *error = nullptr;
    GTlsDatabase *db = g_tls_file_database_new(QFile::encodeName(path).constData(), &error);
    if (!db) {
        qCWarning(lcMediaTrust) << "media TLS anchors not usable:" << (error ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    g_tls_backend_set_default_database(g_tls_backend_get_default(), db);
    g_object_unref(db);
    return true;
}

void ensureFromSetting(const QString &ca)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!ca.isEmpty() && !trustCaFile(ca))
        qCWarning(lcMediaTrust) << "the ca-certs setting holds no certificate the media backend can use";
}
}
