#include "AppSettings.h"
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QDir>

namespace {
struct Key {
    const char *name;
    QString AppSettings::*field;
    const char *help;
};
const Key kKeys[] = {
    {"api-base-url", &AppSettings::apiBaseUrl, "web API base URL (HTTPS, ends in /)"},
    {"client-id", &AppSettings::clientId, "client identification GUID sent with every request"},
    {"probe-url", &AppSettings::probeUrl, "address the connectivity probe asks"},
    {"privacy-policy-url", &AppSettings::privacyPolicyUrl, "privacy-policy page"},
    {"video-base-url", &AppSettings::videoBaseUrl, "progressive case videos (iPad profile)"},
    {"stream-url", &AppSettings::streamUrl, "RTMP connection for the case streams (Android profile)"},
    {"ca-certs", &AppSettings::caCertificates, "PEM file of CA certificates to trust"},
    {"profile", &AppSettings::profile, "ipad or android"},
    {"data-dir", &AppSettings::dataDir, "folder of the device store"},
    {"request-timeout", &AppSettings::requestTimeout, "seconds without a byte before a request fails (0: never)"},
    {"stream-connect-timeout", &AppSettings::streamConnectTimeout,
     "seconds to reach the streaming server and start a case stream (1 to 600)"},
    {"network-drop-key", &AppSettings::networkDropKey,
     "demo: a key (F1 to F12) that drops the network and brings it back"},
};

QString envName(const char *key)
{
    return QStringLiteral("SOLVANE_") + QString::fromLatin1(key).toUpper().replace(QLatin1Char('-'), QLatin1Char('_'));
}
}

QStringList AppSettings::keys()
{
    QStringList l;
    for (const Key &k : kKeys)
        l << QString::fromLatin1(k.name);
    return l;
}

bool AppSettings::set(const QString &key, const QString &v)
{
    for (const Key &k : kKeys)
        if (key == QLatin1String(k.name)) {
            this->*(k.field) = v;
            return true;
        }
    return false;
}

QString AppSettings::value(const QString &key) const
{
    for (const Key &k : kKeys)
        if (key == QLatin1String(k.name))
            return this->*(k.field);
    return {};
}

QString AppSettings::usage()
{
    QString u = QStringLiteral("Settings (config file < environment < flags):\n"
                               "  --config FILE   config file (env SOLVANE_CONFIG)\n");
    for (const Key &k : kKeys)
        u += QStringLiteral("  --%1 VALUE  %2 (env %3)\n")
                 .arg(QString::fromLatin1(k.name), QString::fromLatin1(k.help), envName(k.name));
    return u;
}

AppSettings AppSettings::load(const QStringList &args, QStringList *rest, QString *error)
{
    AppSettings s;
    // Flags first pass: only --config, so the file can be read before the others.
    QString config = qEnvironmentVariable("SOLVANE_CONFIG");
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--config") && i + 1 < args.size())
            config = args[i + 1];
        else if (args[i].startsWith(QLatin1String("--config=")))
            config = args[i].mid(9);
    }
    if (config.isEmpty()) {
        const QString def = QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                                .filePath(QStringLiteral("solvane.conf"));
        if (QFile::exists(def))
            config = def;
    }
    if (!config.isEmpty()) {
        if (!QFile::exists(config) && error)
            *error = QStringLiteral("config file not found: ") + config;
        QSettings file(config, QSettings::IniFormat);
        for (const Key &k : kKeys) {
            const QString name = QString::fromLatin1(k.name);
            if (file.contains(name))
                s.*(k.field) = file.value(name).toString();
        }
        s.configFile = config;
    }
    for (const Key &k : kKeys) {
        const QString env = envName(k.name);
        if (qEnvironmentVariableIsSet(env.toLatin1().constData()))
            s.*(k.field) = qEnvironmentVariable(env.toLatin1().constData());
    }
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        bool used = false;
        if (a == QLatin1String("--config")) {
            ++i;
            continue;
        }
        if (a.startsWith(QLatin1String("--config=")))
            continue;
        if (a.startsWith(QLatin1String("--"))) {
            QString key = a.mid(2), val;
            const int eq = key.indexOf(QLatin1Char('='));
            bool hasVal = eq >= 0;
            if (hasVal) {
                val = key.mid(eq + 1);
                key = key.left(eq);
            }
            if (keys().contains(key)) {
                if (!hasVal && i + 1 < args.size())
                    val = args[++i];
                else if (!hasVal && error && error->isEmpty())
                    *error = QStringLiteral("--%1 needs a value").arg(key);
                s.set(key, val);
                used = true;
            }
        }
        if (!used && rest)
            *rest << a;
    }
    s.profile = s.profile.toLower();
    if (s.profile != QLatin1String("ipad") && s.profile != QLatin1String("android")) {
        if (error && error->isEmpty())
            *error = QStringLiteral("profile is ipad or android, not ") + s.profile;
        s.profile = QStringLiteral("ipad");
    }
    if (s.requestTimeoutMs() < 0) {
        if (error && error->isEmpty())
            *error = QStringLiteral("request-timeout is a whole number of seconds from 0 to 3600, not ") + s.requestTimeout;
        s.requestTimeout = AppSettings().requestTimeout;
    }
    if (s.streamConnectTimeoutMs() < 0) {
        if (error && error->isEmpty())
            *error = QStringLiteral("stream-connect-timeout is a whole number of seconds from 1 to 600, not ") +
                     s.streamConnectTimeout;
        s.streamConnectTimeout = AppSettings().streamConnectTimeout;
    }
    if (!s.apiBaseUrl.endsWith(QLatin1Char('/')))
        s.apiBaseUrl += QLatin1Char('/');
    return s;
}

int AppSettings::requestTimeoutMs() const
{
    bool ok = false;
    const int seconds = requestTimeout.trimmed().toInt(&ok);
    return ok && seconds >= 0 && seconds <= 3600 ? seconds * 1000 : -1;
}

int AppSettings::streamConnectTimeoutMs() const
{
    bool ok = false;
    const int seconds = streamConnectTimeout.trimmed().toInt(&ok);
    return ok && seconds >= 1 && seconds <= 600 ? seconds * 1000 : -1;
}

AppSettings &AppSettings::current()
{
    static AppSettings s;
    return s;
}
