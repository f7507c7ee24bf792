#include "SystemServices.h"
#include <QDesktopServices>
#include <QGuiApplication>
#include <QSysInfo>

SystemServices *SystemServices::instance()
{
    static SystemServices *s = new SystemServices;
    return s;
}

SystemServices::SystemServices()
{
    const QString qt = QString::fromLatin1(qVersion()).replace(QLatin1Char('.'), QLatin1Char(','));
    const QString type = QSysInfo::productType();
    if (type == QLatin1String("android")) {
        m_version = QStringLiteral("AND ") + qt;
        m_os = QStringLiteral("Linux ") + QSysInfo::kernelVersion();
    } else if (type == QLatin1String("ios")) {
        m_version = QStringLiteral("IOS ") + qt;
        m_os = QStringLiteral("iPhone OS ") + QSysInfo::productVersion();
    } else {
        m_version = QStringLiteral("DSK ") + qt;
        m_os = QSysInfo::prettyProductName();
    }
}

void SystemServices::useProfile(const QString &profile)
{
    const QString qt = QString::fromLatin1(qVersion()).replace(QLatin1Char('.'), QLatin1Char(','));
    if (profile.compare(QLatin1String("android"), Qt::CaseInsensitive) == 0) {
        m_version = QStringLiteral("AND ") + qt;
        m_os = QStringLiteral("Linux ") + QSysInfo::kernelVersion();
    } else {
        m_version = QStringLiteral("IOS ") + qt;
        m_os = QStringLiteral("iPhone OS 17.0 iPad");
    }
}

void SystemServices::openUrl(const QUrl &url)
{
    emit urlOpened(url);
    if (m_browser)
        m_browser(url);
    else
        QDesktopServices::openUrl(url);
}

void SystemServices::keepAwake()
{
    // Desktop runs have no power manager to ask; the mobile builds ask their platform.
    m_awake = true;
}

void SystemServices::stopAllSound()
{
    ++m_stops;
    emit soundStopRequested();
}
