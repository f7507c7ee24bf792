#include "AppFixture.h"
#include "net/GameDataService.h"
#include "platform/AppSettings.h"
#include "platform/Clip.h"
#include "platform/DeviceStore.h"
#include "platform/Platform.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "platform/TimeSource.h"
#include "shell/AppBoot.h"
#include "shell/Base.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include "shell/ServiceNotices.h"
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest/qtestkeyboard.h>

namespace {
QQuickView *g_view = nullptr;

class BlankScreen : public Base {
public:
    BlankScreen(CourseSession &session, QString name) : Base(session), m_name(std::move(name))
    {
        AppFixture::blankScreenLog << m_name + QStringLiteral(":built");
        auto *app = Mavrin_Activity_MobileApp::getInstance();
        m_view = Ui::newContainer(app->clipHolder());
        m_view->setObjectName(m_name + QStringLiteral("_view"));
        app->setLoadingVisibility(false);
    }
    void unload() override
    {
        AppFixture::blankScreenLog << m_name + QStringLiteral(":unload");
        SymbolFactory::remove(m_view);
    }
    void videoPause() override { AppFixture::blankScreenLog << m_name + QStringLiteral(":pause"); }
    void videoPlay() override { AppFixture::blankScreenLog << m_name + QStringLiteral(":play"); }

private:
    QString m_name;
    QPointer<QQuickItem> m_view;
};
}

QStringList AppFixture::blankScreenLog;

void AppFixture::registerBlankScreens(const QStringList &names)
{
    for (const QString &name : names)
        Mavrin_Activity_MobileApp::registerScreen(name, [name](CourseSession &s) { return new BlankScreen(s, name); });
}

int execCountingSkips(QObject *test, int argc, char **argv)
{
    // QTest exits 0 when cases skip. A second logger (TAP, into a file) tells whether any case
    // ran: a binary whose every case skipped exits 77, which ctest shows as skipped.
    QTemporaryDir dir;
    const QByteArray tap = dir.filePath(QStringLiteral("results.tap")).toLocal8Bit() + ",tap";
    QList<QByteArray> args;
    bool ownOutput = false;
    for (int i = 0; i < argc; ++i) {
        args << QByteArray(argv[i]);
        ownOutput |= args.last() == "-o";
    }
    if (!ownOutput)
        args << "-o" << "-,txt";
    args << "-o" << tap;
    std::vector<char *> raw;
    for (QByteArray &a : args)
        raw.push_back(a.data());
    const int rc = QTest::qExec(test, int(raw.size()), raw.data());
    if (rc != 0)
        return rc;
    QFile results(dir.filePath(QStringLiteral("results.tap")));
    if (!results.open(QIODevice::ReadOnly))
        return rc;
    int ran = 0, skipped = 0;
    while (!results.atEnd()) {
        const QByteArray line = results.readLine().trimmed();
        if (!line.startsWith("ok "))
            continue;
        if (line.contains("# SKIP"))
            ++skipped;
        else if (!line.contains("initTestCase()") && !line.contains("cleanupTestCase()"))
            ++ran;
    }
    return ran == 0 && skipped > 0 ? 77 : rc;
}

int runAppTests(int argc, char **argv, const std::function<QObject *()> &makeTest)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    // No shared OpenGL contexts: Qt WebView is loaded at run time and only off the offscreen
    // platform (AppBoot::preApplication), so the web engine never starts in these tests.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString dir = QDir::tempPath() + QStringLiteral("/solvane-test-runtime");
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir.toLocal8Bit());
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("SolvaneTests"));
    TimeSource::instance()->setVirtual(true);
    Platform::registerTypes();
    Platform::registerFonts();
    // Log entries of the tests go to a channel nobody listens on.
    LogChannel::setChannelName(QStringLiteral("solvane-test-") + QString::number(QCoreApplication::applicationPid()));
    QObject *test = makeTest();
    const int rc = execCountingSkips(test, argc, argv);
    delete test;
    Mavrin_Activity_MobileApp::destroyInstance();
    delete g_view;
    g_view = nullptr;
    return rc;
}

QQuickView *AppFixture::view()
{
    if (!g_view) {
        g_view = new QQuickView;
        g_view->setResizeMode(QQuickView::SizeViewToRootObject);
        SymbolFactory::setEngine(g_view->engine());
        g_view->resize(1024, 768);
        g_view->show();
    }
    return g_view;
}

