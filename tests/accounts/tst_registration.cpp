#include "AppFixture.h"
#include "accounts/AccountForm.h"
#include "accounts/EmailRule.h"
#include "accounts/RegistrationClass.h"
#include "accounts_testkit.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonArray>
#include <QQuickWindow>
#include <QTest>

using App = Mavrin_Activity_MobileApp;

namespace {
// What a participant puts into the form before tapping SUBMIT.
struct Entry {
    QString first = "Ann", last = "Lee", email = "ann.lee@clinic.org", pass = "secret1", confirm = "secret1";
    QString practicing = "Physician";
    bool ticked = true;
};
}

class TestRegistration : public QObject {
    Q_OBJECT

    // The sign-up screen over a scripted network, reached as from the login screen.
    struct SignUp {
        AppFixture f;
        explicit SignUp(const QString &profile = "ipad", const QByteArray &options = kit::optionsBody()) : f(profile)
        {
            f.net()->on("api/Profile/GetOptions", 200, options);
            f.app()->changeScreen("SIGNUP");
            f.settle();
        }
        RegistrationClass *screen() const { return qobject_cast<RegistrationClass *>(f.app()->currentScreen()); }
        void fill(const Entry &e)
        {
            f.type("txtUserFirstName", e.first);
            f.type("txtUserLastName", e.last);
            f.type("txtEmailAddress", e.email);
            f.type("txtPassword", e.pass);
            f.type("txtConfirmPassword", e.confirm);
            f.unfocus();
            if (!e.practicing.isEmpty())
                QVERIFY(kit::choose(f, "cmbPracticingType", e.practicing));
            if (e.ticked)
                QVERIFY(f.tap("chkCondition"));
        }
        int frameOf(const QString &name) const { return f.clip(name)->currentFrame(); }
        QString error() const { return f.text("lbErrorText"); }
    };

private slots:
    void initTestCase()
    {
        // The real screen table first, then stand-ins for the screens this one leads to.
        App::loadClass();
        AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD"});
    }

    void optionsFillTheTwoBoxes()
    {
        SignUp s;
        QCOMPARE(s.f.net()->count("api/Profile/GetOptions"), 1);
        const RecordedRequest *r = s.f.net()->last("api/Profile/GetOptions");
        QCOMPARE(r->body, QByteArray());
        QCOMPARE(kit::labels(s.f.find("cmbDegree")),
                 (QStringList{"-- Select --", "MD", "DO", "PharmD", "NP", "PA", "RN", "Other"}));
        QCOMPARE(kit::labels(s.f.find("cmbPracticingType")),
                 (QStringList{"-- Select --", "Physician", "Nurse Practitioner", "Physician Assistant", "Pharmacist",
                              "Dietitian", "Other"}));
        QCOMPARE(s.screen()->degree()->selectedLabel(), QString("-- Select --"));
        QCOMPARE(s.screen()->degree()->selectedValue(), QVariant(0));
        for (const char *n : {"lblDegreeOther", "txtDegreeOther", "backDegreeOther", "bgDegreeOther",
                              "lblPracticingTypeOther", "txtPracticingTypeOther", "backPracticingTypeOther",
                              "bgPracticingTypeOther"})
            QVERIFY2(!s.f.shows(n), n);
        s.f.screenshot("signup");
        // The list of a box, open over the form.
        QVERIFY(s.f.tap("cmbPracticingType"));
        s.f.advance(500);
        s.f.screenshot("signup-list");
    }

    void optionTypeMatchesNumberOrText()
    {
        // One degree's type came as the text "1": it belongs to the degree list all the same.
        SignUp s;
        QVERIFY(kit::labels(s.f.find("cmbDegree")).contains("PharmD"));
        QVERIFY(!kit::labels(s.f.find("cmbDegree")).contains("Cardiology"));
        QVERIFY(!kit::labels(s.f.find("cmbPracticingType")).contains("USA"));
    }

