// What a screen reader finds on every screen: each control a participant can tap or
// type into answers the platform's accessibility query with a name and a fitting role.
#include "AppFixture.h"
#include "ActivityScript.h"
#include "AssessmentData.h"
#include "CertificateFixtures.h"
#include "ScreenTestHelpers.h"
#include "accounts_testkit.h"
#include "activity/ActivityLoader.h"
#include "activity/ChoiceControl.h"
#include "activity/QuestionSlideContainer.h"
#include "platform/Accessibility.h"
#include "platform/Clip.h"
#include "platform/DeviceStore.h"
#include "platform/SymbolFactory.h"
#include "shell/DialogManager.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QAccessible>
#include <QJsonArray>
#include <QQmlProperty>
#include <QTest>

using App = Mavrin_Activity_MobileApp;
void registerScreens();  // the app's screen table

namespace {
enum class Kind { None, Tap, Text, Combo };

// What a participant can do with an item: tap it, type into it, open it.
Kind kindOf(QQuickItem *item)
{
    if (auto *clip = qobject_cast<Clip *>(item))
        return clip->buttonMode() ? Kind::Tap : Kind::None;
    if (item->inherits("QQuickComboBox"))
        return Kind::Combo;
    if (item->inherits("QQuickAbstractButton") || item->inherits("ClickRelay"))
        return Kind::Tap;
    if (item->inherits("QQuickTextInput"))
        return Kind::Text;
    if (item->inherits("QQuickTextEdit"))
        return item->property("readOnly").toBool() ? Kind::None : Kind::Text;
    if (item->inherits("QQuickMouseArea"))
        return item->isEnabled() ? Kind::Tap : Kind::None;
    for (QObject *o : item->children())
        if (o->inherits("QQuickTapHandler") && o->property("enabled").toBool())
            return Kind::Tap;
    return Kind::None;
}

bool fits(Kind kind, QAccessible::Role role)
{
    switch (kind) {
    case Kind::Tap:
        return QList<QAccessible::Role>{QAccessible::Button,  QAccessible::CheckBox, QAccessible::RadioButton,
                                        QAccessible::PageTab, QAccessible::Link,     QAccessible::Slider,
                                        QAccessible::ScrollBar, QAccessible::ComboBox}
            .contains(role);
    case Kind::Text: return role == QAccessible::EditableText;
    case Kind::Combo: return role == QAccessible::ComboBox;
    case Kind::None: break;
    }
    return false;
}

QString label(QQuickItem *item)
{
    QStringList path;
    for (QQuickItem *i = item; i && path.size() < 3; i = i->parentItem())
        if (!i->objectName().isEmpty())
            path.prepend(i->objectName());
    const QString name = path.isEmpty() ? QStringLiteral("(unnamed)") : path.join(QLatin1Char('/'));
    return QStringLiteral("%1 [%2]").arg(name, QString::fromLatin1(item->metaObject()->className()));
}

// Every shown item that takes taps or text below root, checked through the platform's
// accessibility query. Children of a button clip that keeps presses to itself take none.
void audit(QQuickItem *item, const QString &where, QStringList &out, bool childrenTakeInput = true)
{
    if (!item->isVisible() || item->opacity() <= 0.0)
        return;
    const Kind kind = childrenTakeInput ? kindOf(item) : Kind::None;
    if (kind != Kind::None && !Accessibility::isIgnored(item)) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        if (!iface) {
            out << where + QStringLiteral(": ") + label(item) + QStringLiteral(" is not accessible");
        } else {
            const QString name = iface->text(QAccessible::Name).trimmed();
            const QAccessible::Role role = iface->role();
            QStringList faults;
            if (name.isEmpty())
                faults << QStringLiteral("no name");
            if (!fits(kind, role))
                faults << QStringLiteral("role %1").arg(int(role), 0, 16);
            if ((role == QAccessible::CheckBox || role == QAccessible::RadioButton) && !iface->state().checkable)
                faults << QStringLiteral("not checkable");
            if (!faults.isEmpty())
                out << QStringLiteral("%1: %2 \"%3\": %4").arg(where, label(item), name, faults.join(", "));
        }
    }
    auto *clip = qobject_cast<Clip *>(item);
    const bool pass = childrenTakeInput && !(clip && clip->buttonMode() && !clip->mouseChildren());
    for (QQuickItem *c : item->childItems())
        audit(c, where, out, pass);
}

