// The login screen, driven by taps and typing on its named children, on both profiles.
#include "AppFixture.h"
#include "accounts/LoginClass.h"
#include "net/GameDataService.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QTest>

using App = Mavrin_Activity_MobileApp;

namespace {
const QString kUser = QStringLiteral("Enter Your Username");
const QString kPass = QStringLiteral("Enter Your Password");

void profiles()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("ipad") << "ipad";
    QTest::newRow("android") << "android";
}

QJsonObject profileAnswer(const QJsonObject &profile) { return {{"profile", profile}}; }

LoginClass *loginScreen(const AppFixture &f) { return qobject_cast<LoginClass *>(f.app()->currentScreen()); }

// A tap on the shell's background, beside the login card.
void tapBackground(AppFixture &f)
{
    f.grab();
    QTest::mouseClick(AppFixture::view(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 460));
    f.settle();
}

bool errorShown(const AppFixture &f) { return f.shows("ErrorTextMc"); }
}  // namespace

class TestLogin : public QObject {
    Q_OBJECT

    void logIn(AppFixture &f, const QString &email = "ann@example.org", const QString &password = "pw-1")
    {
        f.type("txtUserName", email);
        f.type("txtPassword", password);
        QVERIFY(f.tap("loginBtn"));
        f.settle();
    }

private slots:
    void init()
    {
        App::registerScreen(QStringLiteral("LOGIN"), [](CourseSession &s) { return new LoginClass(s); });
        AppFixture::registerBlankScreens({"DASHBOARD", "SIGNUP", "FORGOTPASSWORD", "EDITSIGNUP"});
    }