AppFixture::AppFixture(const QString &profile, bool start) : m_profile(profile)
{
    QQuickView *v = view();
    // A fresh run: a new shell makes a new session (records and client), and the
    // run-wide dialog flag starts over.
    Mavrin_Activity_MobileApp::destroyInstance();
    ServiceNotices::resetRun();
    io_debug::RemoteLogger::reset();
    logger::RemoteLogger::reset();

    AppSettings s;
    s.profile = profile;
    s.dataDir = m_store.path();
    s.probeUrl = QStringLiteral("https://127.0.0.1:8443/crossdomain.xml");
    AppBoot::configure(s);
    GameDataService *ws = Mavrin_Activity_MobileApp::getInstance()->session()._webServiceInstance;
    m_net = new FakeNetwork(ws);
    m_net->apiBase = s.apiBaseUrl;
    ws->setNetworkAccessManager(m_net);
    SystemServices::instance()->setBrowserHandler([](const QUrl &) {});

    const QSize stage = AppBoot::stageSize(s);
    v->resize(stage);
    auto *app = Mavrin_Activity_MobileApp::getInstance();
    app->setParentItem(v->contentItem());
    app->setPosition(QPointF(0, 0));
    if (start)
        app->startUp();
    settle();
}

AppFixture::~AppFixture()
{
    Mavrin_Activity_MobileApp::destroyInstance();
    settle();
}

Mavrin_Activity_MobileApp *AppFixture::app() const { return Mavrin_Activity_MobileApp::getInstance(); }

QQuickItem *AppFixture::find(const QString &name) const { return SymbolFactory::child(app(), name); }
QQuickItem *AppFixture::find(const QObject *root, const QString &name) const { return SymbolFactory::child(root, name); }
Clip *AppFixture::clip(const QString &name) const { return qobject_cast<Clip *>(find(name)); }

bool AppFixture::isShown(const QQuickItem *item)
{
    if (!item)
        return false;
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    return item->window() != nullptr;
}

bool AppFixture::shows(const QString &name) const { return isShown(find(name)); }

bool AppFixture::onStage(const QQuickItem *item)
{
    if (!isShown(item) || item->width() <= 0 || item->height() <= 0)
        return false;
    const QQuickItem *stage = view()->rootObject();
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRectF bounds = stage ? stage->mapRectToScene(QRectF(0, 0, stage->width(), stage->height()))
                                : QRectF(QPointF(), QSizeF(view()->size()));
    // Half a pixel for text boxes that end on a fraction.
    return bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box);
}

QString AppFixture::text(const QString &name) const { return Ui::text(find(name)); }

static QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

bool AppFixture::tap(QQuickItem *item)
{
    if (!isShown(item))
        return false;
    // Layouts (rows, columns) place their children at polish time: lay out first.
    view()->grabWindow();
    QTest::mouseClick(view(), Qt::LeftButton, Qt::NoModifier, centreOf(item));
    settle();
    return true;
}

bool AppFixture::tap(const QString &name)
{
    QQuickItem *item = find(name);
    if (!item)
        qWarning("tap: no child named %s", qPrintable(name));
    return tap(item);
}

void AppFixture::press(QQuickItem *item) { QTest::mousePress(view(), Qt::LeftButton, Qt::NoModifier, centreOf(item)); }
void AppFixture::release(QQuickItem *item) { QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, centreOf(item)); }

namespace {
// Event timestamps follow the virtual clock, at least 1 ms apart, so velocities come
// out as the test means them; a gap after each release keeps taps from pairing up
// into double clicks.
ulong g_lastStamp = 0;
qint64 g_lastNow = 0;
ulong nextStamp(qint64 extraMs)
{
    const qint64 now = TimeSource::instance()->now();
    g_lastStamp += ulong(std::max<qint64>(1, now - g_lastNow + extraMs));
    g_lastNow = now;
    return g_lastStamp;
}
Qt::MouseButtons g_buttons = Qt::NoButton;

void sendMouse(QEvent::Type type, const QPointF &scenePos, qint64 extraMs)
{
    QQuickView *v = AppFixture::view();
    Qt::MouseButton button = Qt::NoButton;
    if (type == QEvent::MouseButtonPress) {
        g_buttons = Qt::LeftButton;
        button = Qt::LeftButton;
    } else if (type == QEvent::MouseButtonRelease) {
        g_buttons = Qt::NoButton;
        button = Qt::LeftButton;
    }
    qt_handleMouseEvent(v, scenePos, v->mapToGlobal(scenePos.toPoint()), g_buttons, button, type,
                        Qt::NoModifier, int(nextStamp(extraMs)));
    if (type == QEvent::MouseButtonRelease)
        g_lastStamp += 1000;
    QCoreApplication::processEvents();
}
}

