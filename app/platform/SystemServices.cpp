#include "SystemServices.h"
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSurfaceFormat>
#include <QSysInfo>
#include <QWindow>
#if defined(Q_OS_ANDROID)
#include <QCoreApplication>
#include <QJniObject>
#elif defined(Q_OS_IOS)
#include <objc/message.h>
#include <objc/runtime.h>
#endif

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
    m_awake = true;
#if defined(Q_OS_ANDROID)
    // FLAG_KEEP_SCREEN_ON on the activity's window, set on the Android UI thread.
    QNativeInterface::QAndroidApplication::runOnAndroidMainThread([] {
        QJniObject activity = QNativeInterface::QAndroidApplication::context();
        QJniObject window = activity.callObjectMethod("getWindow", "()Landroid/view/Window;");
        if (window.isValid())
            window.callMethod<void>("addFlags", "(I)V", 0x00000080);
    });
#elif defined(Q_OS_IOS)
    // [UIApplication sharedApplication].idleTimerDisabled = YES
    id app = reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(reinterpret_cast<id>(objc_getClass("UIApplication")),
                                                            sel_registerName("sharedApplication"));
    if (app)
        reinterpret_cast<void (*)(id, SEL, BOOL)>(objc_msgSend)(app, sel_registerName("setIdleTimerDisabled:"), YES);
#endif
    // A desktop run has no power manager to ask.
}

void SystemServices::requestHighQualityRendering(QWindow *window)
{
    m_highQuality = true;
    if (!window || window->handle())
        return;  // the format of a window already made is fixed
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software"))
        return;
    QSurfaceFormat format = window->format();
    format.setSamples(4);
    window->setFormat(format);
}

void SystemServices::stopAllSound()
{
    ++m_stops;
    emit soundStopRequested();
}
