#pragma once
// The app's settings: a config file, then environment variables, then flags;
// each later source wins. Defaults point at the local demo servers.
#include <QString>
#include <QStringList>

struct AppSettings {
    QString apiBaseUrl = QStringLiteral("https://127.0.0.1:8443/");
    QString clientId = QStringLiteral("6f1c9a2e-4b7d-4e3a-9c85-2d0f7b1a6e34");
    QString probeUrl = QStringLiteral("https://127.0.0.1:8443/crossdomain.xml");
    QString privacyPolicyUrl = QStringLiteral("https://127.0.0.1:8443/privacy.html");
    QString videoBaseUrl = QStringLiteral("https://127.0.0.1:8443/media/");
    QString streamUrl = QStringLiteral("rtmp://127.0.0.1:1935/cfx/st");
    QString caCertificates;          // PEM file(s) to trust, besides the system's
    QString profile = QStringLiteral("ipad");  // "ipad" or "android"
    QString dataDir;                 // device store folder; empty = the platform's
    QString requestTimeout = QStringLiteral("30");  // seconds without a byte before a request fails; 0: never
    QString streamConnectTimeout = QStringLiteral("10");  // seconds to reach the streaming server and start a stream
    QString networkDropKey;          // demo: this key (e.g. "F9") drops the network and brings it back
    QString configFile;

    // key: setting name as in the config file ("api-base-url"); env: SOLVANE_API_BASE_URL;
    // flag: --api-base-url VALUE or --api-base-url=VALUE.
    static QStringList keys();
    bool set(const QString &key, const QString &value);
    QString value(const QString &key) const;

    // Reads the three sources. Unknown flags are left in rest (for Qt and the tests).
    static AppSettings load(const QStringList &args, QStringList *rest = nullptr, QString *error = nullptr);
    static QString usage();

    // The request timeout in milliseconds (0: none); -1 when the setting is not valid.
    int requestTimeoutMs() const;
    // The stream connection's bound in milliseconds; -1 when the setting is not valid.
    int streamConnectTimeoutMs() const;

    static AppSettings &current();
};
