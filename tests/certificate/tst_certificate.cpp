// The certificate screen on the offscreen platform, where rich text stands in for the web view.
#include "AppFixture.h"
#include "ScreenTestHelpers.h"
#include "CertificateFixtures.h"
#include "certificate/CertificateClass.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QTest>

using App = Mavrin_Activity_MobileApp;

namespace {
const char *kGet = "api/certificate/GetCertificate";
const char *kSend = "api/certificate/SendCertificate";
const QString kEmail = QStringLiteral("ann.lee+cme&x@example.org");

QJsonObject certificate(const QString &content = CertificateFixtures::content())
{
    return CertificateFixtures::answer(content);
}
QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
}

class TestCertificate : public QObject {
    Q_OBJECT

    static CertificateClass *screen(AppFixture &f) { return qobject_cast<CertificateClass *>(f.app()->currentScreen()); }
    static QQuickItem *in(AppFixture &f, const char *name)
    {
        CertificateClass *s = screen(f);
        return s ? f.find(s->screenClip(), QString::fromLatin1(name)) : nullptr;
    }
    // Web views anywhere on the stage.
    static int webViews(AppFixture &f)
    {
        return ScreenTestHelpers::countNamed(f.app(), QStringLiteral("certificateWebView"));
    }
    static void open(AppFixture &f, const QJsonObject &answer)
    {
        App::getInstance()->session()._profileObj.email = kEmail;
        f.net()->onJson(kGet, answer);
        f.app()->changeScreen(QStringLiteral("CERTIFICATE"));
        f.settle();
    }

private slots:
    void initTestCase() { App::loadClass(); }
    void init() { AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD", "EDITSIGNUP"}); }

    void asksForModuleOnesCertificate()
    {
        AppFixture f;
        App::getInstance()->session()._profileObj.email = kEmail;
        f.net()->queue(kGet, ScriptedReply{200, json(certificate()), false, true});
        f.app()->changeScreen(QStringLiteral("CERTIFICATE"));
        f.settle();
        const RecordedRequest *req = f.net()->last(kGet);
        QVERIFY(req);
        QCOMPARE(req->path, QStringLiteral("api/certificate/GetCertificate?email=ann.lee%2Bcme%26x%40example.org&ModuleId=1"));
        QCOMPARE(req->query("email"), kEmail);  // unchanged after decoding
        QCOMPARE(req->json(), (QJsonObject{{"email", kEmail}, {"ModuleId", 1}}));
        QCOMPARE(Ui::text(f.find(in(f, "btnSendEmail"), "btnLbl")), QStringLiteral("Email Certificate"));
        QVERIFY(AppFixture::isShown(in(f, "btnClose")));
        QCOMPARE(webViews(f), 0);  // only when the certificate is there
    }

    void showsExactlyTheDocument_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("profile");
        QTest::newRow("certificate, ipad") << CertificateFixtures::content() << "ipad";
        QTest::newRow("certificate, android") << CertificateFixtures::content() << "android";
        QTest::newRow("empty content") << QString() << "ipad";
    }
    void showsExactlyTheDocument()
    {
        QFETCH(QString, content);
        QFETCH(QString, profile);
        AppFixture f(profile);
        open(f, certificate(content));
        const QString document = QStringLiteral("<!DOCTYPE HTML><html><body>") + content + QStringLiteral("</body></html>");
        CertificateClass *s = screen(f);
        QCOMPARE(s->documentText(), document);
        QVERIFY(!s->usesNativeWebView());
        QQuickItem *view = s->webView();
        QVERIFY(view);
        QCOMPARE(Ui::text(view), document);
        QCOMPARE(Ui::text(f.find(view, "certificateText")), document);
        // Inside the rectangle of scrollingContainer.
        QQuickItem *frame = in(f, "scrollingContainer");
        QCOMPARE(view->mapRectToScene(QRectF(0, 0, view->width(), view->height())),
                 frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height())));
        QCOMPARE(s->screenClip()->position(), profile == "android" ? QPointF(236, 136) : QPointF(106, 112));
        QVERIFY(AppFixture::isShown(view));
        QCOMPARE(webViews(f), 1);
        QVERIFY(f.dialogs().isEmpty());
    }

    void profileState_data()
    {
        QTest::addColumn<QJsonValue>("completed");
        QTest::addColumn<bool>("detour");
        QTest::newRow("false") << QJsonValue(false) << true;
        QTest::newRow("true") << QJsonValue(true) << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("the text false") << QJsonValue("false") << false;
    }
    void profileState()
    {
        QFETCH(QJsonValue, completed);
        QFETCH(bool, detour);
        AppFixture f;
        QJsonObject answer = certificate();
        if (completed.isUndefined())
            answer.remove("IsProfileCompleted");
        else
            answer["IsProfileCompleted"] = completed;
        open(f, answer);
        QCOMPARE(App::getInstance()->session().isComingFromCertificate, detour);
        // An incomplete profile wins over the certificate in the same answer.
        QCOMPARE(webViews(f), detour ? 0 : 1);
        if (!detour) {
            QVERIFY(f.dialogs().isEmpty());
            return;
        }
        QCOMPARE(f.dialogs().size(), 1);
        QCOMPARE(f.dialogTitle(), QStringLiteral("My Profile"));
        QCOMPARE(f.dialogMessage(),
                 QStringLiteral("Your Profile is not completed. Please complete your profile in order to get certificate."));
        QCOMPARE(Ui::text(f.find(f.dialogs().last(), "btnLbl")), QStringLiteral("Ok"));
        QVERIFY(f.closeDialog());
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("EDITSIGNUP"));
        QVERIFY(App::getInstance()->session().isComingFromCertificate);  // the profile screen clears it after its save
    }

    void profileSaveComesBackAndAsksAgain()
    {
        AppFixture f;
        QJsonObject incomplete = certificate();
        incomplete["IsProfileCompleted"] = false;
        open(f, incomplete);
        QVERIFY(f.closeDialog());
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("EDITSIGNUP"));
        // The profile screen, after its save, returns here.
        f.net()->onJson(kGet, certificate());
        f.app()->changeScreen(QStringLiteral("CERTIFICATE"));
        f.settle();
        QCOMPARE(f.net()->count(kGet), 2);
        QCOMPARE(webViews(f), 1);
        QVERIFY(f.dialogs().isEmpty());
    }

    void noCertificate_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("null") << QJsonObject{{"IsProfileCompleted", true}, {"objValue", QJsonValue::Null}};
        QTest::newRow("absent") << QJsonObject{{"IsProfileCompleted", true}};
        QTest::newRow("absent, no profile flag") << QJsonObject{};
    }
    void noCertificate()
    {
        QFETCH(QJsonObject, answer);
        AppFixture f;
        open(f, answer);
        QCOMPARE(webViews(f), 0);
        QVERIFY(!App::getInstance()->session().isComingFromCertificate);
        QCOMPARE(f.dialogTitle(), QStringLiteral("No Certificate"));
        QCOMPARE(f.dialogMessage(), QStringLiteral("No Certificate Available"));
        QCOMPARE(Ui::text(f.find(f.dialogs().last(), "btnLbl")), QStringLiteral("Ok"));
        QVERIFY(f.closeDialog());
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
    }

    // The certificate did not come: never an empty frame without a word. A server that
    // cannot be reached is said once (in place of the network-problem dialog) and its button
    // leads home; a refusal the server explained shows that, with Close still there.
    void certificateThatDidNotCome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("server stopped") << 0 << QByteArray() << QStringList{"Course Server"};
        QTest::newRow("answer not JSON") << 200 << QByteArray("<html/>") << QStringList{"Error", "Course Server"};
        QTest::newRow("refused with a message")
            << 403 << QByteArray(R"({"Message":"Certificate","ExceptionMessage":"Not yet."})") << QStringList{"Certificate"};
    }
    void certificateThatDidNotCome()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, titles);
        AppFixture f;
        App::getInstance()->session()._profileObj.email = kEmail;
        f.net()->on(kGet, status, body);
        f.app()->changeScreen(QStringLiteral("CERTIFICATE"));
        f.settle();
        QCOMPARE(webViews(f), 0);
        QStringList shown;
        for (int i = 0; i < f.dialogs().size(); ++i)
            shown << f.dialogTitle(i);
        QCOMPARE(shown, titles);
        QVERIFY(f.closeDialog());
        QCOMPARE(f.app()->currentScreenName(),
                 titles.last() == QLatin1String("Course Server") ? QStringLiteral("DASHBOARD") : QStringLiteral("CERTIFICATE"));
    }

    void emailClosesTheWebViewBeforeItsDialog_data()
    {
        QTest::addColumn<bool>("certificateShown");
        QTest::newRow("certificate shown") << true;
        QTest::newRow("none shown: the request failed") << false;
    }
    void emailClosesTheWebViewBeforeItsDialog()
    {
        QFETCH(bool, certificateShown);
        AppFixture f;
        App::getInstance()->session()._profileObj.email = kEmail;
        if (certificateShown) {
            open(f, certificate());
        } else {
            f.net()->on(kGet, 404, R"({"Message":"Not found","ExceptionMessage":"No participant."})");
            f.app()->changeScreen(QStringLiteral("CERTIFICATE"));
            f.settle();
            QVERIFY(f.closeDialog());
        }
        QCOMPARE(webViews(f), certificateShown ? 1 : 0);
        CertificateClass *s = screen(f);
        // Whether a web view is still up at the moment the dialog joins the layer (the
        // web view itself lives inside the screen's view, not in the layer).
        int viewsWhenDialogCame = -1;
        QObject::connect(f.app()->dialogLayer(), &QQuickItem::childrenChanged, s, [&] {
            if (viewsWhenDialogCame < 0)
                viewsWhenDialogCame = webViews(f);
        });
        f.net()->queue(kSend, ScriptedReply{200, "{}", false, true});
        QVERIFY(f.tap(in(f, "btnSendEmail")));
        const RecordedRequest *req = f.net()->last(kSend);
        QVERIFY(req);
        QCOMPARE(req->path, QStringLiteral("api/certificate/SendCertificate?email=ann.lee%2Bcme%26x%40example.org"));
        QCOMPARE(req->query("email"), kEmail);
        QVERIFY(req->body.isEmpty());
        QCOMPARE(req->headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(webViews(f), certificateShown ? 1 : 0);  // closed only once the mail has gone
        f.net()->release();
        f.settle();
        QCOMPARE(viewsWhenDialogCame, 0);
        QCOMPARE(webViews(f), 0);
        QCOMPARE(f.dialogs().size(), 1);
        QCOMPARE(f.dialogTitle(), QStringLiteral("Email Sent"));
        QCOMPARE(f.dialogMessage(), QStringLiteral("Thank you for participating in the recent program activity. Your "
                                                   "Certificate is sent to your registered email"));
        QVERIFY(f.closeDialog());
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
    }

    void failedEmailKeepsTheCertificate_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("faultCalled");
        QTest::newRow("refused with a JSON error") << 400 << QByteArray(R"({"Message":"Mail","ExceptionMessage":"The mail server is down."})") << true;
        QTest::newRow("status 500") << 500 << QByteArray(R"({"Message":"Server","ExceptionMessage":"Failure."})") << true;
        QTest::newRow("no JSON: no fault callback") << 404 << QByteArray("<html>Not found</html>") << false;
    }
    void failedEmailKeepsTheCertificate()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, faultCalled);
        AppFixture f;
        open(f, certificate());
        QPointer<QQuickItem> view = screen(f)->webView();
        f.net()->on(kSend, status, body);
        QVERIFY(f.tap(in(f, "btnSendEmail")));
        // Ours comes on top of the client's own dialogs, when the client passes the failure on.
        const QString ours = QStringLiteral("Error. Please try again later.");
        int mine = 0;
        for (int i = 0; i < f.dialogs().size(); ++i)
            mine += f.dialogMessage(i) == ours;
        QCOMPARE(mine, faultCalled ? 1 : 0);
        if (faultCalled) {
            QCOMPARE(f.dialogTitle(), QStringLiteral("Error"));
            QCOMPARE(f.dialogMessage(), ours);
            QCOMPARE(Ui::text(f.find(f.dialogs().last(), "btnLbl")), QStringLiteral("Ok"));
            const int before = int(f.dialogs().size());
            QVERIFY(f.closeDialog());  // only closes
            QCOMPARE(int(f.dialogs().size()), before - 1);
        }
        // A native web view would hide the dialogs and their buttons: it waits beneath them.
        QCOMPARE(AppFixture::isShown(view), f.dialogs().isEmpty());
        while (!f.dialogs().isEmpty())
            QVERIFY(f.closeDialog());
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("CERTIFICATE"));
        QVERIFY(view);
        QCOMPARE(screen(f)->webView(), view.data());
        QVERIFY(AppFixture::isShown(view));
        QCOMPARE(screen(f)->documentText(), CertificateClass::documentFor(CertificateFixtures::content()));
    }

    void closeLeadsHomeInEveryState_data()
    {
        QTest::addColumn<QString>("state");
        // While a request runs the loading indicator holds every tap.
        QTest::newRow("certificate shown") << "shown";
        QTest::newRow("after a failed request") << "failed";
    }
    void closeLeadsHomeInEveryState()
    {
        QFETCH(QString, state);
        AppFixture f;
        App::getInstance()->session()._profileObj.email = kEmail;
        if (state == "failed")
            f.net()->on(kGet, 404, R"({"Message":"Not found","ExceptionMessage":"No participant."})");
        else
            f.net()->onJson(kGet, certificate());
        f.app()->changeScreen(QStringLiteral("CERTIFICATE"));
        f.settle();
        while (!f.dialogs().isEmpty())
            QVERIFY(f.closeDialog());
        QVERIFY(f.tap(in(f, "btnClose")));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        f.net()->release();
        f.settle();
        QCOMPARE(webViews(f), 0);
        QVERIFY(f.instances("certificateScreen_iPad2").isEmpty());
    }

    // No web view outlives its screen, whenever the certificate arrives.
    void noWebViewOutlivesTheScreen_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("shown, then left") << "shown";
        QTest::newRow("answer after leaving") << "after";
        QTest::newRow("answer after unload, before the screen is gone") << "unloaded";
    }
    void noWebViewOutlivesTheScreen()
    {
        QFETCH(QString, when);
        AppFixture f;
        App::getInstance()->session()._profileObj.email = kEmail;
        QPointer<QQuickItem> view;
        if (when == "shown") {
            open(f, certificate());
            view = screen(f)->webView();
            QVERIFY(view);
            f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        } else {
            f.net()->queue(kGet, ScriptedReply{200, json(certificate()), false, true});
            f.app()->changeScreen(QStringLiteral("CERTIFICATE"));
            f.settle();
            if (when == "after") {
                f.app()->changeScreen(QStringLiteral("DASHBOARD"));
                f.settle();
            } else {
                CertificateClass *s = screen(f);
                s->unload();
                f.net()->release();
                f.settle();
                QVERIFY(!s->webView());
            }
            f.net()->release();
        }
        QCOMPARE(webViews(f), 0);
        f.settle();
        QCOMPARE(webViews(f), 0);
        QVERIFY(view.isNull());
        QVERIFY(f.dialogs().isEmpty());
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void screenshots()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        f.find("lblWelcomeUser")->setProperty("text", QStringLiteral("Welcome Ann Q Lee"));
        open(f, certificate());
        f.screenshot(QStringLiteral("certificate-richtext"));
        // What the picture shows: the document with the participant's name, its two buttons
        // and the header's welcome, each whole on the stage.
        for (const char *name : {"certificateText", "btnSendEmail", "btnClose"})
            QVERIFY2(AppFixture::onStage(in(f, name)), name);
        QVERIFY(AppFixture::onStage(f.find("lblWelcomeUser")));
        QVERIFY(Ui::text(in(f, "certificateText")).contains(QStringLiteral("Ann Q. Lee, MD")));
        QCOMPARE(Ui::text(f.find(in(f, "btnSendEmail"), "btnLbl")), QStringLiteral("Email Certificate"));
        QVERIFY(f.dialogs().isEmpty());
    }
};

SOLVANE_TEST_MAIN(TestCertificate)
#include "tst_certificate.moc"
