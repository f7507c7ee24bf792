#include "AppFixture.h"
#include "dashboard/DashBoardClass.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonArray>
#include <QTest>

using App = Mavrin_Activity_MobileApp;

namespace {
const char *const kCourseText =
    "<p><b>Welcome to the simulated diabetes clinic.</b></p><p>Three patients with type 2 diabetes are waiting for "
    "you. In each case video you will stop at clinical decision points and choose what to do next; a rationale "
    "follows every answer. The steps below open one after the other:</p><p>1. The patient case activity: a few "
    "Confidence questions, then the three cases.<br>2. Your personalized education: your score by topic, and "
    "intervention plans you can commit to.<br>3. The post-assessment: 10 questions; a score of 75% or more is "
    "needed.<br>4. The evaluation form.<br>5. Your certificate, e-mailed to you once your profile is complete.</p>";

// Statuses in the order Pre, Intervention, Post, Evaluation, Certificate; "-" leaves one out.
QJsonObject statuses(const QString &pattern, double progress = 0)
{
    static const char *keys[] = {"PreAssessmentStatus", "InterventionStatus", "PostAssessmentStatus",
                                 "EvaluationStatus", "CertificateStatus"};
    QJsonObject o{{"ParticipantActivityId", 4711}, {"PreAssessmentProgress", progress}, {"isActiveModule", true},
                  {"Wel_PreAssessment", "x"}};
    for (int i = 0; i < 5; ++i) {
        const QChar c = pattern.at(i);
        if (c == 'T')
            o.insert(keys[i], true);
        else if (c == 'F')
            o.insert(keys[i], false);
        else if (c == 's')
            o.insert(keys[i], "true");  // text, not a boolean
    }
    return o;
}

struct Dash {
    AppFixture f;
    explicit Dash(const QString &profile = "ipad", bool withText = true) : f(profile)
    {
        App::getInstance()->session()._profileObj.email = "ann.lee+cme@example.org";
        App::getInstance()->session()._profileObj.firstName = "Ann ";
        App::getInstance()->session()._profileObj.middleName = "Q ";
        App::getInstance()->session()._profileObj.lastName = "Lee";
        f.net()->onJson("api/Activities/GetActivities", {{"IsError", false}});
        if (withText)
            f.net()->onJson("api/Module/GetFullModuleDetails",
                            {{"IsError", false}, {"objValue", QJsonObject{{"DashboardText", kCourseText}}}});
    }
    void open(const QJsonObject &data)
    {
        f.net()->onJson("api/dashboard/getdashboarddata", {{"IsError", false}, {"objValue", data}});
        openRaw();
    }
    void openRaw()
    {
        f.app()->changeScreen("DASHBOARD");
        f.settle(20);
    }
    DashBoardClass *screen() const { return qobject_cast<DashBoardClass *>(f.app()->currentScreen()); }
    Clip *btn(const QString &name) const { return qobject_cast<Clip *>(f.find(screen()->view(), name)); }
    QQuickItem *whiteBg(const QString &name) const { return f.find(btn(name), "btnWhiteBgMc"); }
    // "A" active, "L" locked, "C" completed, read from what the button shows and does.
    QString looks(const QString &name) const
    {
        Clip *b = btn(name);
        if (!b->buttonMode())
            return b->state() == "disabled" ? "L" : "?";
        if (b->state() != "_up" || b->mouseChildren())
            return "?";
        return whiteBg(name)->isVisible() ? "A" : "C";
    }
    // The line under a step's caption.
    QString stepNote(const QString &name) const
    {
        for (QQuickItem *c : btn(name)->childItems())
            if (c->objectName().isEmpty() && c->metaObject()->className() == QByteArray("QQuickText"))
                return c->property("text").toString();
        return {};
    }
    QString allLooks() const
    {
        QString s;
        for (const char *n : DashBoardClass::StepNames)
            s += looks(n);
        return s;
    }
};
}

class TestDashboard : public QObject {
    Q_OBJECT
    QStringList &log = AppFixture::blankScreenLog;

private slots:
    void init()
    {
        AppFixture::registerBlankScreens(
            {"LOGIN", "ACTIVITY", "PersonalizedEducationResult", "POSTTEST", "EVALUATION", "CERTIFICATE"});
        App::registerScreen("DASHBOARD", [](CourseSession &s) { return new DashBoardClass(s); });
        log.clear();
    }

