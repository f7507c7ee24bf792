#include "AppFixture.h"
#include "accounts/ForgotPasswordClass.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QTest>

using App = Mavrin_Activity_MobileApp;

class TestForgotPassword : public QObject {
    Q_OBJECT

    struct Reminder {
        AppFixture f;
        explicit Reminder(const QString &platform = "ipad") : f(platform)
        {
            f.app()->changeScreen("FORGOTPASSWORD");
            f.settle();
        }
        QString field() const { return f.text("txtEmailAddress"); }
        bool errorShown() const { return f.shows("ErrorTextMc"); }
        QString error() const { return f.text("lbErrorText"); }
        void enter(const QString &address)
        {
            f.focus("txtEmailAddress");
            Ui::setText(f.find("txtEmailAddress"), address);  // as typed, blanks included
            f.unfocus();
        }
    };

private slots:
    void initTestCase()
    {
        App::loadClass();
        AppFixture::registerBlankScreens({"LOGIN", "SIGNUP"});
    }

    void buildsWithPlaceholderAndLabels_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void buildsWithPlaceholderAndLabels()
    {
        QFETCH(QString, platform);
        Reminder r(platform);
        QCOMPARE(r.field(), QString("Enter Email Address"));
        QVERIFY(!r.errorShown());
        QCOMPARE(Ui::text(r.f.find(r.f.find("btnSubmit"), "btnLbl")), QString("SUBMIT"));
        QCOMPARE(Ui::text(r.f.find(r.f.find("btnLogin"), "btnLbl")), QString("Back to login"));
        QCOMPARE(Ui::text(r.f.find(r.f.find("btnRegister"), "btnLbl")), QString("New User? Sign Up"));
        QCOMPARE(r.f.net()->requests.size(), 0);
        QVERIFY(!r.f.shows("btnHomeMc"));
        QVERIFY(!r.f.shows("btnMyAccountMc"));
        auto *screen = qobject_cast<ForgotPasswordClass *>(r.f.app()->currentScreen());
        QCOMPARE(screen->view()->position(), platform == "android" ? QPointF(236, 136) : QPointF(106, 112));
        r.f.screenshot("forgotpassword");
        r.f.tap("btnSubmit");
        r.f.screenshot("forgotpassword-error");
    }

    void placeholderComesAndGoes()
    {
        Reminder r;
        r.f.focus("txtEmailAddress");
        QCOMPARE(r.field(), QString());
        r.f.unfocus();
        QCOMPARE(r.field(), QString("Enter Email Address"));
        r.f.type("txtEmailAddress", "ann");
        r.f.unfocus();
        r.f.focus("txtEmailAddress");
        QCOMPARE(r.field(), QString("ann"));  // typed text stays
    }

