// The certificate in the real web view. The web engine needs a display and its
// initialisation before the application object, so this binary has its own main
// and runs under Xvfb.
#include "AppFixture.h"
#include "ScreenTestHelpers.h"
#include "../CertificateFixtures.h"
#include "certificate/CertificateClass.h"
#include "platform/Platform.h"
#include "platform/SymbolFactory.h"
#include "platform/TimeSource.h"
#include "shell/AppBoot.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

using App = Mavrin_Activity_MobileApp;

namespace {
const char *kGet = "api/certificate/GetCertificate";
const char *kSend = "api/certificate/SendCertificate";

QByteArray certificateAnswer()
{
    return QJsonDocument(CertificateFixtures::answer()).toJson(QJsonDocument::Compact);
}
}

// Receives what the page's script hands back.
class ScriptResult : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant value MEMBER value)
public:
    QVariant value;
    bool got = false;
    Q_INVOKABLE void take(const QVariant &v)
    {
        value = v;
        got = true;
    }
};

class TestCertificateWebView : public QObject {
    Q_OBJECT

    static CertificateClass *screen(AppFixture &f) { return qobject_cast<CertificateClass *>(f.app()->currentScreen()); }
    static int webViews(AppFixture &f)
    {
        return ScreenTestHelpers::countNamed(f.app(), QStringLiteral("certificateWebView"));
    }
    // Opens the screen and waits, in real time, until the page has loaded.
    static bool openLoaded(AppFixture &f)
    {
        App::getInstance()->session()._profileObj.email = QStringLiteral("ann.lee@example.org");
        f.net()->on(kGet, 200, certificateAnswer());
        f.app()->changeScreen(QStringLiteral("CERTIFICATE"));
        f.settle();
        QQuickItem *view = screen(f) ? screen(f)->webView() : nullptr;
        if (!view)
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            if (!view->property("loading").toBool() && view->property("loadProgress").toInt() == 100)
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    static QVariant evaluate(QQuickItem *view, const QString &script)
    {
        QJSEngine *engine = qjsEngine(view);
        ScriptResult sink;
        QJSValue receiver = engine->newQObject(&sink);
        QQmlEngine::setObjectOwnership(&sink, QQmlEngine::CppOwnership);
        QJSValue makeCallback = engine->evaluate(QStringLiteral("(function(sink) { return function(r) { sink.take(r); }; })"));
        QJSValue callback = makeCallback.call({receiver});
        QMetaObject::invokeMethod(view, "runJavaScript", Q_ARG(QString, script), Q_ARG(QJSValue, callback));
        QElapsedTimer t;
        t.start();
        while (!sink.got && t.elapsed() < 10000)
            QTest::qWait(20);
        return sink.got ? sink.value : QVariant(QStringLiteral("(no answer from the page)"));
    }

private slots:
    void initTestCase() { App::loadClass(); }
    void init() { AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD", "EDITSIGNUP"}); }

    void rendersTheCertificate_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void rendersTheCertificate()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        f.find("lblWelcomeUser")->setProperty("text", QStringLiteral("Welcome Ann Q Lee"));
        QVERIFY(openLoaded(f));
        CertificateClass *s = screen(f);
        QVERIFY(s->usesNativeWebView());
        QQuickItem *view = s->webView();
        QVERIFY(QByteArray(view->metaObject()->className()).contains("WebView"));
        QCOMPARE(s->documentText(), CertificateClass::documentFor(CertificateFixtures::content()));
        // The doctype puts the page in standards mode; the fragment is the body.
        QCOMPARE(evaluate(view, "document.compatMode").toString(), QStringLiteral("CSS1Compat"));
        QCOMPARE(evaluate(view, "document.body.children.length").toInt(), 1);
        QCOMPARE(evaluate(view, "document.querySelector('h1').textContent").toString(),
                 QStringLiteral("Certificate of Completion"));
        QVERIFY(evaluate(view, "document.body.innerText").toString().contains("Ann Q. Lee, MD"));

        // Painted: the certificate's purple double border shows inside the frame.
        QQuickItem *frame = f.find(s->screenClip(), QStringLiteral("scrollingContainer"));
        const QRect area = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height())).toRect();
        QImage shot;
        int purple = 0;
        for (int attempt = 0; attempt < 40 && purple < 500; ++attempt) {
            QTest::qWait(100);
            shot = f.grab();
            purple = 0;
            for (int y = area.top(); y < area.bottom(); y += 2)
                for (int x = area.left(); x < area.right(); x += 2) {
                    const QColor c = shot.pixelColor(x, y);
                    if (std::abs(c.red() - 0x83) < 24 && std::abs(c.green() - 0x25) < 24 && std::abs(c.blue() - 0x80) < 24)
                        ++purple;
                }
        }
        QVERIFY2(purple >= 500, qPrintable(QString::number(purple)));
        f.screenshot(QStringLiteral("certificate-webview"));
    }

    void emailClosesTheWebViewFirst()
    {
        AppFixture f;
        QVERIFY(openLoaded(f));
        QPointer<QQuickItem> view = screen(f)->webView();
        f.net()->on(kSend, 200, "{}");
        QVERIFY(f.tap(f.find(screen(f)->screenClip(), QStringLiteral("btnSendEmail"))));
        QTRY_COMPARE(f.dialogTitle(), QStringLiteral("Email Sent"));
        QCOMPARE(webViews(f), 0);
        QTRY_VERIFY(view.isNull());
        f.screenshot(QStringLiteral("certificate-email-sent"));
        QVERIFY(f.closeDialog());
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
    }

    void leavingTakesTheWebViewAlong_data()
    {
        QTest::addColumn<bool>("answerAfterLeaving");
        QTest::newRow("shown, then left") << false;
        QTest::newRow("answer after leaving") << true;
    }
    void leavingTakesTheWebViewAlong()
    {
        QFETCH(bool, answerAfterLeaving);
        AppFixture f;
        QPointer<QQuickItem> view;
        if (answerAfterLeaving) {
            App::getInstance()->session()._profileObj.email = QStringLiteral("ann.lee@example.org");
            f.net()->queue(kGet, ScriptedReply{200, certificateAnswer(), false, true});
            f.app()->changeScreen(QStringLiteral("CERTIFICATE"));
            f.settle();
            f.app()->changeScreen(QStringLiteral("DASHBOARD"));
            f.settle();
            f.net()->release();
        } else {
            QVERIFY(openLoaded(f));
            view = screen(f)->webView();
            f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        }
        f.settle();
        QCOMPARE(webViews(f), 0);
        QTRY_VERIFY(view.isNull());
        QVERIFY(f.instances("certificateScreen_iPad2").isEmpty());
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString dir = QDir::tempPath() + QStringLiteral("/solvane-test-runtime");
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir.toLocal8Bit());
    }
    // The start-up a participant gets: the web engine is made ready before the application.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    AppBoot::preApplication(argc, argv);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("SolvaneTests"));
    TimeSource::instance()->setVirtual(true);
    Platform::registerTypes();
    Platform::registerFonts();
    LogChannel::setChannelName(QStringLiteral("solvane-test-") + QString::number(QCoreApplication::applicationPid()));
    TestCertificateWebView test;
    const int rc = QTest::qExec(&test, argc, argv);
    Mavrin_Activity_MobileApp::destroyInstance();
    return rc;
}

#include "tst_certificate_webview.moc"