    void buildShowsHeaderAndRequestsInOrder()
    {
        Dash d;
        d.f.net()->onJson("api/dashboard/getdashboarddata", {{"IsError", false}, {"objValue", statuses("FFFFF")}});
        d.f.app()->changeScreen("DASHBOARD");
        // Before any answer nothing is known of the progress: no step is offered, each says it
        // is loading (not that it opens after the one before), with the set-up captions.
        QCOMPARE(d.allLooks(), QStringLiteral("LLLLL"));
        QCOMPARE(d.screen()->progress(), DashBoardClass::Progress::Loading);
        QCOMPARE(d.stepNote("btn2"), QStringLiteral("Loading\u2026"));
        QVERIFY(d.f.shows("lblStepsStatus"));
        QCOMPARE(d.f.text("lblStepsStatus"), QStringLiteral("Loading your progress\u2026"));
        QVERIFY(!d.f.shows("btnRetrySteps"));
        QCOMPARE(Ui::text(d.f.find(d.btn("btn2"), "btnLbl")), QStringLiteral("Start Solvane Activity"));
        QCOMPARE(Ui::text(d.f.find(d.btn("btn3"), "btnLbl")), QStringLiteral("Post-test"));
        QCOMPARE(Ui::text(d.f.find(d.btn("btn4"), "btnLbl")), QStringLiteral("Evaluation Form"));
        QCOMPARE(Ui::text(d.f.find(d.btn("btn5"), "btnLbl")), QStringLiteral("Certificate"));
        QVERIFY(!d.f.find(d.btn("btn2a"), "btnLbl"));  // drawn caption, no label field
        d.f.settle(20);

        QVERIFY(d.f.shows("btnLogoutMc"));
        QVERIFY(!d.f.shows("btnLoginMc"));
        QCOMPARE(d.f.text("lblWelcomeUser"), QStringLiteral("Welcome Ann Q Lee"));
        QCOMPARE(d.f.net()->requests.size(), 2);
        const RecordedRequest &details = d.f.net()->requests[0];
        QCOMPARE(details.path, QStringLiteral("api/Module/GetFullModuleDetails"));
        QCOMPARE(details.body, QByteArray());
        QCOMPARE(d.allLooks(), QStringLiteral("ALLLL"));
        QCOMPARE(d.stepNote("btn3"), QStringLiteral("Opens after the step before"));
        QVERIFY(!d.f.shows("lblStepsStatus"));
        const RecordedRequest &data = d.f.net()->requests[1];
        QCOMPARE(data.path, QStringLiteral("api/dashboard/getdashboarddata?email=ann.lee%2Bcme%40example.org&ModuleId=1"));
        QCOMPARE(data.query("email"), QStringLiteral("ann.lee+cme@example.org"));
        QCOMPARE(data.body, QByteArray());
        QCOMPARE(Ui::text(d.f.find(d.screen()->view(), "lblWelcomeText")), QString::fromUtf8(kCourseText));
        QCOMPARE(App::getInstance()->session()._profileObj.ParticipantActivityId_PersonalizedEducation.toInt(), 4711);
    }