    void nothingTypedIsRefusedLocally_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("placeholder") << "Enter Email Address";
        QTest::newRow("empty") << "";
    }
    void nothingTypedIsRefusedLocally()
    {
        QFETCH(QString, address);
        Reminder r;
        Ui::setText(r.f.find("txtEmailAddress"), address);
        QVERIFY(r.f.tap("btnSubmit"));
        QVERIFY(r.errorShown());
        QCOMPARE(r.error(), QString("Enter Email Address"));
        QCOMPARE(r.f.net()->requests.size(), 0);
        // Focusing the field hides the message again.
        r.f.focus("txtEmailAddress");
        QVERIFY(!r.errorShown());
        QCOMPARE(r.error(), QString());
    }

    // The address goes as typed, percent-encoded in the query and unchanged in the body.
    void sendsTheAddressAsTyped_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("encodedQuery");
        QTest::newRow("plain") << "ann.lee@clinic.org" << "Email=ann.lee%40clinic.org";
        QTest::newRow("plus") << "ann+cme@clinic.org" << "Email=ann%2Bcme%40clinic.org";
        QTest::newRow("ampersand") << "a&b@clinic.org" << "Email=a%26b%40clinic.org";
        QTest::newRow("not checked, not trimmed") << " not an address " << "Email=%20not%20an%20address%20";
    }
    void sendsTheAddressAsTyped()
    {
        QFETCH(QString, address);
        QFETCH(QString, encodedQuery);
        Reminder r;
        r.f.net()->onJson("api/Login/ForgotPassword", {{"IsError", false}});
        r.enter(address);
        QVERIFY(r.f.tap("btnSubmit"));
        QCOMPARE(r.f.net()->requests.size(), 1);
        const RecordedRequest &req = r.f.net()->requests.first();
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.path, "api/Login/ForgotPassword?" + encodedQuery);
        QCOMPARE(req.query("Email"), address);
        QCOMPARE(req.json(), (QJsonObject{{"Email", address}}));
    }

    void successDialogLeadsToLogin()
    {
        Reminder r;
        r.f.net()->onJson("api/Login/ForgotPassword", {{"IsError", false}, {"ErrorMessage", ""}, {"Sent", true}});
        r.enter("ann.lee@clinic.org");
        QVERIFY(r.f.tap("btnSubmit"));
        QCOMPARE(r.f.dialogs().size(), 1);
        QCOMPARE(r.f.dialogTitle(), QString("Password Successfully Sent"));
        QCOMPARE(r.f.dialogMessage(), QString("Password Successfully sent to your registered email account"));
        QCOMPARE(Ui::text(r.f.find(r.f.dialogs().first(), "btnLbl")), QString("Ok"));
        // The screen waits under the dialog.
        QCOMPARE(r.f.app()->currentScreenName(), QString("FORGOTPASSWORD"));
        QVERIFY(r.f.find("txtEmailAddress"));
        r.f.screenshot("forgotpassword-sent");
        QVERIFY(r.f.closeDialog());
        QCOMPARE(r.f.app()->currentScreenName(), QString("LOGIN"));
        QCOMPARE(r.f.dialogs().size(), 0);
    }

    void serverWordsInErrorLabel_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("refused") << 200 << QByteArray(R"({"IsError":true,"ErrorMessage":"Email address does not exists."})")
                                 << true << "Email address does not exists." << 0;
        QTest::newRow("IsError missing counts as false") << 200 << QByteArray(R"({"ErrorMessage":"ignored"})") << false
                                                         << "" << 1;
        QTest::newRow("failed with an error body")
            << 404 << QByteArray(R"({"Message":"Not Found","ExceptionMessage":"No account","ErrorMessage":"No account uses this address."})")
            << true << "No account uses this address." << 1;
        QTest::newRow("error body without ErrorMessage")
            << 400 << QByteArray(R"({"Message":"Bad Request","ExceptionMessage":"Bad address"})") << true << "" << 1;
        // A request that never reached the server says so, in the network-problem dialog.
        QTest::newRow("no answer at all") << 0 << QByteArray() << false << "" << 1;
    }
    void serverWordsInErrorLabel()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        QFETCH(int, dialogs);
        Reminder r;
        r.f.net()->on("api/Login/ForgotPassword", status, body);
        r.enter("ann.lee@clinic.org");
        QVERIFY(r.f.tap("btnSubmit"));
        QCOMPARE(r.errorShown(), shown);
        QCOMPARE(r.error(), text);
        QCOMPARE(r.f.dialogs().size(), dialogs);
        if (dialogs && shown)
            QCOMPARE(r.f.app()->currentScreenName(), QString("FORGOTPASSWORD"));
    }

    void correctAndSubmitAgain()
    {
        Reminder r;
        r.f.net()->queue("api/Login/ForgotPassword",
                         ScriptedReply{200, R"({"IsError":true,"ErrorMessage":"Email address does not exists."})"});
        r.f.net()->onJson("api/Login/ForgotPassword", {{"IsError", false}});
        r.enter("ann@clinc.org");
        QVERIFY(r.f.tap("btnSubmit"));
        QVERIFY(r.errorShown());
        r.enter("ann@clinic.org");
        QVERIFY(!r.errorShown());
        QVERIFY(r.f.tap("btnSubmit"));
        QCOMPARE(r.f.net()->requests.size(), 2);
        QCOMPARE(r.f.dialogTitle(), QString("Password Successfully Sent"));
    }

    void buttonsLeadAway_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("screen");
        QTest::newRow("back to login") << "btnLogin" << "LOGIN";
        QTest::newRow("sign up") << "btnRegister" << "SIGNUP";
    }
    void buttonsLeadAway()
    {
        QFETCH(QString, button);
        QFETCH(QString, screen);
        Reminder r;
        QVERIFY(r.f.tap(button));
        QCOMPARE(r.f.app()->currentScreenName(), screen);
        QVERIFY(!r.f.find("txtEmailAddress"));  // the view left the layer
    }
};

SOLVANE_TEST_MAIN(TestForgotPassword)
#include "tst_forgotpassword.moc"
