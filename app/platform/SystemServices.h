#pragma once
// The few platform calls the app makes outside Qt Quick. Everything here can be
// replaced by a test: the browser, the runtime's version and OS strings.
#include <QObject>
#include <QString>
#include <QList>
#include <QUrl>
#include <functional>

class QWindow;

class SystemServices : public QObject {
    Q_OBJECT
public:
    static SystemServices *instance();

    void openUrl(const QUrl &url);  // system browser, new window
    void keepAwake();
    // Antialiased drawing (multisampling) for a window not yet shown; the software
    // scene graph draws as it can.
    void requestHighQualityRendering(QWindow *window);
    bool highQualityRendering() const { return m_highQuality; }
    // Qt has no cross-domain permission layer: the policy file's address is kept
    // for the record, and TLS verification guards the API.
    void loadPolicyFile(const QUrl &url) { m_policyFiles << url; }
    QList<QUrl> policyFiles() const { return m_policyFiles; }
    void stopAllSound();            // media players listen to soundStopRequested

    QString runtimeVersion() const { return m_version; }
    QString osDescription() const { return m_os; }
    void setRuntimeVersion(const QString &v) { m_version = v; }
    void setOsDescription(const QString &os) { m_os = os; }
    // The strings a real device of each profile reports.
    void useProfile(const QString &profile);

    void setBrowserHandler(std::function<void(const QUrl &)> h) { m_browser = std::move(h); }
    bool keepAwakeRequested() const { return m_awake; }
    int stopAllSoundCount() const { return m_stops; }

signals:
    void soundStopRequested();
    void urlOpened(const QUrl &url);

private:
    SystemServices();
    QString m_version;
    QString m_os;
    std::function<void(const QUrl &)> m_browser;
    bool m_awake = false;
    bool m_highQuality = false;
    int m_stops = 0;
    QList<QUrl> m_policyFiles;
};