    // The whole gating table, plus combinations that match no row.
    void gating_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        QTest::newRow("new participant") << "FFFFF" << "ALLLL";
        QTest::newRow("activity done") << "TFFFF" << "CALLL";
        QTest::newRow("plans done") << "TTFFF" << "CCALL";
        QTest::newRow("post passed") << "TTTFF" << "CCCAL";
        QTest::newRow("evaluation done") << "TTTTF" << "CCCCA";
        QTest::newRow("certificate issued") << "TTTTT" << "CCCCC";
        QTest::newRow("no row: T F T F F") << "TFTFF" << "AAAAA";
        QTest::newRow("no row: a status missing") << "FFFF-" << "AAAAA";
        QTest::newRow("no row: status as text") << "sFFFF" << "AAAAA";
    }
    void gating()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        Dash d;
        d.open(statuses(pattern));
        QCOMPARE(d.allLooks(), expected);
        for (int i = 0; i < DashBoardClass::StepCount; ++i) {
            const QString name = DashBoardClass::StepNames[i];
            QCOMPARE(d.screen()->isTappable(name), expected.at(i) != 'L');
        }
        // The pure table agrees with the screen.
        const auto steps = DashBoardClass::gate(statuses(pattern));
        QString fromTable;
        for (auto s : steps)
            fromTable += s == DashBoardClass::StepState::Active ? 'A' : s == DashBoardClass::StepState::Locked ? 'L' : 'C';
        QCOMPARE(fromTable, expected);
    }

    void activityCaption_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("caption");
        QTest::newRow("new") << "FFFFF" << 0.0 << "Start Solvane Activity";
        QTest::newRow("started") << "FFFFF" << 12.0 << "Continue Solvane Activity";
        QTest::newRow("finished") << "TFFFF" << 0.0 << "Review Solvane Activity";
        QTest::newRow("finished with progress") << "TTFFF" << 950.0 << "Review Solvane Activity";
        QTest::newRow("status missing, progress") << "-FFFF" << 3.0 << "Continue Solvane Activity";
    }
    void activityCaption()
    {
        QFETCH(QString, pattern);
        QFETCH(double, progress);
        QFETCH(QString, caption);
        Dash d;
        d.open(statuses(pattern, progress));
        QCOMPARE(Ui::text(d.f.find(d.btn("btn2"), "btnLbl")), caption);
    }

    void failures_data()
    {
        QTest::addColumn<int>("detailsStatus");
        QTest::addColumn<QByteArray>("detailsBody");
        QTest::addColumn<int>("dataStatus");  // 0: the request never reaches the server
        QTest::addColumn<QByteArray>("dataBody");
        QTest::addColumn<int>("dataRequests");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("looks");
        QTest::addColumn<bool>("drawnText");
        const QStringList none;
        const QStringList error{"Error"};
        // Statuses that came but match no row of the table: every step stays open.
        QTest::newRow("no DashboardText") << 200 << QByteArray(R"({"objValue":{}})") << 200
                                          << QByteArray(R"({"IsError":false,"objValue":{"PreAssessmentStatus":false}})")
                                          << 1 << none << "AAAAA" << true;
        // No statuses: nothing is shown as open or done.
        QTest::newRow("DashboardText null") << 200 << QByteArray(R"({"objValue":{"DashboardText":null}})") << 200
                                            << QByteArray(R"({"IsError":true})") << 1 << error << "LLLLL" << true;
        QTest::newRow("details failed, JSON body")
            << 500 << QByteArray(R"({"Message":"Server","ExceptionMessage":"down"})") << 200
            << QByteArray(R"({"IsError":true})") << 1 << QStringList{"Error", "Server", "Error"} << "LLLLL" << true;
        QTest::newRow("details failed, no JSON body") << 502 << QByteArray("<html>bad gateway</html>") << 200
                                                      << QByteArray(R"({"IsError":true})") << 1
                                                      << QStringList{"Error", "Error"} << "LLLLL" << true;
        QTest::newRow("data refused") << 200 << QByteArray(R"({"objValue":{"DashboardText":"<p>Hi</p>"}})") << 200
                                      << QByteArray(R"({"IsError":true,"objValue":{"PreAssessmentStatus":false}})") << 1
                                      << error << "LLLLL" << false;
        QTest::newRow("data without objValue") << 200 << QByteArray(R"({"objValue":{"DashboardText":"<p>Hi</p>"}})")
                                               << 200 << QByteArray(R"({"IsError":false})") << 1 << error << "LLLLL"
                                               << false;
        QTest::newRow("data failed, no JSON body") << 200 << QByteArray(R"({"objValue":{}})") << 503
                                                   << QByteArray("<html>down</html>") << 1
                                                   << QStringList{"Error", "Course Server"} << "LLLLL" << true;
        // The server is away: one dialog says so, in place of the network-problem one.
        QTest::newRow("server stopped") << 0 << QByteArray() << 0 << QByteArray() << 1 << QStringList{"Course Server"}
                                        << "LLLLL" << true;
    }
    void failures()
    {
        QFETCH(int, detailsStatus);
        QFETCH(QByteArray, detailsBody);
        QFETCH(int, dataStatus);
        QFETCH(QByteArray, dataBody);
        QFETCH(int, dataRequests);
        QFETCH(QStringList, titles);
        QFETCH(QString, looks);
        QFETCH(bool, drawnText);
        Dash d("ipad", false);
        d.f.net()->on("api/Module/GetFullModuleDetails", detailsStatus, detailsBody);
        d.f.net()->on("api/dashboard/getdashboarddata", dataStatus, dataBody);
        d.openRaw();
        QCOMPARE(d.f.net()->count("getdashboarddata"), dataRequests);
        QCOMPARE(d.allLooks(), looks);
        QCOMPARE(Ui::text(d.f.find(d.btn("btn2"), "btnLbl")), QStringLiteral("Start Solvane Activity"));
        QStringList shownTitles;
        for (int i = 0; i < d.f.dialogs().size(); ++i)
            shownTitles << d.f.dialogTitle(i);
        QCOMPARE(shownTitles, titles);
        if (titles.value(titles.size() - 1) == QLatin1String("Error")) {
            QCOMPARE(d.f.dialogMessage(), QStringLiteral("Some Error Occured, Please try again later"));
            QCOMPARE(Ui::text(d.f.find(d.f.dialogs().last(), "btnLbl")), QStringLiteral("Ok"));
        }
        const QString shown = Ui::text(d.f.find(d.screen()->view(), "lblWelcomeText"));
        QCOMPARE(shown.contains("Welcome to the simulated clinic."), drawnText);
        if (!dataBody.contains("objValue\":{\"Pre"))
            QVERIFY(!App::getInstance()->session()._profileObj.ParticipantActivityId_PersonalizedEducation.isValid());
        // Nothing the participant taps pretends to know the progress.
        QVERIFY(d.f.tap(d.btn("btn3")));
        QCOMPARE(d.f.app()->currentScreenName(), looks == "LLLLL" ? QStringLiteral("DASHBOARD") : QStringLiteral("POSTTEST"));
        QCOMPARE(int(d.f.dialogs().size()), int(titles.size()));
    }

    // The course server away while the dashboard opens: the steps stay locked, one dialog says
    // so, and closing it asks nothing again (no dialog comes straight back, however long the
    // server stays away). The screen says the progress is missing; it is asked for again only
    // on "Try again", when the network comes back, or when a kept record reaches the server.
    void serverAwayThenBack_data()
    {
        QTest::addColumn<QString>("retry");
        QTest::newRow("Try again tapped") << "tap";
        QTest::newRow("the network back") << "network";
        QTest::newRow("a kept record sent") << "journal";
    }
    void serverAwayThenBack()
    {
        QFETCH(QString, retry);
        Dash d("ipad", false);
        if (retry == "journal") {
            // Logged in through the client, with one answer kept on the tablet.
            d.f.net()->onJson("api/Login/LogOut", {{"IsError", false}});
            d.f.net()->onJson("api/Login/LogOn", {{"IsError", false}, {"Token", "t0ken"}, {"Id", 7}, {"ParticipantActivityId", 70}});
            App::getInstance()->session()._webServiceInstance->callService(QJsonObject{{"Email", "ann@example.com"}, {"Password", "pw"}},
                                                  Api::logOn(), [](const ServiceResponse &) {}, [](const ServiceResponse &) {});
            d.f.settle();
            d.f.net()->on("api/activities/SubmitAnswer", 0, QByteArray());
            App::getInstance()->session()._webServiceInstance->callService(QJsonObject{{"UserId", 7}, {"QuestionId", 101}, {"ObjAnswers", "[]"}},
                                                  Api::submitAnswer(), [](const ServiceResponse &) {},
                                                  [](const ServiceResponse &) {});
            d.f.settle();
            QCOMPARE(App::getInstance()->session()._webServiceInstance->unsentCount(), 1);
            while (!d.f.dialogs().isEmpty())
                QVERIFY(d.f.closeDialog());
        }
        d.f.net()->on("api/Module/GetFullModuleDetails", 0, QByteArray());
        d.f.net()->on("api/dashboard/getdashboarddata", 0, QByteArray());
        d.openRaw();
        QCOMPARE(d.f.dialogs().size(), 1);
        QCOMPARE(d.f.dialogTitle(), QStringLiteral("Course Server"));
        QCOMPARE(d.f.dialogMessage(), QStringLiteral("The course server cannot be reached. Please try again later."));
        QCOMPARE(d.allLooks(), QStringLiteral("LLLLL"));
        QVERIFY(d.f.closeDialog());
        d.f.advance(120000);
        QCOMPARE(d.f.dialogs().size(), 0);
        QCOMPARE(d.f.net()->count("getdashboarddata"), 1);
        // A clear state: nothing pretends to know the progress, and a way to ask again.
        QCOMPARE(d.screen()->progress(), DashBoardClass::Progress::Missing);
        QCOMPARE(d.allLooks(), QStringLiteral("LLLLL"));
        for (const char *n : DashBoardClass::StepNames)
            QCOMPARE(d.stepNote(n), QStringLiteral("Not loaded"));
        QVERIFY(d.f.shows("lblStepsStatus"));
        QCOMPARE(d.f.text("lblStepsStatus"), QStringLiteral("Your progress could not be loaded from the course server."));
        QVERIFY(d.f.shows("btnRetrySteps"));
        if (retry == "tap")
            d.f.screenshot("dashboard-server-away");
        // Asked again by hand while the server is still away: said once more, then quiet again.
        if (retry == "tap") {
            QVERIFY(d.f.tap("btnRetrySteps"));
            d.f.settle(20);
            QCOMPARE(d.f.net()->count("getdashboarddata"), 2);
            QCOMPARE(d.f.dialogs().size(), 1);
            QCOMPARE(d.f.dialogTitle(), QStringLiteral("Course Server"));
            QVERIFY(d.f.closeDialog());
            d.f.advance(120000);
            QCOMPARE(d.f.dialogs().size(), 0);
            QCOMPARE(d.f.net()->count("getdashboarddata"), 2);
        }
        const int before = d.f.net()->count("getdashboarddata");
        d.f.net()->onJson("api/Module/GetFullModuleDetails", {{"IsError", false}, {"objValue", QJsonObject{}}});
        d.f.net()->onJson("api/dashboard/getdashboarddata", {{"IsError", false}, {"objValue", statuses("TTFFF", 900)}});
        d.f.net()->onJson("api/activities/SubmitAnswer", {{"IsError", false}});
        if (retry == "tap") {
            QVERIFY(d.f.tap("btnRetrySteps"));
        } else if (retry == "network") {
            emit App::getInstance()->session()._webServiceInstance->networkAvailable();
        } else {
            d.f.advance(120000);  // the sender's next try
            QCOMPARE(App::getInstance()->session()._webServiceInstance->unsentCount(), 0);
        }
        d.f.settle(20);
        QCOMPARE(d.f.dialogs().size(), 0);
        QCOMPARE(d.f.net()->count("getdashboarddata"), before + 1);
        QCOMPARE(d.screen()->progress(), DashBoardClass::Progress::Known);
        QCOMPARE(d.allLooks(), QStringLiteral("CCALL"));
        QVERIFY(!d.f.shows("lblStepsStatus"));
        // Known, the network's news asks nothing more.
        emit App::getInstance()->session()._webServiceInstance->networkAvailable();
        d.f.settle(20);
        QCOMPARE(d.f.net()->count("getdashboarddata"), before + 1);
    }

    void buttonHandler_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("screen");
        QTest::newRow("btn2 opens the activity") << "FFFFF" << "btn2" << "ACTIVITY";
        QTest::newRow("completed btn2 reviews it") << "TTTTT" << "btn2" << "ACTIVITY";
        QTest::newRow("btn2a") << "TFFFF" << "btn2a" << "PersonalizedEducationResult";
        QTest::newRow("completed btn2a") << "TTTTF" << "btn2a" << "PersonalizedEducationResult";
        QTest::newRow("btn3 while btn4 locked") << "TTFFF" << "btn3" << "POSTTEST";
        // No row matches, every step open: the stored status says the test is still to take.
        QTest::newRow("btn3, post-assessment status missing") << "TT-FF" << "btn3" << "POSTTEST";
        QTest::newRow("btn4") << "TTTFF" << "btn4" << "EVALUATION";
        QTest::newRow("completed btn4") << "TTTTT" << "btn4" << "EVALUATION";
        QTest::newRow("btn5") << "TTTTF" << "btn5" << "CERTIFICATE";
        QTest::newRow("completed btn5") << "TTTTT" << "btn5" << "CERTIFICATE";
        QTest::newRow("locked btn3 does nothing") << "FFFFF" << "btn3" << "DASHBOARD";
        QTest::newRow("locked btn5 does nothing") << "TTTFF" << "btn5" << "DASHBOARD";
    }
    void buttonHandler()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, button);
        QFETCH(QString, screen);
        Dash d;
        d.open(statuses(pattern));
        log.clear();
        d.f.tap(d.btn(button));
        QCOMPARE(d.f.app()->currentScreenName(), screen);
        QCOMPARE(log, screen == "DASHBOARD" ? QStringList{} : QStringList{screen + ":built"});
        QCOMPARE(d.f.dialogs().size(), 0);
    }

    // btn3 only reports once the evaluation step can be opened.
    void postTestReportsCompletion_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("post passed") << "TTTFF";
        QTest::newRow("evaluation done") << "TTTTF";
        QTest::newRow("all done") << "TTTTT";
        QTest::newRow("no row, all active") << "TFTFF";
    }
    void postTestReportsCompletion()
    {
        QFETCH(QString, pattern);
        Dash d;
        d.open(statuses(pattern));
        log.clear();
        QVERIFY(d.f.tap(d.btn("btn3")));
        QCOMPARE(d.f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QCOMPARE(d.f.dialogs().size(), 1);
        QCOMPARE(d.f.dialogTitle(), QStringLiteral("Post-Assessment"));
        QCOMPARE(d.f.dialogMessage(), QStringLiteral("Post-Assessment is successfully completed"));
        QVERIFY(d.f.closeDialog());
        QCOMPARE(d.f.dialogs().size(), 0);
        QCOMPARE(d.f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QVERIFY(log.isEmpty());
    }

    // btn2 is set up once at build and again with its caption: one request and one switch per tap.
    void activityButtonOneCallPerTap_data()
    {
        QTest::addColumn<bool>("afterData");
        QTest::newRow("tapped while the data is on its way") << false;
        QTest::newRow("set up twice, after the data") << true;
    }
    void activityButtonOneCallPerTap()
    {
        QFETCH(bool, afterData);
        Dash d;
        d.f.net()->on("api/Module/GetFullModuleDetails", 200, R"({"IsError":false,"objValue":{}})");
        const QByteArray data =
            QJsonDocument(QJsonObject{{"IsError", false}, {"objValue", statuses("FFFFF", 30)}}).toJson();
        // Before the data btn2 has its first set-up only: tapped while the data is on its way.
        if (afterData)
            d.f.net()->on("api/dashboard/getdashboarddata", 200, data);
        else
            d.f.net()->queue("api/dashboard/getdashboarddata", ScriptedReply{200, data, false, true});
        d.openRaw();
        QCOMPARE(Ui::text(d.f.find(d.btn("btn2"), "btnLbl")),
                 afterData ? QStringLiteral("Continue Solvane Activity") : QStringLiteral("Start Solvane Activity"));
        d.f.net()->clear();
        log.clear();
        if (!afterData) {
            // Shut while the data is on its way: a tap starts nothing.
            d.f.tap(d.btn("btn2"));
            d.f.settle(10);
            QCOMPARE(d.f.net()->requests.size(), 0);
            QVERIFY(log.isEmpty());
            d.f.net()->release();
            d.f.settle(10);
            QCOMPARE(Ui::text(d.f.find(d.btn("btn2"), "btnLbl")), QStringLiteral("Continue Solvane Activity"));
            d.f.net()->clear();
        }
        QVERIFY(d.f.tap(d.btn("btn2")));
        d.f.settle(10);
        QCOMPARE(d.f.net()->requests.size(), 1);
        const RecordedRequest &r = d.f.net()->requests.first();
        QCOMPARE(r.path, QStringLiteral("api/Activities/GetActivities?ModuleId=1&Email=ann.lee%2Bcme%40example.org"));
        QCOMPARE(r.json(), (QJsonObject{{"ModuleId", "1"}, {"Email", "ann.lee+cme@example.org"}}));
        QCOMPARE(log, QStringList{"ACTIVITY:built"});
        QCOMPARE(d.f.app()->currentScreenName(), QStringLiteral("ACTIVITY"));
        QCOMPARE(d.f.dialogs().size(), 0);
    }

    void returningRebuildsAndRegates()
    {
        Dash d;
        d.f.net()->queue("api/dashboard/getdashboarddata",
                         {200, QJsonDocument(QJsonObject{{"objValue", statuses("TFFFF")}}).toJson()});
        d.f.net()->queue("api/dashboard/getdashboarddata",
                         {200, QJsonDocument(QJsonObject{{"objValue", statuses("TTTFF")}}).toJson()});
        d.openRaw();
        QCOMPARE(d.allLooks(), QStringLiteral("CALLL"));
        d.f.app()->changeScreen("EVALUATION");
        d.f.settle();
        QVERIFY(d.f.app()->clipHolder()->childItems().size() == 1);  // the dashboard's view is gone
        d.openRaw();
        QCOMPARE(d.f.net()->count("GetFullModuleDetails"), 2);
        QCOMPARE(d.f.net()->count("getdashboarddata"), 2);
        QCOMPARE(d.allLooks(), QStringLiteral("CCCAL"));
    }

    // A dashboard left before its answers arrive ignores them.
    void answerAfterUnloadIsDropped_data()
    {
        QTest::addColumn<QString>("heldRoute");
        QTest::newRow("module details") << "api/Module/GetFullModuleDetails";
        QTest::newRow("dashboard data") << "api/dashboard/getdashboarddata";
    }
    void answerAfterUnloadIsDropped()
    {
        QFETCH(QString, heldRoute);
        Dash d;
        d.f.net()->onJson("api/dashboard/getdashboarddata", {{"IsError", true}});
        ScriptedReply held{200, heldRoute.contains("dashboard") ? QByteArray(R"({"IsError":true})")
                                                                : QByteArray(R"({"objValue":{"DashboardText":"x"}})")};
        held.hold = true;
        d.f.net()->queue(heldRoute, held);
        d.openRaw();
        QCOMPARE(d.f.net()->inFlight(), 1);
        d.screen()->unload();  // unloaded, not yet deleted
        d.f.net()->release();
        d.f.settle();
        QCOMPARE(d.f.dialogs().size(), 0);
        QCOMPARE(d.f.net()->count("getdashboarddata"), heldRoute.contains("dashboard") ? 1 : 0);
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<double>("progress");
        for (const char *p : {"ipad", "android"}) {
            QTest::addRow("new-%s", p) << p << "FFFFF" << 0.0;
            QTest::addRow("post-%s", p) << p << "TTFFF" << 0.0;
            QTest::addRow("done-%s", p) << p << "TTTTT" << 0.0;
        }
    }
    void screenshots()
    {
        QFETCH(QString, profile);
        QFETCH(QString, pattern);
        QFETCH(double, progress);
        Dash d(profile);
        d.open(statuses(pattern, progress));
        QCOMPARE(d.f.app()->isAndroid, profile == "android");
        // The view stays inside the stage, above the footer.
        const QRectF steps = d.btn("btn5")->mapRectToScene(QRectF(0, 0, d.btn("btn5")->width(), d.btn("btn5")->height()));
        QVERIFY(steps.right() <= d.f.app()->width() - 20);
        QVERIFY(steps.bottom() <= d.f.app()->height() - 40);
        QTest::qWait(0);
        d.f.screenshot(QStringLiteral("dashboard-%1").arg(QString::fromLatin1(QTest::currentDataTag()).section('-', 0, 0)));
    }
};

SOLVANE_TEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