void auditStage(AppFixture &f, const QString &where, QStringList &out)
{
    f.grab();  // lay out rows and columns first
    audit(AppFixture::view()->contentItem(), where, out);
}

QJsonObject dashboardData()
{
    return {{"ParticipantActivityId", 4711}, {"PreAssessmentProgress", 0}, {"isActiveModule", true},
            {"Wel_PreAssessment", "x"},      {"PreAssessmentStatus", true}, {"InterventionStatus", false},
            {"PostAssessmentStatus", false}, {"EvaluationStatus", false},  {"CertificateStatus", false}};
}

QJsonObject summary()
{
    auto topic = [](const char *d, double score, const char *status) {
        return QJsonObject{{"TopicDescription", d}, {"Score", score}, {"TopicStatus", status}};
    };
    return {{"Summary",
             QJsonObject{{"ParticipantSubModuleId", 41},
                         {"PeersScore", 62.5},
                         {"ParticipantPreScore", 40},
                         {"Topics", QJsonArray{topic("<b>Glycaemic targets.</b> An A1C goal below 7%.", 80, "Proficient"),
                                               topic("<b>Cardiorenal protection.</b> SGLT2 inhibitors.", 33.3,
                                                     "Needs Improvement")}}}}};
}

QJsonObject plans()
{
    auto plan = [](int id, const char *title) {
        return QJsonObject{{"InterventionPlanId", id}, {"InterventionPlanTitle", title}, {"ActivityType", "Checklist"},
                           {"CreatedDate", "2025-03-14T09:30:00"}, {"Description", "A one-page worksheet."}};
    };
    auto topic = [&](const char *title, double score, int id) {
        return QJsonObject{{"TopicTitle", title}, {"Score", score},
                           {"InterventionPlans", QJsonArray{plan(id, "Worksheet"), plan(id + 1, "Checklist")}}};
    };
    return {{"result", QJsonObject{{"ParticipantSubactivityId", 905},
                                   {"Topics", QJsonArray{topic("Glycaemic targets", 80, 11),
                                                         topic("Cardiorenal protection", 33.3, 21)}}}}};
}

QJsonObject storedProfile()
{
    return {{"Id", 41},           {"FirstName", "Ann"},       {"MiddleInitial", "Q"},     {"LastName", "Lee"},
            {"Email", "ann.lee@clinic.org"},                  {"Password", "stored-secret"}, {"Address1", "12 Elm Street"},
            {"Address2", ""},     {"City", "Springfield"},    {"ZipCode", "62704"},       {"OfficePhone", "2175550143"},
            {"CountryId", 200},   {"StateId", 103},           {"DegreeId", 1},            {"SpecialtyId", 22},
            {"PracticingTypeId", 300},                        {"AffiliationId", 401}};
}

void participant(AppFixture &f)
{
    ScreenTestHelpers::logInParticipant(41, QStringLiteral("ann.lee@clinic.org"));
    App::_profileObj.firstName = QStringLiteral("Ann ");
    App::_profileObj.lastName = QStringLiteral("Lee");
    App::_profileObj.ParticipantActivityId_PersonalizedEducation = 314;
    ScreenTestHelpers::showLoggedInHeader(f);
}

