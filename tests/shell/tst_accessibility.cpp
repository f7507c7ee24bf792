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
#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QJsonArray>
#include <QQmlProperty>
#include <QPointer>
#include <QTest>
#include <functional>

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
    App::getInstance()->session()._profileObj.firstName = QStringLiteral("Ann ");
    App::getInstance()->session()._profileObj.lastName = QStringLiteral("Lee");
    App::getInstance()->session()._profileObj.ParticipantActivityId_PersonalizedEducation = 314;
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
        App::getInstance()->session()._postTestResult = QString::fromUtf8(QJsonDocument(AssessmentData::postSaveAccepted(10)).toJson());
        App::getInstance()->session()._postTestQuestionData = records;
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

// What a screen reader reads of the stage: the accessible tree from the window down, as
// the platform's bridge walks it (ignored items are not in it), shown nodes only, in
// order. Each entry is "role: name", the role one of "heading", "text", "button", "other".
QStringList readOut(AppFixture &f)
{
    f.grab();
    QStringList out;
    std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *i, int depth) {
        if (!i || depth > 60)
            return;
        if (!i->state().invisible) {
            const QString name = i->text(QAccessible::Name);
            const QAccessible::Role r = i->role();
            const char *kind = r == QAccessible::Heading      ? "heading"
                               : r == QAccessible::StaticText ? "text"
                               : r == QAccessible::Button     ? "button"
                                                              : "other";
            if (!name.isEmpty())
                out << QStringLiteral("%1: %2").arg(QLatin1String(kind), name);
        }
        for (int c = 0; c < i->childCount(); ++c)
            walk(i->child(c), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(AppFixture::view()), 0);
    return out;
}

// What a screen reader hears of the stage, entry by entry, as the bridge walks the tree:
// the role, the name, and the states it tells (checked, password). Shown nodes with a name.
QStringList hearing(AppFixture &f)
{
    f.grab();
    QStringList out;
    const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
    std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *i, int depth) {
        if (!i || depth > 60)
            return;
        const QAccessible::State st = i->state();
        const QString name = i->text(QAccessible::Name).simplified();
        if (!st.invisible && !name.isEmpty()) {
            QString line = QStringLiteral("%1: %2").arg(QLatin1String(roles.valueToKey(i->role())), name);
            if (st.checkable)
                line += st.checked ? QStringLiteral(" [checked]") : QStringLiteral(" [not checked]");
            if (st.passwordEdit)
                line += QStringLiteral(" [password]");
            out << line;
        }
        for (int c = 0; c < i->childCount(); ++c)
            walk(i->child(c), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(AppFixture::view()), 0);
    return out;
}

// The caption drawn just above a field at its left edge, among its siblings (within 8 px
// across and 30 px above): what a participant reads as the field's name.
QString captionAbove(QQuickItem *field)
{
    QQuickItem *parent = field->parentItem();
    if (!parent)
        return {};
    QString best;
    qreal bestGap = 30;
    for (QQuickItem *c : parent->childItems()) {
        if (c == field || !c->inherits("QQuickText") || !c->isVisible())
            continue;
        const QString t = Accessibility::plainText(c->property("text").toString());
        if (t.isEmpty())
            continue;
        const qreal gap = field->y() - (c->y() + std::max(c->height(), c->implicitHeight()));
        if (std::abs(c->x() - field->x()) <= 8 && gap >= -4 && gap < bestGap) {
            bestGap = gap;
            best = t;
        }
    }
    best.remove(QLatin1Char('*'));  // the required mark is for the eye only
    return best.simplified();
}

// Every text field and combo box below root, shown or not, whose name the art did not
// declare where it draws it, or declared other than the caption drawn above it.
void unnamedByTheArt(QQuickItem *item, const QString &where, QStringList &out)
{
    const bool field = (item->inherits("QQuickTextInput") ||
                        (item->inherits("QQuickTextEdit") && !item->property("readOnly").toBool()));
    if (field || item->inherits("QQuickComboBox")) {
        // Fields the code makes (answers of the assessments) are named by the code.
        const bool art = item->property("_solvaneA11yOwner").toString() == QLatin1String("art") ||
                         item->inherits("QQuickComboBox");
        const QString caption = captionAbove(item);
        const QString name = Accessibility::name(item).simplified();
        const QString password = item->property("_solvaneA11yName").toString().simplified();
        const QString heard = name.isEmpty() ? password : name;
        if (art && heard.isEmpty())
            out << QStringLiteral("%1: %2 has no Accessible.name in the art").arg(where, label(item));
        else if (!caption.isEmpty() && heard != caption)
            out << QStringLiteral("%1: %2 is named \"%3\" under the caption \"%4\"").arg(where, label(item), heard, caption);
    }
    // A text laid exactly over a field (its placeholder or mask) is the field's look: the
    // art leaves it out, or it would be read as well as the field.
    if (item->inherits("QQuickText") && item->parentItem() && !Accessibility::isIgnored(item)) {
        for (QQuickItem *c : item->parentItem()->childItems())
            if (c != item && c->inherits("QQuickTextInput") && std::abs(c->x() - item->x()) < 2 &&
                std::abs(c->y() - item->y()) < 2)
                out << QStringLiteral("%1: %2 lies over %3 and is not Accessible.ignored in the art")
                           .arg(where, label(item), label(c));
    }
    for (QQuickItem *c : item->childItems())
        unnamedByTheArt(c, where, out);
}