void AppFixture::drag(QQuickItem *item, const QPointF &by, int steps)
{
    // The events are stamped 16 ms apart and the finger rests before it lifts, so a
    // touch scroller follows the drag and stops where it ends; no virtual time passes.
    view()->grabWindow();
    const QPointF from = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    sendMouse(QEvent::MouseButtonPress, from, 0);
    for (int i = 1; i <= steps; ++i)
        sendMouse(QEvent::MouseMove, from + by * (qreal(i) / steps), 16);
    sendMouse(QEvent::MouseMove, from + by, 150);
    sendMouse(QEvent::MouseButtonRelease, from + by, 1);
    settle();
}

void AppFixture::mouseAt(QEvent::Type type, const QPointF &scenePos) { sendMouse(type, scenePos, 0); }

void AppFixture::swipe(QQuickItem *item, const QPointF &by, int steps, int stepMs, int holdMs)
{
    view()->grabWindow();  // lay out first, as tap() does
    const QPointF from = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    mouseAt(QEvent::MouseButtonPress, from);
    for (int i = 1; i <= steps; ++i) {
        TimeSource::instance()->advance(stepMs);
        mouseAt(QEvent::MouseMove, from + by * (qreal(i) / steps));
    }
    if (holdMs > 0) {
        TimeSource::instance()->advance(holdMs);
        mouseAt(QEvent::MouseMove, from + by);
        TimeSource::instance()->advance(1);
    }
    mouseAt(QEvent::MouseButtonRelease, from + by);
    settle();
}

void AppFixture::focus(const QString &name)
{
    if (QQuickItem *i = find(name))
        i->forceActiveFocus(Qt::MouseFocusReason);
    settle();
}

void AppFixture::typeKeys(const QString &text)
{
    for (const QChar c : text) {
        const Qt::Key key = c.isLetterOrNumber() ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        const Qt::KeyboardModifiers mods = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::sendKeyEvent(QTest::Press, view(), key, QString(c), mods);
        QTest::sendKeyEvent(QTest::Release, view(), key, QString(c), mods);
    }
    settle();
}

void AppFixture::type(const QString &name, const QString &text)
{
    focus(name);
    typeKeys(text);
}

void AppFixture::unfocus()
{
    app()->forceActiveFocus(Qt::OtherFocusReason);
    settle();
}

void AppFixture::settle(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void AppFixture::advance(qint64 ms)
{
    TimeSource::instance()->advance(ms);
    settle();
}

void AppFixture::frames(int n)
{
    TimeSource::instance()->advanceFrames(n);
    settle();
}

QList<QQuickItem *> AppFixture::instances(const QString &symbol) const
{
    QList<QQuickItem *> out;
    QQuickItem *layer = app()->clipHolder();
    if (!layer)
        return out;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *i) {
        for (QQuickItem *c : i->childItems()) {
            if (c->property("symbol").toString() == symbol && c->parentItem())
                out << c;
            walk(c);
        }
    };
    walk(layer);
    return out;
}

QList<QQuickItem *> AppFixture::dialogs() const
{
    QList<QQuickItem *> out;
    QQuickItem *layer = app()->dialogLayer();
    if (!layer)
        return out;
    for (QQuickItem *c : layer->childItems())
        if (c->property("symbol").toString() == QLatin1String("DialogPopup_Ipad2") && c->isVisible())
            out << c;
    return out;
}

static QQuickItem *pick(const QList<QQuickItem *> &l, int i)
{
    if (l.isEmpty())
        return nullptr;
    if (i < 0)
        i = int(l.size()) + i;
    return (i >= 0 && i < l.size()) ? l[i] : nullptr;
}

QString AppFixture::dialogTitle(int i) const
{
    return Ui::text(SymbolFactory::child(pick(dialogs(), i), QStringLiteral("txtPopupTitle")));
}

QString AppFixture::dialogMessage(int i) const
{
    return Ui::text(SymbolFactory::child(pick(dialogs(), i), QStringLiteral("txtPopupContent")));
}

bool AppFixture::closeDialog(int i)
{
    QQuickItem *d = pick(dialogs(), i);
    if (!d)
        return false;
    return tap(SymbolFactory::child(d, QStringLiteral("btnPopupOk")));
}

QImage AppFixture::grab()
{
    settle();
    return view()->grabWindow();
}

QString AppFixture::screenshot(const QString &name)
{
    QString dir = qEnvironmentVariable("SOLVANE_SCREENSHOTS");
    if (dir.isEmpty())
        dir = QDir::current().filePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(name + QLatin1Char('-') + m_profile + QStringLiteral(".png"));
    grab().save(file);
    return file;
}