    void buildsWithPlaceholders_data() { profiles(); }
    void buildsWithPlaceholders()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        QVERIFY(loginScreen(f));
        for (const char *name : {"txtUserName", "txtPassword", "txtPasswordDummy", "loginBtn", "btnRegister",
                                 "btnForgotPassword", "ErrorTextMc", "lbErrorText"})
            QVERIFY2(f.find(name), name);
        QQuickItem *view = loginScreen(f)->view();
        QCOMPARE(view->position(), profile == "android" ? QPointF(236, 136) : QPointF(106, 112));
        QCOMPARE(f.text("txtUserName"), kUser);
        QVERIFY(f.find("txtUserName")->hasActiveFocus());  // the keyboard opens for the user name
        QCOMPARE(f.text("txtPasswordDummy"), kPass);
        QVERIFY(f.shows("txtPasswordDummy"));
        QVERIFY(!errorShown(f));
        QCOMPARE(f.text("lbErrorText"), QString());
        QCOMPARE(Ui::text(f.find(f.find("loginBtn"), "btnLbl")), QStringLiteral("LOGIN"));
        QCOMPARE(Ui::text(f.find(f.find("btnRegister"), "btnLbl")), QStringLiteral("Sign Up"));
        QCOMPARE(Ui::text(f.find(f.find("btnForgotPassword"), "btnLbl")), QStringLiteral("Forgot Password?"));
        QVERIFY(!f.app()->loadingVisible());
        QCOMPARE(f.text("lblWelcomeUser"), QString());
        f.screenshot("login");
    }

    // The user name has focus from the start with its placeholder showing: the first
    // keys replace the placeholder.
    void typingAtOnceReplacesThePlaceholder()
    {
        AppFixture f;
        f.typeKeys("ann+lee&co@example.org");
        QCOMPARE(f.text("txtUserName"), QStringLiteral("ann+lee&co@example.org"));
        QVERIFY(!errorShown(f));
    }

    // Whatever the participant does first in the address field that opens focused on its
    // placeholder, the field ends up holding exactly what they typed or pasted, on both
    // profiles. Steps: tap (on the field), selectAll, backspace, type:<text>, paste:<text>.
    void typingOverThePlaceholder_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        struct Row {
            const char *name;
            QStringList steps;
            const char *expected;
        };
        const QList<Row> rows{
            {"tap, then type", {"tap", "type:ann@example.org"}, "ann@example.org"},
            {"select all, then type", {"selectAll", "type:ann@example.org"}, "ann@example.org"},
            // The typed text starts and ends like the placeholder: nothing of it is taken for placeholder.
            {"select all, then type a look-alike", {"selectAll", "type:Eve@site.one"}, "Eve@site.one"},
            {"select all, then one letter", {"selectAll", "type:a"}, "a"},
            {"select all, then paste", {"selectAll", "paste:bob.lee@example.org"}, "bob.lee@example.org"},
            {"paste at the cursor", {"paste:Enter@example.name"}, "Enter@example.name"},
            {"tap, then paste", {"tap", "paste:carl@example.org"}, "carl@example.org"},
            {"backspace to empty, then type", {"tap", "backspace", "backspace", "type:dee@example.org"},
             "dee@example.org"},
            {"select all, backspace, then type", {"selectAll", "backspace", "type:Eli@example.org"},
             "Eli@example.org"},
        };
        for (const char *profile : {"ipad", "android"})
            for (const Row &r : rows)
                QTest::addRow("%s, %s", profile, r.name) << QString(profile) << r.steps << QString(r.expected);
    }
    void typingOverThePlaceholder()
    {
        QFETCH(QString, profile);
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        AppFixture f(profile);
        QQuickItem *name = f.find("txtUserName");
        QVERIFY(name->hasActiveFocus());
        QCOMPARE(f.text("txtUserName"), kUser);
        for (const QString &step : steps) {
            const QString arg = step.section(':', 1);
            if (step == "tap") {
                QVERIFY(f.tap(name));
            } else if (step == "selectAll") {
                QTest::keyClick(AppFixture::view(), Qt::Key_A, Qt::ControlModifier);
            } else if (step == "backspace") {
                QTest::keyClick(AppFixture::view(), Qt::Key_Backspace);
            } else if (step.startsWith("type:")) {
                f.typeKeys(arg);
            } else if (step.startsWith("paste:")) {
                QGuiApplication::clipboard()->setText(arg);
                QTest::keyClick(AppFixture::view(), Qt::Key_V, Qt::ControlModifier);
            }
            f.settle();
            QVERIFY(name->hasActiveFocus());
        }
        QCOMPARE(f.text("txtUserName"), expected);
        f.unfocus();
        QCOMPARE(f.text("txtUserName"), expected);
        QVERIFY(!errorShown(f));
    }

    void userNamePlaceholderRules()
    {
        AppFixture f;
        f.focus("txtPassword");
        QCOMPARE(f.text("txtUserName"), kUser);  // left empty: the placeholder again
        f.focus("txtUserName");
        QCOMPARE(f.text("txtUserName"), QString());
        f.typeKeys("bob@example.org");
        f.focus("txtPassword");
        f.focus("txtUserName");
        QCOMPARE(f.text("txtUserName"), QStringLiteral("bob@example.org"));
        f.unfocus();
        QCOMPARE(f.text("txtUserName"), QStringLiteral("bob@example.org"));
    }

    void passwordMasking_data() { profiles(); }
    void passwordMasking()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        const bool android = profile == "android";
        f.type("txtPassword", "s3cret!");
        QVERIFY(!f.shows("txtPasswordDummy"));
        QVERIFY(f.shows("txtPassword"));
        QCOMPARE(f.text("txtPassword"), QStringLiteral("s3cret!"));
        f.unfocus();
        QCOMPARE(f.text("txtPasswordDummy"), QStringLiteral("*******"));
        QVERIFY(f.shows("txtPasswordDummy"));
        QCOMPARE(f.find("txtPassword")->isVisible(), !android);
        f.screenshot("login-password");

        // Emptied: the dummy shows the placeholder again.
        if (android)
            tapBackground(f);
        f.focus("txtPassword");
        f.find("txtPassword")->setProperty("text", QString());
        f.unfocus();
        QCOMPARE(f.text("txtPasswordDummy"), kPass);
        QVERIFY(f.shows("txtPasswordDummy"));
    }

    void keyboardClosing_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("dummy");
        QTest::newRow("ipad, typed") << "ipad" << "abc" << "***";
        QTest::newRow("ipad, nothing typed") << "ipad" << "" << "";
        QTest::newRow("android, typed") << "android" << "abcd" << "****";
        QTest::newRow("android, nothing typed") << "android" << "" << "";
    }
    void keyboardClosing()
    {
        QFETCH(QString, profile);
        QFETCH(QString, typed);
        QFETCH(QString, dummy);
        AppFixture f(profile);
        f.type("txtPassword", typed);
        loginScreen(f)->keyboardClosed();
        f.settle();
        QCOMPARE(f.text("txtPasswordDummy"), dummy);
        QVERIFY(f.shows("txtPasswordDummy"));
        QCOMPARE(f.find("txtPassword")->isVisible(), profile == "ipad");
        QCOMPARE(f.text("txtPassword"), typed);
        // A tap on the field afterwards uncovers it again (on Android the background tap comes first).
        if (profile == "android")
            tapBackground(f);
        QVERIFY(f.tap("txtPassword"));
        QVERIFY(f.find("txtPassword")->hasActiveFocus());
        QVERIFY(!f.shows("txtPasswordDummy"));
    }

    void androidBackgroundTap_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("dummyAfter");
        QTest::addColumn<bool>("leaveField");
        QTest::newRow("asterisks: the real field shows") << "pw" << false << true;
        QTest::newRow("placeholder: it stays over the field") << "" << true << true;
        // The background takes no focus: the field is still being edited when tapped.
        QTest::newRow("typed, field still focused: no placeholder") << "pw" << false << false;
    }
    void androidBackgroundTap()
    {
        QFETCH(QString, typed);
        QFETCH(bool, dummyAfter);
        QFETCH(bool, leaveField);
        AppFixture f("android");
        f.type("txtPassword", typed);
        if (leaveField) {
            f.unfocus();
            QVERIFY(!f.find("txtPassword")->isVisible());
        }
        tapBackground(f);
        if (!typed.isEmpty())
            QVERIFY(f.text("txtPasswordDummy") != kPass);
        QVERIFY(f.shows("txtPassword"));
        QCOMPARE(f.shows("txtPasswordDummy"), dummyAfter);
        QCOMPARE(f.text("txtPassword"), typed);
    }

    // The dummy takes no taps: on Android a tap on it reaches the background beneath.
    void androidTapOnTheCoveredField()
    {
        AppFixture f("android");
        f.type("txtPassword", "pw");
        f.unfocus();
        QVERIFY(f.tap("txtPasswordDummy"));
        QVERIFY(f.shows("txtPassword"));
        QVERIFY(!f.shows("txtPasswordDummy"));
        QVERIFY(f.tap("txtPassword"));
        QVERIFY(f.find("txtPassword")->hasActiveFocus());
    }

    void ipadBackgroundTapChangesNothing()
    {
        AppFixture f("ipad");
        f.type("txtPassword", "pw");
        f.unfocus();
        QVERIFY(!f.find("loginBgTap"));
        tapBackground(f);
        QVERIFY(f.shows("txtPasswordDummy"));
        QCOMPARE(f.text("txtPasswordDummy"), QStringLiteral("**"));
    }

    void refusedLocally_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing typed") << "ipad" << "" << "" << kUser;
        QTest::newRow("no user name") << "android" << "" << "pw" << kUser;
        QTest::newRow("no password") << "ipad" << "ann@example.org" << "" << kPass;
        QTest::newRow("password is the placeholder") << "android" << "ann@example.org" << kPass << kPass;
        QTest::newRow("user name is the placeholder text") << "ipad" << kUser << "pw" << kUser;
    }
    void refusedLocally()
    {
        QFETCH(QString, profile);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, error);
        AppFixture f(profile);
        if (!user.isEmpty()) {
            f.focus("txtUserName");
            f.find("txtUserName")->setProperty("text", user);
        }
        if (!password.isEmpty())
            f.type("txtPassword", password);
        QVERIFY(f.tap("loginBtn"));
        QVERIFY(errorShown(f));
        QCOMPARE(f.text("lbErrorText"), error);
        QCOMPARE(f.net()->count("api/Login/LogOn"), 0);
        QVERIFY(f.shows("txtPasswordDummy"));
        QCOMPARE(f.find("txtPassword")->isVisible(), profile == "ipad");
        f.screenshot("login-error-" + QString(QTest::currentDataTag()).replace(' ', '-'));
        // Focus on the user name takes the error away.
        QVERIFY(f.tap("txtUserName"));
        QVERIFY(!errorShown(f));
        QCOMPARE(f.text("lbErrorText"), QString());
    }

    void logOnSendsWhatWasTyped()
    {
        AppFixture f;
        f.net()->onJson("api/Login/LogOn", {{"IsError", true}, {"ErrorMessage", "No"}});
        logIn(f, " Ann+Lee&Co@Example.org ", " p w ");
        const RecordedRequest *r = f.net()->last("api/Login/LogOn");
        QVERIFY(r);
        QCOMPARE(r->method, QByteArray("POST"));
        QCOMPARE(r->path, QStringLiteral("api/Login/LogOn"));
        const QJsonObject body = r->json();
        QCOMPARE(body.keys(), (QStringList{"Email", "Password"}));
        QCOMPARE(body.value("Email").toString(), QStringLiteral(" Ann+Lee&Co@Example.org "));
        QCOMPARE(body.value("Password").toString(), QStringLiteral(" p w "));
    }

    void logOnRefusedByServer_data() { profiles(); }
    void logOnRefusedByServer()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        f.net()->onJson("api/Login/LogOn", {{"IsError", true}, {"ErrorMessage", "Invalid username or password."}});
        logIn(f);
        QVERIFY(errorShown(f));
        QCOMPARE(f.text("lbErrorText"), QStringLiteral("Invalid username or password."));
        QCOMPARE(f.net()->count("GetUserById/"), 0);
        QVERIFY(!f.shows("popupMc"));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("LOGIN"));
        QVERIFY(f.dialogs().isEmpty());
        f.screenshot("login-refused");
    }

    void welcomeLine_data()
    {
        QTest::addColumn<QJsonValue>("first");
        QTest::addColumn<QJsonValue>("middle");
        QTest::addColumn<QJsonValue>("last");
        QTest::addColumn<QString>("welcome");
        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("first, middle, last") << QJsonValue("Ann") << QJsonValue("Q") << QJsonValue("Lee") << "Welcome Ann Q Lee";
        QTest::newRow("no middle initial") << QJsonValue("Ann") << none << QJsonValue("Lee") << "Welcome Ann Lee";
        QTest::newRow("empty middle initial") << QJsonValue("Ann") << QJsonValue("") << QJsonValue("Lee") << "Welcome Ann Lee";
        QTest::newRow("null middle initial") << QJsonValue("Ann") << QJsonValue(QJsonValue::Null) << QJsonValue("Lee")
                                             << "Welcome Ann Lee";
        QTest::newRow("no first name") << none << QJsonValue("Q") << QJsonValue("Lee") << "Welcome Q Lee";
        QTest::newRow("empty first name") << QJsonValue("") << none << QJsonValue("Lee") << "Welcome Lee";
        QTest::newRow("no names at all") << none << none << none << "Welcome ";
    }
    void welcomeLine()
    {
        QFETCH(QJsonValue, first);
        QFETCH(QJsonValue, middle);
        QFETCH(QJsonValue, last);
        QFETCH(QString, welcome);
        AppFixture f;
        QJsonObject profile{{"Id", 17}};
        if (!first.isUndefined())
            profile.insert("FirstName", first);
        if (!middle.isUndefined())
            profile.insert("MiddleInitial", middle);
        if (!last.isUndefined())
            profile.insert("LastName", last);
        f.net()->onJson("api/Login/LogOn", {{"Id", 17}, {"ParticipantActivityId", 301}});
        f.net()->onJson("api/Profile/GetUserById/17", profileAnswer(profile));
        logIn(f);
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QCOMPARE(f.text("lblWelcomeUser"), welcome);
        QCOMPARE(App::getInstance()->session()._profileObj.welcomeLine(), welcome);
    }

    void loginCompletes_data() { profiles(); }
    void loginCompletes()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        f.net()->onJson("api/Login/LogOn", {{"IsError", false}, {"Id", 17}, {"ParticipantActivityId", 301}});
        f.net()->onJson("api/Profile/GetUserById/17",
                        profileAnswer({{"Id", 17}, {"FirstName", "Ann"}, {"MiddleInitial", "Q"}, {"LastName", "Lee"}}));
        App::getInstance()->session()._profileObj.ParticipantActivityId_PersonalizedEducation = 905;  // an earlier participant's
        logIn(f, "ann+lee&co@example.org", "pw");
        QVERIFY(!App::getInstance()->session()._profileObj.ParticipantActivityId_PersonalizedEducation.isValid());
        const RecordedRequest *p = f.net()->last("api/Profile/GetUserById/17");
        QVERIFY(p);
        QVERIFY(p->body.isEmpty());
        const ProfileObj &o = App::getInstance()->session()._profileObj;
        QCOMPARE(o.profileId.toInt(), 17);
        QCOMPARE(o.id.toInt(), 17);
        QCOMPARE(o.email, QStringLiteral("ann+lee&co@example.org"));
        QCOMPARE(o.ParticipantActivityId.toInt(), 301);
        QCOMPARE(o.firstName, QStringLiteral("Ann "));
        QCOMPARE(o.middleName, QStringLiteral("Q "));
        QCOMPARE(o.lastName, QStringLiteral("Lee"));
        QCOMPARE(f.text("lblWelcomeUser"), QStringLiteral("Welcome Ann Q Lee"));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        // The popup's welcome page stays open over the dashboard.
        QVERIFY(f.shows("popupMc"));
        QCOMPARE(f.clip("scrollingContentMC")->currentLabel(), QStringLiteral("dashboard"));
        QVERIFY(f.app()->popupScroller() && f.app()->popupScroller()->isAttached());
        QVERIFY(!f.app()->loadingVisible());
        QVERIFY(!f.find("txtUserName"));  // the login view is gone
        f.screenshot("login-done");
    }

    // The popup's page stays even when the profile request then fails; the login screen stays too.
    void profileFailureAfterLogOn_data() { profiles(); }
    void profileFailureAfterLogOn()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        f.net()->onJson("api/Login/LogOn", {{"Id", 17}});
        f.net()->onJson("api/Profile/GetUserById/17",
                        {{"Message", "An error has occurred."}, {"ExceptionMessage", "Timeout"},
                         {"ErrorMessage", "Profile unavailable"}},
                        500);
        logIn(f);
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("LOGIN"));
        QVERIFY(f.shows("popupMc"));
        QCOMPARE(f.clip("scrollingContentMC")->currentLabel(), QStringLiteral("dashboard"));
        QCOMPARE(f.dialogTitle(0), QStringLiteral("Error"));
        QCOMPARE(f.dialogTitle(1), QStringLiteral("An error has occurred."));
        QCOMPARE(f.text("lbErrorText"), QStringLiteral("Profile unavailable"));
        QVERIFY(f.find("ErrorTextMc")->isVisible());
        QVERIFY(f.find("txtPassword")->isVisible());
        QCOMPARE(App::getInstance()->session()._profileObj.profileId.toInt(), 17);
    }

    void logOnFailure_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<bool>("labelShown");
        QTest::addColumn<QString>("label");
        const QByteArray withMessage = R"({"Message":"Bad Request","ExceptionMessage":"Locked","ErrorMessage":"Account locked"})";
        const QByteArray without = R"({"Message":"Bad Request","ExceptionMessage":"Locked"})";
        QTest::newRow("ipad, JSON error with ErrorMessage") << "ipad" << 400 << withMessage << QStringList{"Bad Request"} << true
                                                            << "Account locked";
        QTest::newRow("android, JSON error with ErrorMessage")
            << "android" << 400 << withMessage << QStringList{"Bad Request"} << true << "Account locked";
        QTest::newRow("JSON error without ErrorMessage") << "ipad" << 400 << without << QStringList{"Bad Request"} << true << "";
        QTest::newRow("HTML error: not passed on") << "android" << 404 << QByteArray("<html>x</html>")
                                                   << QStringList{"Error"} << false << "";
        QTest::newRow("transport failure: not passed on") << "ipad" << 0 << QByteArray() << QStringList{"Network Problem"}
                                                          << false << "";
    }
    void logOnFailure()
    {
        QFETCH(QString, profile);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, dialogs);
        QFETCH(bool, labelShown);
        QFETCH(QString, label);
        AppFixture f(profile);
        f.net()->on("api/Login/LogOn", status, body);
        logIn(f);
        QStringList titles;
        for (int i = 0; i < f.dialogs().size(); ++i)
            titles << f.dialogTitle(i);
        QCOMPARE(titles, dialogs);
        QCOMPARE(errorShown(f), labelShown);
        QCOMPARE(f.text("lbErrorText"), label);
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("LOGIN"));
        // A failure passed on shows the real field again; one the client keeps changes nothing.
        QCOMPARE(f.find("txtPassword")->isVisible(), profile == "ipad" || labelShown);
        QVERIFY(!f.shows("popupMc"));
    }

    // A second LOGIN while the first is on its way starts a new LogOn; the first is abandoned.
    void secondLoginAbandonsTheFirst()
    {
        AppFixture f;
        ScriptedReply held{200, R"({"Id":1})"};
        held.hold = true;
        f.net()->queue("api/Login/LogOn", held);
        f.net()->queue("api/Login/LogOn", ScriptedReply{200, R"({"Id":2})"});
        f.net()->onJson("api/Profile/GetUserById/1", profileAnswer({{"Id", 1}, {"LastName", "First"}}));
        f.net()->onJson("api/Profile/GetUserById/2", profileAnswer({{"Id", 2}, {"LastName", "Second"}}));
        logIn(f);
        QCOMPARE(f.net()->inFlight(), 1);
        f.clip("loginBtn")->click();  // the loading indicator holds taps; the button itself stays active
        f.settle();
        f.net()->release();
        f.settle();
        QCOMPARE(f.net()->count("GetUserById/1"), 0);
        QCOMPARE(f.net()->count("GetUserById/2"), 1);
        QCOMPARE(App::getInstance()->session()._profileObj.lastName, QStringLiteral("Second"));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
    }

    void emailIsTheOneSent()
    {
        AppFixture f;
        ScriptedReply held{200, R"({"Id":3})"};
        held.hold = true;
        f.net()->queue("api/Login/LogOn", held);
        f.net()->onJson("api/Profile/GetUserById/3", profileAnswer({{"Id", 3}}));
        logIn(f, "ann@example.org");
        f.find("txtUserName")->setProperty("text", "changed@example.org");
        f.net()->release();
        f.settle();
        QCOMPARE(App::getInstance()->session()._profileObj.email, QStringLiteral("ann@example.org"));
    }

    void otherScreens_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("screen");
        QTest::newRow("ipad sign up") << "ipad" << "btnRegister" << "SIGNUP";
        QTest::newRow("android sign up") << "android" << "btnRegister" << "SIGNUP";
        QTest::newRow("ipad forgot password") << "ipad" << "btnForgotPassword" << "FORGOTPASSWORD";
        QTest::newRow("android forgot password") << "android" << "btnForgotPassword" << "FORGOTPASSWORD";
    }
    void otherScreens()
    {
        QFETCH(QString, profile);
        QFETCH(QString, button);
        QFETCH(QString, screen);
        AppFixture f(profile);
        QVERIFY(f.tap(button));
        QCOMPARE(f.app()->currentScreenName(), screen);
        // Everything the login screen added is gone, the background's tap handler too.
        QVERIFY(!f.find("txtUserName"));
        QVERIFY(!f.find("loginBgTap"));
        QCOMPARE(f.net()->count("api/Login/LogOn"), 0);
        tapBackground(f);
        QCOMPARE(f.app()->currentScreenName(), screen);
    }

    // Back after logout: an empty welcome label, the placeholders, the keyboard for the
    // user name; the record still holds the previous participant.
    void backAfterLogout_data() { profiles(); }
    void backAfterLogout()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        f.net()->onJson("api/Login/LogOn", {{"Id", 17}});
        f.net()->onJson("api/Profile/GetUserById/17", profileAnswer({{"Id", 17}, {"FirstName", "Ann"}, {"LastName", "Lee"}}));
        logIn(f);
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QVERIFY(f.tap("btnClose"));
        f.find("btnLogoutMc")->setVisible(true);  // as the dashboard leaves the header
        QVERIFY(f.tap("btnLogoutMc"));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("LOGIN"));
        QCOMPARE(f.text("lblWelcomeUser"), QString());
        QCOMPARE(f.text("txtUserName"), kUser);
        QCOMPARE(f.text("txtPasswordDummy"), kPass);
        QVERIFY(f.find("txtUserName")->hasActiveFocus());
        QCOMPARE(f.text("txtPassword"), QString());
        QCOMPARE(App::getInstance()->session()._profileObj.lastName, QStringLiteral("Lee"));
        QCOMPARE(f.find("loginBgTap") != nullptr, profile == "android");
    }
};

SOLVANE_TEST_MAIN(TestLogin)
#include "tst_login.moc"
