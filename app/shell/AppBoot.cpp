#include "AppBoot.h"
#include "Mavrin_Activity_MobileApp.h"
#include "net/CaseDownloads.h"
#include "net/GameDataService.h"
#include "platform/DeviceStore.h"
#include "platform/Platform.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLibrary>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QPointer>
#include <QSGRendererInterface>
#include <QTimer>
#ifdef SOLVANE_LINK_WEBVIEW
#include <QtWebView/QtWebView>
#endif
#include <cstdio>
#include <unistd.h>

namespace AppBoot {
void preApplication(int argc, char **argv)
{
    bool offscreen = qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen");
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "-platform" && i + 1 < argc && QByteArray(argv[i + 1]) == "offscreen")
            offscreen = true;
    // The web engine's sandbox refuses to run as root; only then is it switched off.
    if (geteuid() == 0) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--no-sandbox"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --no-sandbox").trimmed());
    }
    // The web engine cannot run on the offscreen platform; the certificate falls back to rich text there.
    if (offscreen)
        return;
    // What the web engine asks for before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGLRhi);
#ifdef SOLVANE_LINK_WEBVIEW
    QtWebView::initialize();
#else
    // Loaded now, before the application object, so that it can prepare its web engine;
    // QML's "import QtWebView" then finds it in place.
    QLibrary webView(QStringLiteral("Qt6WebView"), 6);
    using Initialize = void (*)();
    if (auto initialize = reinterpret_cast<Initialize>(webView.resolve("_ZN9QtWebView10initializeEv")))
        initialize();  // QtWebView::initialize()
    else
        qWarning("solvane: Qt WebView is not available: %s", qPrintable(webView.errorString()));
#endif
}

QSize stageSize(const AppSettings &s)
{
    return s.profile == QLatin1String("android") ? QSize(1280, 800) : QSize(1024, 768);
}

void configure(const AppSettings &settings)
{
    AppSettings::current() = settings;
    SystemServices::instance()->useProfile(settings.profile);
    if (!settings.dataDir.isEmpty())
        DeviceStore::setDirectory(settings.dataDir);
    Platform::registerTypes();
    // The app's fonts are registered with the window (createWindow); the screen tests
    // register them once for the whole binary.
    // The shell and its session (the web API client) are made here, before the window.
    GameDataService *ws = Mavrin_Activity_MobileApp::getInstance()->session()._webServiceInstance;
    ws->setClientId(settings.clientId);
    ws->setProbeUrl(QUrl(settings.probeUrl));
    if (settings.requestTimeoutMs() >= 0)
        ws->setTransferTimeout(settings.requestTimeoutMs());
    if (!settings.caCertificates.isEmpty() && !ws->trustCaCertificates(settings.caCertificates))
        qWarning("solvane: no CA certificates could be read from the ca-certs setting");
    // The case videos for offline playing, in the data folder too: played in place of the
    // server's file on the iPad profile, and where the stream cannot connect on Android.
    delete CaseDownloads::current();
    CaseDownloads::setCurrent(nullptr);
    {
        auto *d = new CaseDownloads(QUrl(settings.videoBaseUrl), CaseDownloads::caseFiles(),
                                    QFileInfo(DeviceStore::filePath()).absoluteDir().filePath(QStringLiteral("videos")),
                                    QCoreApplication::instance());
        d->setSslConfiguration(ws->sslConfiguration());
        CaseDownloads::setCurrent(d);
    }
    // The journal lives beside the device store, in the data folder.
    if (!ws->journal() && !ws->openJournal(QFileInfo(DeviceStore::filePath()).absoluteDir().filePath(QStringLiteral("journal.db"))))
        qWarning("solvane: the journal cannot be opened; records go straight to the server");
}

QQuickView *createWindow()
{
    const QSize stage = stageSize(AppSettings::current());
    // The engine first: its type loader's thread reads the main clip and the first screen
    // (with the QtQuick import behind them) while this thread registers the fonts, and
    // creating them later finds the types ready. The components only start the loads.
    auto *engine = new QQmlEngine;
    for (const char *symbol : {"MainClip", "LoginScreen_ipad2"})
        new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/art/%1.qml").arg(QLatin1String(symbol))),
                          QQmlComponent::Asynchronous, engine);
    // Before the window exists: fonts added later make a window lay out all its text again
    // on its first frame.
    Platform::registerFonts();
    auto *view = new QQuickView(engine, nullptr);
    engine->setParent(view);
    view->setTitle(QStringLiteral("Solvane"));
    view->setColor(QColor(0x26, 0x1b, 0x2a));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    SymbolFactory::setEngine(engine);
    QQuickItem *root = view->contentItem();
    auto *app = Mavrin_Activity_MobileApp::getInstance();
    app->setParentItem(root);
    app->setTransformOrigin(QQuickItem::TopLeft);
    // The stage keeps its logical size and is scaled to fit the window, centred.
    auto fit = [view, app, stage] {
        const qreal s = std::min(view->width() / qreal(stage.width()), view->height() / qreal(stage.height()));
        app->setScale(s);
        app->setPosition(QPointF((view->width() - stage.width() * s) / 2, (view->height() - stage.height() * s) / 2));
    };
    QObject::connect(view, &QWindow::widthChanged, app, fit);
    QObject::connect(view, &QWindow::heightChanged, app, fit);
    view->resize(stage);
    fit();
    // The web API client's TLS back end and network-change backend cost start-up time:
    // loaded once the first frame is out, before any request needs them.
    if (GameDataService *ws = app->session()._webServiceInstance) {
        QPointer<GameDataService> client(ws);
        QObject::connect(view, &QQuickWindow::frameSwapped, view, [client] {
            QTimer::singleShot(0, client, [client] {
                if (client) {
                    client->watchNetwork();
                    client->sslConfiguration();
                }
            });
        }, Qt::SingleShotConnection);
    }
    // Demo: a key that drops the network (and brings it back), to show the journal at work.
    const QString dropKey = AppSettings::current().networkDropKey;
    if (!dropKey.isEmpty()) {
        const int key = QKeySequence::fromString(dropKey).isEmpty() ? 0 : QKeySequence::fromString(dropKey)[0].key();
        if (key)
            view->installEventFilter(new NetworkDropKey(key, view));
        else
            qWarning("solvane: network-drop-key: not a key: %s", qPrintable(dropKey));
    }
    return view;
}

NetworkDropKey::NetworkDropKey(int key, QObject *parent) : QObject(parent), m_key(key) {}

bool NetworkDropKey::eventFilter(QObject *o, QEvent *e)
{
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == m_key &&
        !static_cast<QKeyEvent *>(e)->isAutoRepeat()) {
        if (Mavrin_Activity_MobileApp::exists()) {
            GameDataService *ws = Mavrin_Activity_MobileApp::getInstance()->session()._webServiceInstance;
            ws->setNetworkDropped(!ws->networkDropped());
            qInfo("solvane: the network is %s", ws->networkDropped() ? "dropped" : "back");
        }
        return true;
    }
    return QObject::eventFilter(o, e);
}

Mavrin_Activity_MobileApp *shellOf(QQuickView *) { return Mavrin_Activity_MobileApp::getInstance(); }

static long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

void exitAfterFirstFrame(QQuickView *view)
{
    QObject::connect(view, &QQuickWindow::frameSwapped, view, [] {
        std::printf("first-frame rss-kb=%ld\n", residentKb());
        std::fflush(stdout);
        QCoreApplication::quit();
    }, Qt::SingleShotConnection);
}
}