// The index of the first entry at or after from that starts with the given text, or -1.
qsizetype entry(const QStringList &read, const QString &prefix, qsizetype from = 0)
{
    for (qsizetype i = qMax<qsizetype>(from, 0); i < read.size(); ++i)
        if (read.at(i).startsWith(prefix))
            return i;
    return -1;
}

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

    // The art names each field and combo box where it draws it: a field it left unnamed, or
    // named other than the caption drawn above it, or a text laid over a field that the art
    // does not leave out, fails here, on every screen and profile.
    void theArtNamesEveryFieldAfterItsCaption()
    {
        QStringList faults;
        for (const QString profile : {QStringLiteral("ipad"), QStringLiteral("android")})
            for (const QString &screen : kScreens) {
                registerScreens();
                AppFixture f(profile);
                QVERIFY2(openScreen(f, screen), qPrintable(screen));
                f.grab();
                unnamedByTheArt(f.app()->clipHolder(), screen + QLatin1Char('/') + profile, faults);
            }
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("\n") + faults.join(QLatin1Char('\n'))));
    }

    // What a screen reader hears on every screen of the table and the activity's menu and
    // video, on both profiles, saved as one listing (screen-reader.txt beside the screenshots)
    // to compare before and after a change of the art or of the naming.
    void whatEachScreenSaysIsListed()
    {
        QStringList listing;
        auto add = [&](const QString &where, AppFixture &f) {
            const QStringList heard = hearing(f);
            QVERIFY2(!heard.isEmpty(), qPrintable(where));
            listing << QStringLiteral("== ") + where;
            listing << heard;
        };
        for (const QString profile : {QStringLiteral("ipad"), QStringLiteral("android")}) {
            for (const QString &screen : kScreens) {
                registerScreens();
                AppFixture f(profile);
                QVERIFY2(openScreen(f, screen), qPrintable(screen));
                add(screen + QLatin1Char('/') + profile, f);
            }
            {
                ActivityRun run(profile);
                participant(run.f());
                run.net()->onJson("GetQuestionsByTopic", Script::confidence());
                run.open(0);
                run.f().advance(5000);
                run.f().advance(800);
                add(QStringLiteral("ACTIVITY menu/") + profile, run.f());
            }
            {
                ActivityRun run(profile);
                DeviceStore::set(QStringLiteral("firstVideoWatched"), true);
                participant(run.f());
                run.open(Script::L1);
                run.chooseCase(1);
                if (run.connection() && !run.stream())
                    run.connection()->accept();
                run.startStream(Script::L1);
                run.play(2);
                add(QStringLiteral("ACTIVITY video/") + profile, run.f());
            }
        }
        QString folder = qEnvironmentVariable("SOLVANE_SCREENSHOTS");
        if (folder.isEmpty())
            folder = QStringLiteral("screenshots");
        QDir().mkpath(folder);
        QFile out(folder + QStringLiteral("/screen-reader.txt"));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(listing.join(QLatin1Char('\n')).toUtf8() + '\n');
    }

    // A screen's own words as a screen reader reads them: titles as headings, the rest as
    // static text, in reading order among the controls; markup and style sheets left out.
    void screensReadTheirWords_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("inOrder");  // entries, each a prefix of one read after the one before
        const QStringList login{"heading: Participant Login",
                                "text: Log in with the e-mail address and password you signed up with.",
                                "other: Email Address", "other: Password", "button: LOGIN"};
        // A step's number is no heading; its state is read after it.
        const QStringList dashboard{"text: Welcome to the clinic.", "heading: Your course steps",
                                    "button: Review Solvane Activity", "text: Completed",
                                    "button: Personalized Education", "text: 2", "text: Your scores and plans"};
        const QStringList post{"heading: Post-Assessment", "text: Choose one answer for each question",
                               "text: Question 1", "heading: For most non-pregnant adults with type 2 diabetes",
                               "other: A. Below 6.0%", "other: B. Below 7.0%", "text: Question 2"};
        const QStringList review{"heading: Post-Assessment Review", "text: 1",
                                 "text: For most non-pregnant adults with type 2 diabetes", "text: Correct answer",
                                 "text: Rationale", "text: An A1C goal below 7%"};
        const QStringList evaluation{"heading: Evaluation Form", "text: Tell us what you thought of this activity.",
                                     "text: Overall, how would you rate this activity?"};
        for (const char *profile : {"ipad", "android"}) {
            auto row = [&](const char *screen, const QStringList &order) {
                QTest::addRow("%s/%s", screen, profile) << QString::fromLatin1(screen) << order;
            };
            row("LOGIN", login);
            row("DASHBOARD", dashboard);
            row("POSTTEST", post);
            row("POST_RESULT", review);
            row("EVALUATION", evaluation);
        }
    }
    void screensReadTheirWords()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, inOrder);
        AppFixture f(QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char('/'), 1));
        QVERIFY(openScreen(f, screen));
        const QStringList read = readOut(f);
        qsizetype at = -1;
        for (const QString &e : inOrder) {
            const qsizetype next = entry(read, e, at + 1);
            QVERIFY2(next >= 0, qPrintable(QStringLiteral("\"%1\" not read after \"%2\" in:\n%3")
                                               .arg(e, at >= 0 ? read.at(at) : QString(), read.join(QLatin1Char('\n')))));
            at = next;
        }
        for (const QString &e : read) {
            // No style sheet rules, no tags, no entities read out.
            QVERIFY2(!e.contains(QLatin1Char('{')) && !e.contains(QLatin1String("</")) && !e.contains(QLatin1String("&amp;")),
                     qPrintable(e));
        }
    }

    // Nothing hidden and no empty label is read: on the login screen nobody is welcomed and
    // the header's account buttons are away; a caption, a button's label and the password
    // field's overlay are read once, through their controls.
    void hiddenAndRepeatedWordsAreNotRead()
    {
        AppFixture f;
        QVERIFY(openScreen(f, "LOGIN"));
        const QStringList read = readOut(f);
        const QString all = read.join(QLatin1Char('\n'));
        QVERIFY2(!all.contains(QLatin1String("Welcome")), qPrintable(all));
        for (const char *away : {"button: Home", "button: My Account", "button: Logout", "Enter Your Password"})
            QVERIFY2(entry(read, QLatin1String(away)) < 0, away);
        QCOMPARE(read.filter(QStringLiteral("Email Address")).size(), 1);
        QCOMPARE(read.filter(QStringLiteral("Sign Up")).size(), 1);
        QCOMPARE(read.filter(QStringLiteral("LOGIN")).size(), 1);
        // Once someone is logged in, the welcome is read, once, as the tap target it is.
        participant(f);
        App::getInstance()->changeScreen(QStringLiteral("DASHBOARD"));
        f.settle(20);
        const QStringList after = readOut(f);
        QCOMPARE(after.filter(QStringLiteral("Welcome Ann Lee")), QStringList{"button: Welcome Ann Lee"});
    }

    // Every page of the information popup: its title a heading, then its body as words.
    void popupPagesAreRead_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::newRow("faculty") << "faculty" << "Faculty";
        QTest::newRow("cme") << "cme" << "CME Information";
        QTest::newRow("faq") << "faq" << "Frequently Asked Questions";
        QTest::newRow("contactUs") << "contactUs" << "Contact Us";
        QTest::newRow("pr") << "pr" << "Patient Resources";
        QTest::newRow("dashboard") << "dashboard" << "Welcome to the Clinic";
    }
    void popupPagesAreRead()
    {
        QFETCH(QString, page);
        QFETCH(QString, title);
        AppFixture f;
        QVERIFY(openScreen(f, "LOGIN"));
        QVERIFY(f.tap("btnFacultyMc"));
        f.settle();
        QQuickItem *pages = f.find("scrollingContentMC");
        QVERIFY(pages);
        pages->setState(page);
        f.settle();
        const QStringList read = readOut(f);
        const qsizetype heading = entry(read, QStringLiteral("heading: ") + title);
        QVERIFY2(heading >= 0, qPrintable(read.join(QLatin1Char('\n'))));
        QVERIFY(heading + 1 < read.size());
        const QString body = read.at(heading + 1);
        QVERIFY2(body.startsWith(QLatin1String("text: ")) && body.size() > 200, qPrintable(body));
        QVERIFY2(!body.contains(QLatin1Char('{')) && !body.contains(QLatin1Char('<')), qPrintable(body));
    }

    // A decision point reads its question before its answers, and its rationales after.
    void decisionPointsAreRead()
    {
        ActivityRun run;
        participant(run.f());
        QuestionSlideContainer c(run.f().app()->session());
        const QJsonArray options{Script::option(1, "Start metformin", 1), Script::option(2, "Add basal <b>insulin</b>", 2)};
        c.popup(QJsonArray{Script::question(91, "Which step comes next for him?", options, false)}, QString(),
                QStringLiteral("questions"));
        run.f().advance(800);
        QStringList read = readOut(run.f());
        const qsizetype stem = entry(read, QStringLiteral("text: Which step comes next for him?"));
        const qsizetype heading = entry(read, QStringLiteral("heading: Which step comes next for him?"));
        const qsizetype question = qMax(stem, heading);
        QVERIFY2(question >= 0, qPrintable(read.join(QLatin1Char('\n'))));
        QVERIFY2(entry(read, QStringLiteral("other: Start metformin"), question) > question, qPrintable(read.join('\n')));
        QVERIFY(run.f().tap(c.controls().at(0)->view()));
        QVERIFY(run.f().tap(SymbolFactory::child(c._questionSlide, QStringLiteral("submitBtn"))));
        run.f().advance(800);
        read = readOut(run.f());
        const qsizetype rationale = entry(read, QStringLiteral("heading: Rationale")) >= 0
                                        ? entry(read, QStringLiteral("heading: Rationale"))
                                        : entry(read, QStringLiteral("text: Rationale"));
        QVERIFY2(rationale >= 0, qPrintable(read.join(QLatin1Char('\n'))));
        // Words of the rationale itself follow its heading.
        QVERIFY2(entry(read, QStringLiteral("text: "), rationale + 1) > rationale, qPrintable(read.join('\n')));
    }

    // A screen reader's press does what a tap does, for each kind of control.
    void pressDoesWhatATapDoes_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("control");  // a path of instance names below the app
        QTest::newRow("button clip: Sign Up") << "LOGIN" << "btnRegister";
        QTest::newRow("header button: Faculty") << "LOGIN" << "btnFacultyMc";
        QTest::newRow("tapped label: the welcome") << "DASHBOARD" << "lblWelcomeUser/clickRelay";
        QTest::newRow("step button") << "DASHBOARD" << "btn2";
        QTest::newRow("check box row") << "SIGNUP" << "chkCondition";
        QTest::newRow("combo box") << "SIGNUP" << "cmbPracticingType";
        QTest::newRow("answer row") << "POSTTEST" << "answerOption2";
    }
    void pressDoesWhatATapDoes()
    {
        QFETCH(QString, screen);
        QFETCH(QString, control);
        // What can be seen after the control was used.
        auto outcome = [&](bool press) -> QString {
            registerScreens();
            AppFixture f;
            if (!openScreen(f, screen))
                return QStringLiteral("not opened");
            QQuickItem *item = f.app();
            for (const QString &part : control.split(QLatin1Char('/')))
                item = item ? f.find(item, part) : nullptr;
            if (!item)
                return QStringLiteral("no control");
            QPointer<QQuickItem> used = item;  // gone when the screen changes
            if (press) {
                QAccessibleInterface *i = ifaceOf(item);
                QAccessibleActionInterface *a = i ? i->actionInterface() : nullptr;
                if (!a || !a->actionNames().contains(QAccessibleActionInterface::pressAction()))
                    return QStringLiteral("no press action");
                a->doAction(QAccessibleActionInterface::pressAction());
            } else if (!f.tap(item)) {
                return QStringLiteral("not tapped");
            }
            f.settle(20);
            QAccessibleInterface *i = used ? ifaceOf(used) : nullptr;
            QObject *popup = used && used->inherits("QQuickComboBox") ? used->property("popup").value<QObject *>() : nullptr;
            return QStringLiteral("%1 popup:%2 checked:%3 list:%4")
                .arg(f.app()->currentScreenName())
                .arg(f.shows("popupMc"))
                .arg(i ? bool(i->state().checked) : false)
                .arg(popup && popup->property("visible").toBool());
        };
        const QString tapped = outcome(false);
        const QString pressed = outcome(true);
        QCOMPARE(pressed, tapped);
        // And the tap did something to compare with.
        registerScreens();
        QVERIFY2(tapped != QStringLiteral("%1 popup:0 checked:0 list:0").arg(screen), qPrintable(tapped));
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
        QuestionSlideContainer c(run.f().app()->session());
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
        QTest::newRow("style sheet dropped") << "<style>a { color: #00f; }\nh3 { margin: 0; }</style><p>One</p>" << "One";
        QTest::newRow("blocks part words") << "<h3>Goal</h3><p>Below 7%</p><ul><li>a</li><li>b</li></ul>"
                                           << "Goal Below 7% a b";
        QTest::newRow("inline tags do not") << "A1<b>C</b> of <i>7</i>%" << "A1C of 7%";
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