    void optionsFailureLeavesFormUnpassable()
    {
        AppFixture f;
        f.net()->on("api/Profile/GetOptions", 400, R"({"Message":"Bad Request","ExceptionMessage":"No options"})");
        f.app()->changeScreen("SIGNUP");
        f.settle();
        QCOMPARE(f.dialogs().size(), 1);
        QCOMPARE(kit::labels(f.find("cmbPracticingType")), QStringList());
        f.type("txtUserFirstName", "Ann");
        f.type("txtUserLastName", "Lee");
        f.type("txtEmailAddress", "ann@clinic.org");
        f.type("txtPassword", "secret1");
        f.type("txtConfirmPassword", "secret1");
        f.closeDialog();
        QVERIFY(f.tap("btnSubmit"));
        QCOMPARE(f.text("lbErrorText"), QString("Select values for required Field."));
        QCOMPARE(f.net()->count("api/Profile/CreateUser"), 0);
    }

    // Each check in its turn: the first one that fails names itself, and nothing is sent.
    void checks_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        const QString required = "Enter values for required Field.";
        QTest::newRow("first name empty") << "first" << "" << required;
        QTest::newRow("last name empty") << "last" << "" << required;
        QTest::newRow("email empty") << "email" << "" << required;
        QTest::newRow("password empty") << "pass" << "" << required;
        QTest::newRow("confirmation empty") << "confirm" << "" << required;
        QTest::newRow("practicing type not chosen") << "practicing" << "" << "Select values for required Field.";
        QTest::newRow("email invalid") << "email" << "Ann.LEE@Clinic.org" << "Email address is Invalid.";
        QTest::newRow("confirmation differs") << "confirm" << "secret2" << "Password and confirm password does not match.";
        QTest::newRow("5 characters, both") << "both" << "abcde" << "Password must be between 6 and 20 characters.";
        QTest::newRow("21 characters, both") << "both" << "abcdefghijklmnopqrstu" << "Password must be between 6 and 20 characters.";
        QTest::newRow("CME/CE not ticked") << "ticked" << "" << "Please read the CME/CE information pertaining to this activity.";
        // Earlier checks win over later ones.
        QTest::newRow("empty confirmation before bad email") << "confirm+email" << "" << required;
        QTest::newRow("type before bad email") << "practicing+email" << "" << "Select values for required Field.";
        QTest::newRow("bad email before mismatch") << "email+confirm" << "" << "Email address is Invalid.";
        QTest::newRow("5 characters, different: mismatch first") << "short-mismatch" << "" << "Password and confirm password does not match.";
        QTest::newRow("short password before tick") << "both+ticked" << "abc12" << "Password must be between 6 and 20 characters.";
    }
    void checks()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        Entry e;
        if (field == "first") e.first = value;
        if (field == "last") e.last = value;
        if (field == "email") e.email = value;
        if (field == "pass") e.pass = value;
        if (field == "confirm") e.confirm = value;
        if (field == "practicing") e.practicing.clear();
        if (field == "both" || field == "both+ticked") e.pass = e.confirm = value;
        if (field == "ticked" || field == "both+ticked") e.ticked = false;
        if (field == "confirm+email") { e.confirm.clear(); e.email = "not-an-address"; }
        if (field == "practicing+email") { e.practicing.clear(); e.email = "not-an-address"; }
        if (field == "email+confirm") { e.email = "not-an-address"; e.confirm = "other12"; }
        if (field == "short-mismatch") { e.pass = "abcde"; e.confirm = "abcdf"; }
        SignUp s;
        s.fill(e);
        QVERIFY(s.f.tap("btnSubmit"));
        QCOMPARE(s.error(), message);
        QCOMPARE(s.f.net()->count("api/Profile/CreateUser"), 0);
    }

    void boundaryPasswordsPass_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("6 characters") << "abcdef";
        QTest::newRow("20 characters") << "abcdefghijklmnopqrst";
    }
    void boundaryPasswordsPass()
    {
        QFETCH(QString, password);
        SignUp s;
        Entry e;
        e.pass = e.confirm = password;
        s.fill(e);
        QVERIFY(s.f.tap("btnSubmit"));
        QCOMPARE(s.f.net()->count("api/Profile/CreateUser"), 1);
    }

    // The rule is searched in the text; the local part is case-sensitive, the domain is not.
    void emailRule_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "ann.lee@clinic.org" << true;
        QTest::newRow("digits, underscore, hyphen") << "a_b-c.9@mail-1.example.com" << true;
        QTest::newRow("capitals at the start of the local part") << "Ann.lee@clinic.org" << true;
        QTest::newRow("capital just before @") << "annE@clinic.org" << false;
        QTest::newRow("capital just after @") << "ann@Clinic.org" << true;
        QTest::newRow("domain in capitals") << "ann@CLINIC.ORG" << true;
        QTest::newRow("mixed-case domain with a hyphen") << "m.gonzalez@Riverside-Health.org" << true;
        QTest::newRow("capital domain, no dot after @") << "ann@CLINIC" << false;
        QTest::newRow("no dot after @") << "ann@clinic" << false;
        QTest::newRow("one letter after the only dot") << "ann@clinic.o" << false;
        QTest::newRow("one capital after the only dot") << "ann@clinic.O" << false;
        QTest::newRow("capital top-level part") << "ann@clinic.Org" << true;
        QTest::newRow("other letters in the domain") << "ann@kl\u00EFnik.org" << false;
        QTest::newRow("top-level part of five letters") << "ann@clinic.museum" << true;
        QTest::newRow("text before and after") << "mail me at ann@clinic.org please" << true;
        QTest::newRow("no @") << "ann.clinic.org" << false;
        QTest::newRow("nothing before @") << "@clinic.org" << false;
        QTest::newRow("plus in the local part") << "ann+cme@clinic.org" << true;   // "cme@clinic.org" matches
        QTest::newRow("plus just before @") << "ann+@clinic.org" << false;
        QTest::newRow("empty") << "" << false;
    }
    void emailRule()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(EmailRule::isValid(address), valid);
    }

    // The request as sent, key by key.
    void createUserRequest_data()
    {
        QTest::addColumn<QString>("degree");
        QTest::addColumn<bool>("otherTyped");
        QTest::addColumn<bool>("tickSecond");
        QTest::addColumn<QJsonValue>("degreeId");
        QTest::newRow("degree left unchosen") << "" << false << false << QJsonValue(0);
        QTest::newRow("degree chosen") << "PharmD" << false << true << QJsonValue(3);
        QTest::newRow("Other typed, then another choice") << "MD" << true << false << QJsonValue(1);
    }
    void createUserRequest()
    {
        QFETCH(QString, degree);
        QFETCH(bool, otherTyped);
        QFETCH(bool, tickSecond);
        QFETCH(QJsonValue, degreeId);
        SignUp s;
        s.fill(Entry{});
        if (otherTyped) {
            QVERIFY(kit::choose(s.f, "cmbPracticingType", "Other"));
            s.f.type("txtPracticingTypeOther", "Diabetes educator");
            QVERIFY(kit::choose(s.f, "cmbDegree", "Other"));
            s.f.type("txtDegreeOther", "CDCES");
            QVERIFY(kit::choose(s.f, "cmbPracticingType", "Pharmacist"));
        }
        if (!degree.isEmpty())
            QVERIFY(kit::choose(s.f, "cmbDegree", degree));
        if (tickSecond)
            QVERIFY(s.f.tap("chkCondition1"));
        QVERIFY(s.f.tap("btnSubmit"));
        QCOMPARE(s.f.net()->count("api/Profile/CreateUser"), 1);
        const RecordedRequest *r = s.f.net()->last("api/Profile/CreateUser");
        QCOMPARE(r->method, QByteArray("POST"));
        QCOMPARE(r->path, QString("api/Profile/CreateUser"));
        const QJsonObject expected{
            {"FirstName", "Ann"},
            {"LastName", "Lee"},
            {"Email", "ann.lee@clinic.org"},
            {"Password", "secret1"},
            {"ConfirmPassword", "secret1"},
            {"PracticingTypeId", otherTyped ? 303 : 300},
            {"OtherPracticingType", otherTyped ? "Diabetes educator" : ""},
            {"DegreeId", degreeId},
            {"OtherDegree", otherTyped ? "CDCES" : ""},
            {"ActivityId", "1"},
        };
        QCOMPARE(r->json(), expected);
        QVERIFY(r->json().value("ActivityId").isString());
    }

    void mixedCaseDomainIsSentAsTyped()
    {
        // The check accepts the capitals; the account and its login carry them unchanged.
        SignUp s;
        s.f.net()->onJson("api/Profile/CreateUser", {{"IsError", false}, {"ErrorMessage", ""}, {"Id", 41}});
        s.f.net()->onJson("api/Login/LogOn", {{"IsError", false}, {"Id", 41}, {"ParticipantActivityId", 7}});
        Entry e;
        e.email = "m.gonzalez@Riverside-Health.org";
        s.fill(e);
        QVERIFY(s.f.tap("btnSubmit"));
        s.f.settle();
        QCOMPARE(s.f.net()->count("api/Profile/CreateUser"), 1);
        QCOMPARE(s.f.net()->last("api/Profile/CreateUser")->json().value("Email"), QJsonValue(e.email));
        QCOMPARE(s.f.net()->last("api/Login/LogOn")->json().value("Email"), QJsonValue(e.email));
        QCOMPARE(App::getInstance()->session()._profileObj.email, e.email);
    }

    void idsGoBackAsReceived()
    {
        // A server that keys its practicing types by text gets its text back.
        QJsonArray a;
        a << kit::option(5, "Physician", "PHY") << kit::option(1, "MD", "md-1");
        SignUp s("ipad", kit::optionsBody(a));
        s.fill(Entry{});
        QVERIFY(kit::choose(s.f, "cmbDegree", "MD"));
        QVERIFY(s.f.tap("btnSubmit"));
        const QJsonObject body = s.f.net()->last("api/Profile/CreateUser")->json();
        QCOMPARE(body.value("PracticingTypeId"), QJsonValue("PHY"));
        QCOMPARE(body.value("DegreeId"), QJsonValue("md-1"));
    }

    void signUpChainsToLogOnAndDashboard()
    {
        SignUp s;
        s.f.net()->onJson("api/Profile/CreateUser", {{"IsError", false}, {"ErrorMessage", ""}, {"Id", 41}});
        s.f.net()->onJson("api/Login/LogOn", {{"IsError", false}, {"Id", 41}, {"ParticipantActivityId", 7}});
        s.fill(Entry{});
        QVERIFY(s.f.tap("btnSubmit"));
        s.f.settle();
        QStringList paths;
        for (const RecordedRequest &r : s.f.net()->requests)
            paths << r.path;
        QCOMPARE(paths, (QStringList{"api/Profile/GetOptions", "api/Profile/CreateUser", "api/Login/LogOn"}));
        QCOMPARE(s.f.net()->last("api/Login/LogOn")->json(),
                 (QJsonObject{{"Email", "ann.lee@clinic.org"}, {"Password", "secret1"}}));
        QCOMPARE(s.f.app()->currentScreenName(), QString("DASHBOARD"));
        QVERIFY(s.f.shows("popupMc"));
        QCOMPARE(s.f.find("scrollingContentMC")->state(), QString("dashboard"));
        QVERIFY(s.f.app()->popupScroller() && s.f.app()->popupScroller()->isAttached());
        const ProfileObj &p = App::getInstance()->session()._profileObj;
        QCOMPARE(p.firstName, QString("Ann "));
        QCOMPARE(p.middleName, QString());
        QCOMPARE(p.lastName, QString("Lee"));
        QCOMPARE(p.email, QString("ann.lee@clinic.org"));
        QCOMPARE(p.profileId.toInt(), 41);
        QCOMPARE(p.id.toInt(), 41);
        QCOMPARE(p.welcomeLine(), QString("Welcome Ann Lee"));
    }

    void loginUsesWhatWasSubmitted()
    {
        // Typing on while the account is being made does not change the login that follows.
        SignUp s;
        s.f.net()->queue("api/Profile/CreateUser", ScriptedReply{200, R"({"IsError":false,"Id":41})", false, true});
        s.f.net()->onJson("api/Login/LogOn", {{"IsError", false}, {"Id", 41}});
        s.fill(Entry{});
        QVERIFY(s.f.tap("btnSubmit"));
        s.f.type("txtEmailAddress", "x");
        s.f.type("txtPassword", "y");
        s.f.net()->release();
        s.f.settle();
        QCOMPARE(s.f.net()->last("api/Login/LogOn")->json(),
                 (QJsonObject{{"Email", "ann.lee@clinic.org"}, {"Password", "secret1"}}));
    }

    // Whatever the server says goes word for word into the error label.
    void serverWordsInErrorLabel_data()
    {
        QTest::addColumn<int>("createStatus");
        QTest::addColumn<QByteArray>("createBody");
        QTest::addColumn<int>("logOnStatus");
        QTest::addColumn<QByteArray>("logOnBody");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<int>("logOns");
        QTest::newRow("account refused")
            << 200 << QByteArray(R"({"IsError":true,"ErrorMessage":"Email address already registred."})") << 200
            << QByteArray() << "Email address already registred." << 0 << 0;
        QTest::newRow("login refused")
            << 200 << QByteArray(R"({"IsError":false,"Id":41})") << 200
            << QByteArray(R"({"IsError":true,"ErrorMessage":"Your account is not active yet."})")
            << "Your account is not active yet." << 0 << 1;
        QTest::newRow("account creation failed with an error body")
            << 400
            << QByteArray(R"({"Message":"Bad Request","ExceptionMessage":"Invalid data","ErrorMessage":"The e-mail address is in use."})")
            << 200 << QByteArray() << "The e-mail address is in use." << 1 << 0;
        QTest::newRow("error body without ErrorMessage")
            << 400 << QByteArray(R"({"Message":"Bad Request","ExceptionMessage":"Invalid data"})") << 200
            << QByteArray() << "" << 1 << 0;
        QTest::newRow("login failed with an error body")
            << 200 << QByteArray(R"({"IsError":false,"Id":41})") << 500
            << QByteArray(R"({"Message":"Error","ExceptionMessage":"Login service down","ErrorMessage":"Please try again in a few minutes."})")
            << "Please try again in a few minutes." << 2 << 1;
    }
    void serverWordsInErrorLabel()
    {
        QFETCH(int, createStatus);
        QFETCH(QByteArray, createBody);
        QFETCH(int, logOnStatus);
        QFETCH(QByteArray, logOnBody);
        QFETCH(QString, shown);
        QFETCH(int, dialogs);
        QFETCH(int, logOns);
        SignUp s;
        s.f.net()->on("api/Profile/CreateUser", createStatus, createBody);
        s.f.net()->on("api/Login/LogOn", logOnStatus, logOnBody);
        s.fill(Entry{});
        Ui::setText(s.f.find("lbErrorText"), "earlier message");
        QVERIFY(s.f.tap("btnSubmit"));
        s.f.settle();
        QCOMPARE(s.error(), shown);
        QCOMPARE(s.f.dialogs().size(), dialogs);
        QCOMPARE(s.f.net()->count("api/Login/LogOn"), logOns);
        QCOMPARE(s.f.app()->currentScreenName(), QString("SIGNUP"));
        QCOMPARE(s.f.text("txtUserFirstName"), QString("Ann"));  // the form stays as it was
    }

    void secondSubmitWaitsForTheChain()
    {
        // The loading veil holds taps; a click that still arrives must not make a second account.
        SignUp s;
        s.f.net()->queue("api/Profile/CreateUser", ScriptedReply{200, R"({"IsError":false,"Id":41})", false, true});
        s.f.net()->queue("api/Login/LogOn", ScriptedReply{200, R"({"IsError":false,"Id":41})", false, true});
        s.fill(Entry{});
        QVERIFY(s.f.tap("btnSubmit"));
        QVERIFY(s.f.app()->loadingVisible());
        s.f.clip("btnSubmit")->click();
        s.f.settle();
        QCOMPARE(s.f.net()->count("api/Profile/CreateUser"), 1);
        s.f.net()->release();
        s.f.settle();
        QCOMPARE(s.f.net()->count("api/Login/LogOn"), 1);
        s.f.clip("btnSubmit")->click();
        s.f.settle();
        QCOMPARE(s.f.net()->count("api/Profile/CreateUser"), 1);
        s.f.net()->release();
        s.f.settle();
        QCOMPARE(s.f.app()->currentScreenName(), QString("DASHBOARD"));
    }

    void failureWithoutBodyChangesNothing()
    {
        SignUp s;
        s.f.net()->on("api/Profile/CreateUser", 0, QByteArray());
        s.fill(Entry{});
        Ui::setText(s.f.find("lbErrorText"), "earlier message");
        QVERIFY(s.f.tap("btnSubmit"));
        s.f.settle();
        QCOMPARE(s.error(), QString("earlier message"));
        QCOMPARE(s.f.app()->currentScreenName(), QString("SIGNUP"));
        // Nothing came back: the network-problem dialog says so; once it is answered the
        // participant may simply try again.
        QCOMPARE(s.f.dialogs().size(), 1);
        QVERIFY(s.f.closeDialog());
        QVERIFY(s.f.tap("btnSubmit"));
        QCOMPARE(s.f.net()->count("api/Profile/CreateUser"), 2);
    }

    void otherSetFollowsTheChoice_data()
    {
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("list");
        QTest::newRow("practicing type") << "cmbPracticingType" << "PracticingType";
        QTest::newRow("degree") << "cmbDegree" << "Degree";
    }
    void otherSetFollowsTheChoice()
    {
        QFETCH(QString, combo);
        QFETCH(QString, list);
        SignUp s;
        const QStringList set = {"lbl" + list + "Other", "txt" + list + "Other", "back" + list + "Other",
                                 "bg" + list + "Other"};
        QVERIFY(kit::choose(s.f, combo, "Other"));
        for (const QString &n : set)
            QVERIFY2(s.f.shows(n), qPrintable(n));
        const QString otherList = list == "Degree" ? "PracticingType" : "Degree";
        QVERIFY(!s.f.shows("txt" + otherList + "Other"));
        s.f.screenshot("signup-other-" + list);
        QVERIFY(kit::choose(s.f, combo, kit::labels(s.f.find(combo)).at(1)));
        for (const QString &n : set)
            QVERIFY2(!s.f.shows(n), qPrintable(n));
    }

    void passwordOverlays_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("overlay");
        QTest::newRow("password") << "txtPassword" << "txtPasswordDummy";
        QTest::newRow("confirmation") << "txtConfirmPassword" << "txtConfirmPasswordDummy";
    }
    void passwordOverlays()
    {
        QFETCH(QString, input);
        QFETCH(QString, overlay);
        SignUp s;
        s.f.focus(input);
        QVERIFY(!s.f.shows(overlay));
        s.f.typeKeys("pa55word");
        s.f.unfocus();
        QVERIFY(s.f.shows(overlay));
        QCOMPARE(s.f.text(overlay), QString("********"));
        QCOMPARE(s.f.find(input)->property("echoMode").toInt(), 2);  // masked by itself as well
        // Emptied: an empty overlay, not the old stars.
        s.f.focus(input);
        Ui::setText(s.f.find(input), QString());
        s.f.unfocus();
        QVERIFY(s.f.shows(overlay));
        QCOMPARE(s.f.text(overlay), QString());
    }

    void checkBoxesFlipFrames()
    {
        SignUp s;
        QCOMPARE(s.frameOf("chkCondition"), 1);
        QVERIFY(s.f.tap("chkCondition"));
        QCOMPARE(s.frameOf("chkCondition"), 2);
        s.f.screenshot("signup-ticked");
        QVERIFY(s.f.tap("chkCondition"));
        QCOMPARE(s.frameOf("chkCondition"), 1);
        QVERIFY(s.f.tap("chkCondition1"));
        QCOMPARE(s.frameOf("chkCondition1"), 2);
        QCOMPARE(s.frameOf("chkCondition"), 1);
    }

    void resetEmptiesTheFormButKeepsTicksAndMessage()
    {
        SignUp s;
        s.fill(Entry{});
        QVERIFY(kit::choose(s.f, "cmbDegree", "Other"));
        s.f.type("txtDegreeOther", "CDCES");
        QVERIFY(kit::choose(s.f, "cmbPracticingType", "Other"));
        s.f.type("txtPracticingTypeOther", "Educator");
        s.f.unfocus();
        Ui::setText(s.f.find("lbErrorText"), "Email address is Invalid.");
        QVERIFY(s.f.tap("btnReset"));
        for (const char *n : {"txtUserFirstName", "txtUserLastName", "txtEmailAddress", "txtPassword",
                              "txtConfirmPassword", "txtPasswordDummy", "txtConfirmPasswordDummy",
                              "txtDegreeOther", "txtPracticingTypeOther"})
            QVERIFY2(s.f.text(n).isEmpty(), n);
        QCOMPARE(s.f.find("cmbDegree")->property("currentIndex").toInt(), 0);
        QCOMPARE(s.f.find("cmbPracticingType")->property("currentIndex").toInt(), 0);
        QVERIFY(!s.f.shows("txtDegreeOther"));
        QVERIFY(!s.f.shows("bgPracticingTypeOther"));
        QCOMPARE(s.frameOf("chkCondition"), 2);
        QCOMPARE(s.error(), QString("Email address is Invalid."));
    }

    void tabFollowsTheFocusOrder()
    {
        SignUp s;
        QVERIFY(kit::choose(s.f, "cmbDegree", "Other"));  // its field joins the order
        const QStringList order = {"txtUserFirstName", "txtUserLastName", "txtEmailAddress", "txtPassword",
                                   "txtConfirmPassword", "cmbPracticingType", "cmbDegree", "txtDegreeOther",
                                   "txtUserFirstName"};
        s.f.focus(order.first());
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(AppFixture::view(), Qt::Key_Tab);
            s.f.settle();
            QVERIFY2(s.f.find(order[i])->hasActiveFocus(), qPrintable(order[i]));
        }
    }

    void backToLoginAndCmeLink()
    {
        {
            SignUp s;
            QVERIFY(s.f.tap("CMELink"));
            QVERIFY(s.f.shows("popupMc"));
            QCOMPARE(s.f.find(s.f.find("popupMc"), "scrollingContentMC")->state(), QString("cme"));
            QCOMPARE(s.frameOf("chkCondition"), 1);  // the link does not tick the box
        }
        SignUp s;
        QVERIFY(s.f.tap("btnLogin"));
        QCOMPARE(s.f.app()->currentScreenName(), QString("LOGIN"));
        QVERIFY(!s.f.find("txtUserFirstName"));  // the form is gone from the layer
    }

    // The form does not scroll: every control, "Other" sets included, lies inside the
    // visible area and on the stage.
    void everythingFitsTheVisibleArea_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void everythingFitsTheVisibleArea()
    {
        QFETCH(QString, profile);
        SignUp s(profile);
        QCOMPARE(s.f.app()->isAndroid, profile == "android");
        QCOMPARE(s.screen()->view()->position(), profile == "android" ? QPointF(236, 136) : QPointF(106, 112));
        QVERIFY(kit::choose(s.f, "cmbDegree", "Other"));
        QVERIFY(kit::choose(s.f, "cmbPracticingType", "Other"));
        Ui::setText(s.f.find("lbErrorText"), "Please read the CME/CE information pertaining to this activity.");
        QQuickItem *area = s.f.find(s.screen()->view(), "scrollingContainer");
        const QRectF visible = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
        const QRectF stage(0, 0, s.f.app()->width(), s.f.app()->height() - 30 /* footer */);
        QVERIFY(stage.contains(visible));
        for (const char *n : {"txtUserFirstName", "txtUserLastName", "txtEmailAddress", "txtPassword",
                              "txtConfirmPassword", "txtPasswordDummy", "txtConfirmPasswordDummy",
                              "cmbPracticingType", "cmbDegree", "txtPracticingTypeOther", "txtDegreeOther",
                              "lblPracticingTypeOther", "lblDegreeOther", "bgPracticingTypeOther", "bgDegreeOther",
                              "chkCondition", "chkCondition1", "CMELink", "lbErrorText", "btnSubmit", "btnReset",
                              "btnLogin"}) {
            QQuickItem *c = s.f.find(s.screen()->form(), n);
            QVERIFY2(c && s.f.shows(n), n);
            const QRectF r = c->mapRectToScene(QRectF(0, 0, c->width(), c->height()));
            QVERIFY2(visible.contains(r), n);
        }
        // The mask: the form is drawn only within the area.
        QVERIFY(s.f.find(s.screen()->view(), "formMask")->clip());
        s.f.screenshot("signup-filled");
        s.f.type("txtUserFirstName", "Ann");
        s.f.type("txtPassword", "secret1");
        s.f.unfocus();
        s.f.screenshot("signup-typed");
    }

    void androidTapBesideInputsClosesKeyboard()
    {
        SignUp s("android");
        s.f.focus("txtUserFirstName");
        QVERIFY(s.f.find("txtUserFirstName")->hasActiveFocus());
        QVERIFY(s.f.tap("lbErrorText"));  // on the form's own background
        QVERIFY(!s.f.find("txtUserFirstName")->hasActiveFocus());
        QVERIFY(s.f.tap("txtUserLastName"));
        QVERIFY(s.f.find("txtUserLastName")->hasActiveFocus());
    }
};

SOLVANE_TEST_MAIN(TestRegistration)
#include "tst_registration.moc"