// Opens a screen of the table with the answers it needs; false when it did not open.
bool openScreen(AppFixture &f, const QString &screen)
{
    FakeNetwork *net = f.net();
    if (screen != QLatin1String("LOGIN") && screen != QLatin1String("SIGNUP") &&
        screen != QLatin1String("FORGOTPASSWORD"))
        participant(f);
    net->on("api/Profile/GetOptions", 200, kit::optionsBody());
    net->on("api/Profile/GetUserById/41", 200,
            QJsonDocument(QJsonObject{{"profile", storedProfile()}}).toJson(QJsonDocument::Compact));
    net->onJson("api/Activities/GetActivities", {{"IsError", false}});
    net->onJson("api/Module/GetFullModuleDetails",
                {{"IsError", false}, {"objValue", QJsonObject{{"DashboardText", "<p>Welcome to the clinic.</p>"}}}});
    net->onJson("api/dashboard/getdashboarddata", {{"IsError", false}, {"objValue", dashboardData()}});
    net->onJson("api/activities/GetQuestions", AssessmentData::postQuestionSet());
    net->onJson("api/Question/GetQuestions", AssessmentData::evaluationForm(AssessmentData::evaluationQuestions()));
    net->onJson("api/Activities/SubModuleLevelSummary", summary());
    net->onJson("api/ParticipantActivities/GetActivities", plans());
    net->onJson("api/Certificate/GetCertificate", CertificateFixtures::answer());
    if (screen == QLatin1String("POST_RESULT")) {
        QJsonArray records;
        for (const QJsonValue &q : AssessmentData::postQuestionSet(10).value("QueList").toArray())
            records.append(QJsonObject{{"QuestionId", q.toObject().value("Id")},
                                       {"QuestionText", q.toObject().value("QuestionText")},
                                       {"QuestionHint", ""},
                                       {"options", QJsonArray()}});
        App::_postTestResult = QString::fromUtf8(QJsonDocument(AssessmentData::postSaveAccepted(10)).toJson());
        App::_postTestQuestionData = records;
    }
    if (screen != QLatin1String("LOGIN"))
        f.app()->changeScreen(screen);
    f.settle(20);
    return f.app()->currentScreenName() == screen && f.app()->currentScreen();
}

const QStringList kScreens{"LOGIN",      "SIGNUP",       "FORGOTPASSWORD", "EDITSIGNUP",
                           "DASHBOARD",  "POSTTEST",     "POST_RESULT",    "EVALUATION",
                           "PersonalizedEducation",      "PersonalizedEducationResult",
                           "CERTIFICATE"};

QAccessibleInterface *ifaceOf(QQuickItem *item) { return item ? QAccessible::queryAccessibleInterface(item) : nullptr; }
QString nameOf(QQuickItem *item)
{
    QAccessibleInterface *i = ifaceOf(item);
    return i ? i->text(QAccessible::Name) : QStringLiteral("(none)");
}
QAccessible::Role roleOf(QQuickItem *item)
{
    QAccessibleInterface *i = ifaceOf(item);
    return i ? i->role() : QAccessible::NoRole;
}
}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void init() { registerScreens(); }
    void initTestCase()
    {
        // As when a screen reader is on: the controls then describe themselves too.
        QAccessible::setActive(true);
    }

    // Every screen of the table on both profiles, the activity's menu, question slide and
    // video controls, the information popup and a dialog; one message names every offender.
    void everyControlHasANameAndARole()
    {
        QStringList offenders;
        QStringList notOpened;
        for (const QString profile : {QStringLiteral("ipad"), QStringLiteral("android")}) {
            for (const QString &screen : kScreens) {
                registerScreens();  // the activity's runs stand blanks in for some
                AppFixture f(profile);
                if (!openScreen(f, screen)) {
                    notOpened << screen + QLatin1Char('/') + profile;
                    continue;
                }
                auditStage(f, screen + QLatin1Char('/') + profile, offenders);
                if (screen == QLatin1String("PersonalizedEducationResult")) {
                    // The plan's confirm/skip popup.
                    QQuickItem *show = f.find(f.app()->clipHolder(), "btnShow");
                    if (show && f.tap(show))
                        auditStage(f, screen + QStringLiteral(" plan popup/") + profile, offenders);
                    else
                        notOpened << QStringLiteral("plan popup/") + profile;
                }
                if (screen == QLatin1String("LOGIN")) {
                    // The header's information popup and a message dialog over the screen.
                    QVERIFY(f.tap("btnFacultyMc"));
                    auditStage(f, QStringLiteral("information popup/") + profile, offenders);
                    QVERIFY(f.tap("btnClose"));
                    DialogManager::createDialogWithSingleButton("Login", "Please check your e-mail address.", "OK");
                    f.settle();
                    auditStage(f, QStringLiteral("dialog/") + profile, offenders);
                }
            }
            {
                // The case menu with the Confidence question slide over it.
                ActivityRun run(profile);
                participant(run.f());
                run.net()->onJson("GetQuestionsByTopic", Script::confidence());
                run.open(0);
                run.f().advance(5000);
                run.f().advance(800);
                auditStage(run.f(), QStringLiteral("ACTIVITY menu/") + profile, offenders);
            }
            {
                // A case playing, with seeking allowed, its controls shown.
                ActivityRun run(profile);
                DeviceStore::set(QStringLiteral("firstVideoWatched"), true);
                participant(run.f());
                run.open(Script::L1);
                run.chooseCase(1);
                if (run.connection() && !run.stream())
                    run.connection()->accept();
                run.startStream(Script::L1);
                run.play(2);
                QVERIFY(run.f().shows("pause_mc"));
                auditStage(run.f(), QStringLiteral("ACTIVITY video/") + profile, offenders);
            }
        }
        QVERIFY2(notOpened.isEmpty(), qPrintable(QStringLiteral("not opened: ") + notOpened.join(", ")));
        // The failure message may be cut short; the log has every line.
        for (const QString &o : std::as_const(offenders))
            qWarning().noquote() << "inaccessible:" << o;
        QVERIFY2(offenders.isEmpty(), qPrintable(QStringLiteral("\n") + offenders.join(QLatin1Char('\n'))));
    }

    // Named controls as a screen reader user meets them.
    void loginControls_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::newRow("user name field") << "txtUserName" << "Email Address" << int(QAccessible::EditableText);
        QTest::newRow("password field") << "txtPassword" << "Password" << int(QAccessible::EditableText);
        QTest::newRow("log in button") << "loginBtn" << "LOGIN" << int(QAccessible::Button);
        QTest::newRow("forgotten password") << "btnForgotPassword" << "Forgot Password?" << int(QAccessible::Button);
        QTest::newRow("sign up") << "btnRegister" << "Sign Up" << int(QAccessible::Button);
        QTest::newRow("header login") << "btnLoginMc" << "Login" << int(QAccessible::Button);
        QTest::newRow("privacy policy") << "btnDisclaimer" << "Privacy Policy" << int(QAccessible::Button);
    }
    void loginControls()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(int, role);
        AppFixture f;
        QVERIFY(openScreen(f, "LOGIN"));
        QQuickItem *item = f.find(control);
        QVERIFY(item);
        QCOMPARE(nameOf(item), name);
        QCOMPARE(int(roleOf(item)), role);
    }

    // A password field is marked as one, so its text is never read out; a plain field is not.
    void passwordFields_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("password");
        QTest::newRow("login password") << "LOGIN" << "txtPassword" << true;
        QTest::newRow("login user name") << "LOGIN" << "txtUserName" << false;
        QTest::newRow("sign-up password") << "SIGNUP" << "txtPassword" << true;
        QTest::newRow("sign-up confirmation") << "SIGNUP" << "txtConfirmPassword" << true;
        QTest::newRow("sign-up e-mail") << "SIGNUP" << "txtEmailAddress" << false;
        QTest::newRow("profile password") << "EDITSIGNUP" << "txtPassword" << true;
    }
    void passwordFields()
    {
        QFETCH(QString, screen);
        QFETCH(QString, field);
        QFETCH(bool, password);
        AppFixture f;
        QVERIFY(openScreen(f, screen));
        QQuickItem *item = f.find(f.app()->clipHolder(), field);
        QVERIFY(item);
        QAccessibleInterface *i = ifaceOf(item);
        QVERIFY(i);
        QCOMPARE(i->role(), QAccessible::EditableText);
        QCOMPARE(bool(i->state().passwordEdit), password);
        QVERIFY(!i->text(QAccessible::Name).isEmpty());
        if (password) {
            // What the participant types is never read out.
            f.type(field, QStringLiteral("s3cretword"));
            QCOMPARE(item->property("text").toString(), QStringLiteral("s3cretword"));
            QVERIFY(!ifaceOf(item)->text(QAccessible::Value).contains(QStringLiteral("s3cret")));
            QVERIFY(!ifaceOf(item)->text(QAccessible::Name).contains(QStringLiteral("s3cret")));
        }
    }

    // A check box or radio answer tells its state, and the state follows a tap.
    void answersTellTheirState_data()
    {
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<int>("role");
        QTest::newRow("radio answer") << false << int(QAccessible::RadioButton);
        QTest::newRow("check box answer") << true << int(QAccessible::CheckBox);
    }
    void answersTellTheirState()
    {
        QFETCH(bool, multiple);
        QFETCH(int, role);
        ActivityRun run;
        participant(run.f());
        QuestionSlideContainer c;
        const QJsonArray options{Script::option(1, "Start metformin"), Script::option(2, "Add basal <b>insulin</b>")};
        c.popup(QJsonArray{Script::question(91, "What next?", options, multiple)}, QString(), QStringLiteral("questions"));
        run.f().advance(800);
        QVERIFY(c.controls().size() >= 2);
        QQuickItem *second = c.controls().at(1)->view();
        QAccessibleInterface *i = ifaceOf(second);
        QVERIFY(i);
        QCOMPARE(int(i->role()), role);
        QCOMPARE(i->text(QAccessible::Name), QStringLiteral("Add basal insulin"));
        QVERIFY(i->state().checkable);
        QVERIFY(!i->state().checked);
        QVERIFY(run.f().tap(second));
        QVERIFY(ifaceOf(second)->state().checked);
    }

    // The post-assessment's answers are radio buttons named by their text.
    void postAssessmentAnswers()
    {
        AppFixture f;
        QVERIFY(openScreen(f, "POSTTEST"));
        QQuickItem *a = f.find(f.app()->clipHolder(), "answerOption2");
        QVERIFY(a);
        QCOMPARE(roleOf(a), QAccessible::RadioButton);
        QVERIFY2(nameOf(a).contains(QStringLiteral("Below 7.0%")), qPrintable(nameOf(a)));
        QVERIFY(!ifaceOf(a)->state().checked);
        QVERIFY(f.tap(a));
        QVERIFY(ifaceOf(a)->state().checked);
    }

    // The play/pause control is named for what a tap does, and the name follows it.
    void playPauseFollowsThePlayer()
    {
        ActivityRun run;
        participant(run.f());
        run.open(Script::L1);
        run.chooseCase(1);
        run.startStream(Script::L1);
        auto shown = [&run]() -> QQuickItem * {
            for (const char *n : {"pause_mc", "play_mc"})
                if (run.f().shows(QLatin1String(n)))
                    return run.f().find(QLatin1String(n));
            return nullptr;
        };
        QCOMPARE(nameOf(shown()), QStringLiteral("Pause"));
        QCOMPARE(roleOf(shown()), QAccessible::Button);
        QVERIFY(run.f().tap(shown()));
        QCOMPARE(nameOf(shown()), QStringLiteral("Play"));
        QVERIFY(run.f().tap(shown()));
        QCOMPARE(nameOf(shown()), QStringLiteral("Pause"));
    }

    // A tap target's name follows the words it shows when the code changes them.
    void namesFollowLabels_data()
    {
        QTest::addColumn<QString>("target");  // the control, or "field/relay" for a tapped text field
        QTest::addColumn<QString>("label");   // the text item the code changes
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("label field") << "loginBtn" << "loginBtn/btnLbl" << "Log <b>In</b>" << "Log In";
        QTest::newRow("step button") << "btn2" << "btn2/btnLbl" << "Resume <b>Activity</b>" << "Resume Activity";
        QTest::newRow("step with a drawn caption") << "btn2a" << "btn2a/stepCaption" << "Personalized Education"
                                                   << "Personalized Education";
        QTest::newRow("welcome label") << "lblWelcomeUser/clickRelay" << "lblWelcomeUser" << "Welcome Ann Q Lee"
                                       << "Welcome Ann Q Lee";
        QTest::newRow("icon button keeps its words")
            << "clipHolderMc/btnClose" << "clipHolderMc/btnClose/btnLbl" << "" << "Close";
    }
    void namesFollowLabels()
    {
        QFETCH(QString, target);
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(QString, name);
        AppFixture f;
        const QString screen = target.endsWith(QLatin1String("btnClose")) ? QStringLiteral("EVALUATION")
                               : target == QLatin1String("loginBtn") ? QStringLiteral("LOGIN")
                                                                     : QStringLiteral("DASHBOARD");
        QVERIFY(openScreen(f, screen));
        auto at = [&f](const QString &path) {
            QQuickItem *i = f.app();
            for (const QString &part : path.split(QLatin1Char('/')))
                i = i ? f.find(i, part) : nullptr;
            return i;
        };
        QQuickItem *t = at(target);
        QVERIFY(t);
        QVERIFY(at(label));
        Ui::setText(at(label), QStringLiteral("Something else"));
        Ui::setText(at(label), text);
        QCOMPARE(nameOf(t), name);
    }

    // What a screen reader reads of a label that holds markup.
    void plainTextOfLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("words");
        QTest::newRow("plain") << "  Log   In " << "Log In";
        QTest::newRow("tags") << "<b>Log</b> <font color='#fff'>In</font>" << "Log In";
        QTest::newRow("line break") << "Start<br/>Case" << "Start Case";
        QTest::newRow("paragraphs") << "<p>One</p><p>Two</p>" << "One Two";
        QTest::newRow("entities") << "Q&amp;A &lt;7% &#8805;54 &#x2022;" << "Q&A <7% \u226554 \u2022";
        QTest::newRow("unknown entity kept") << "Tom &bogus; Lee" << "Tom &bogus; Lee";
        QTest::newRow("bare ampersand") << "Cost & coverage" << "Cost & coverage";
    }
    void plainTextOfLabels()
    {
        QFETCH(QString, label);
        QFETCH(QString, words);
        QCOMPARE(Accessibility::plainText(label), words);
    }

    // Words for controls that draw none, from their instance names.
    void wordsFromInstanceNames_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("words");
        QTest::newRow("close") << "btnClose" << "Close";
        QTest::newRow("two words, clip mark") << "btnSendEmailMc" << "Send Email";
        QTest::newRow("capitals kept together") << "CMELink" << "CME Link";
        QTest::newRow("field") << "txtUserName" << "User Name";
        QTest::newRow("underscore clip mark") << "pause_mc" << "Pause";
        QTest::newRow("numbered: no words") << "btn2" << "";
        QTest::newRow("empty") << "" << "";
    }
    void wordsFromInstanceNames()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, words);
        QCOMPARE(Accessibility::wordsFromInstanceName(objectName), words);
    }
};

SOLVANE_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
