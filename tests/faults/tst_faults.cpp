// Faults on the way to the course server, met by a participant in the middle of the
// post-assessment: the client's dialogs, no crash or hang, and once the server answers
// again the same answers reach it.
#include "AppFixture.h"
#include "AssessmentData.h"
#include "HttpsTestServer.h"
#include "ServerFaults.h"
#include "assessments/EvaluationCells.h"
#include "assessments/EvaluationClass.h"
#include "assessments/TestClass.h"
#include "dashboard/DashBoardClass.h"
#include "education/PersonalizedEducationResult.h"
#include "net/GameDataService.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

using App = Mavrin_Activity_MobileApp;
Q_DECLARE_METATYPE(TestReply)

namespace {
const QString kErr = QStringLiteral("Some Error Occured, Please try again later");
const QString kNetTitle = QStringLiteral("Network Problem");
const QString kSaved = QStringLiteral("Post-Assessment is submitted successfully.");
const char *kEmail = "ann.lee+cme@example.org";
const QString kSave = QStringLiteral("api/ParticipantQuestion/SaveQuestions");


// The post-assessment on the real client, which trusts the test CA.
struct Course {
    AppFixture f;
    HttpsTestServer &api;
    GameDataService *ws = App::getInstance()->session()._webServiceInstance;
    Course(HttpsTestServer &server, HttpsTestServer &probe) : api(server)
    {
        ws->setNetworkAccessManager(new QNetworkAccessManager(ws));
        ws->trustCaCertificates(api.caFile());
        f.app()->session().API_PATH = api.baseUrl();
        ws->setProbeUrl(QUrl(probe.url("probe")));
        App::getInstance()->session()._profileObj.email = kEmail;
        f.find("btnLogoutMc")->setVisible(true);
        f.find("btnLoginMc")->setVisible(false);
    }
    TestClass *screen() const { return qobject_cast<TestClass *>(f.app()->currentScreen()); }
    bool idle()
    {
        const bool done = waitFor([this] { return !ws->isBusy(); });
        f.settle(10);
        return done;
    }
    bool open()
    {
        f.app()->changeScreen("POSTTEST");
        return idle() && screen() && screen()->questionData().size() == 10;
    }
    void choose(int n, int k) { qobject_cast<Clip *>(f.find(screen()->questionItem(n), "answerOption" + QString::number(k)))->click(); }
    bool tapSubmit()
    {
        TouchScroller *sc = screen()->scroller();
        sc->setScrollY(sc->flickable()->property("contentHeight").toReal() - sc->viewport().height());
        return f.tap(f.find(screen()->container() ? screen()->container() : screen()->screenClip(), "btnSubmit"));
    }
    QStringList titles() const
    {
        QStringList out;
        for (int i = 0; i < f.dialogs().size(); ++i)
            out << f.dialogTitle(i);
        return out;
    }
    void closeAll()
    {
        for (int guard = 0; guard < 10 && !f.dialogs().isEmpty(); ++guard)
            f.closeDialog();
        f.settle();
    }
};

QJsonArray answersOf(const TestRequest &r) { return QJsonDocument::fromJson(r.body).object().value("Questions").toArray(); }
}  // namespace

class TestFaults : public QObject {
    Q_OBJECT
    HttpsTestServer *api = nullptr;
    HttpsTestServer *probe = nullptr;

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Fault>();
        api = new HttpsTestServer(this);
        probe = new HttpsTestServer(this);
        QVERIFY(api->isListening());
        QVERIFY(probe->isListening());
    }
    void init()
    {
        AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD", "POST_RESULT"});
        App::registerScreen("POSTTEST", [](CourseSession &s) { return new TestClass(s, "Post"); });
        api->reset();
        probe->reset();
        probe->on("probe", TestReply::text("", 200));
        api->on("api/activities/GetQuestions", TestReply::json(AssessmentData::postQuestionSet()));
        api->on(kSave, TestReply::json(AssessmentData::postSaveAccepted()));
    }
    void cleanup()
    {
        api->release();
        probe->release();
    }

    // One fault on the save, then the same tap once the server is back.
    void saveFailsThenGoesThrough_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("titles");   // the dialogs the fault leaves
        QTest::addColumn<int>("savedAtOnce");      // saves the server got when the fault still ends in one
        QTest::newRow("server stopped: connection refused") << Fault::Refused << QStringList{"Network Problem"} << 0;
        // The connectivity check belongs to the run's first request only: a slow save just waits.
        QTest::newRow("slow answer") << Fault::Slow << QStringList{"Post-Assessment"} << 1;
        QTest::newRow("500 with a JSON body") << Fault::Status500Json << QStringList{"Error", "Server Fault"} << 0;
        QTest::newRow("500 without JSON") << Fault::Status500Html << QStringList{"Error"} << 0;
        // The network stack sends a request again once when its connection closes unanswered.
        QTest::newRow("connection dropped") << Fault::Dropped << QStringList{"Post-Assessment"} << 2;
        QTest::newRow("answer cut short") << Fault::Truncated << QStringList() << 0;
        QTest::newRow("certificate from an unknown CA") << Fault::WrongCertificate << QStringList{"Security Error"} << 0;
        QTest::newRow("certificate for another host") << Fault::WrongHost << QStringList{"Security Error"} << 0;
        QTest::newRow("expired certificate") << Fault::Expired << QStringList{"Security Error"} << 0;
    }
    void saveFailsThenGoesThrough()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, titles);
        QFETCH(int, savedAtOnce);
        Course c(*api, *probe);
        QVERIFY(c.open());
        for (int n = 1; n <= 10; ++n)
            c.choose(n, 1 + n % 3);

        faults::stage(*api, c.f.app()->session().API_PATH, fault, kSave, AssessmentData::postSaveAccepted());
        QVERIFY(c.tapSubmit());
        if (fault == Fault::Slow) {
            c.f.advance(2500);  // on the app's clock
            QVERIFY(!c.ws->probeRunning());
        }
        QVERIFY(c.idle());
        QVERIFY2(c.titles() == titles, qPrintable(c.titles().join("|")));
        QVERIFY(!c.f.app()->loadingVisible());
        const int sentBefore = int(api->requestsTo(kSave).size());
        if (savedAtOnce) {
            QCOMPARE(sentBefore, savedAtOnce);
            QCOMPARE(c.f.dialogMessage(), kSaved);
            QCOMPARE(answersOf(api->requestsTo(kSave).last()).size(), 10);
            return;
        }
        // Still on the post-assessment, its answers as chosen.
        QVERIFY(c.screen());
        c.closeAll();
        c.f.app()->session().API_PATH = api->baseUrl();
        api->setCertificate(HttpsTestServer::Certificate::Trusted);

        QVERIFY(c.tapSubmit());
        QVERIFY(c.idle());
        QCOMPARE(c.titles(), QStringList{"Post-Assessment"});
        QCOMPARE(c.f.dialogMessage(), kSaved);
        const auto saves = api->requestsTo(kSave);
        QCOMPARE(int(saves.size()), sentBefore + 1);
        const QJsonArray answers = answersOf(saves.last());
        QCOMPARE(answers.size(), 10);
        for (int n = 1; n <= 10; ++n) {
            const QJsonObject a = answers.at(n - 1).toObject();
            QVERIFY2(!a.value("Answers").toArray().at(0).toObject().value("answerId").isNull(),
                     qPrintable(QStringLiteral("question %1 lost its answer").arg(n)));
        }
        // A request that got through before the fault carried the same answers.
        for (const TestRequest &r : saves)
            if (!answersOf(r).isEmpty())
                QCOMPARE(answersOf(r), answers);
        c.f.closeDialog();
        c.f.settle(10);
        QVERIFY(AppFixture::blankScreenLog.contains("POST_RESULT:built"));
    }

    // The network goes away and comes back while the question set loads.
    void networkAwayAndBack()
    {
        Course c(*api, *probe);
        c.ws->setProbeUrl(QUrl(HttpsTestServer::unreachableUrl()));
        c.ws->networkChanged();
        QVERIFY(waitFor([&] { return !c.ws->probeRunning(); }));
        c.f.settle();
        QCOMPARE(c.titles(), QStringList{kNetTitle});
        c.ws->setProbeUrl(QUrl(probe->url("probe")));
        c.ws->networkChanged();
        QVERIFY(waitFor([&] { return !c.ws->probeRunning(); }));
        c.f.settle();
        QCOMPARE(c.titles(), QStringList());
        QVERIFY(c.open());
        c.choose(1, 2);
        QVERIFY(c.tapSubmit());
        QVERIFY(c.idle());
        QCOMPARE(c.f.dialogMessage(), kSaved);
    }

    // The run's first request answers after more than 2 s on the app's clock: the connectivity
    // check runs meanwhile, and the answer, when it comes, is used.
    void slowFirstAnswer_data()
    {
        QTest::addColumn<bool>("networkThere");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("network there") << true << QStringList();
        QTest::newRow("network gone") << false << QStringList{kNetTitle};
    }
    void slowFirstAnswer()
    {
        QFETCH(bool, networkThere);
        QFETCH(QStringList, titles);
        TestReply slow = TestReply::json(AssessmentData::postQuestionSet());
        slow.hold = true;
        api->queue("api/activities/GetQuestions", slow);
        Course c(*api, *probe);
        if (!networkThere)
            c.ws->setProbeUrl(QUrl(HttpsTestServer::unreachableUrl()));
        c.f.app()->changeScreen("POSTTEST");
        QVERIFY(waitFor([&] { return api->heldCount() == 1; }));
        // Counted as they start: a refused probe can be over before anyone looks.
        QSignalSpy probes(c.ws, &AbstractDataService::probeStarted);
        c.f.advance(1999);
        QCOMPARE(probes.count(), 0);
        c.f.advance(1);
        QCOMPARE(probes.count(), 1);
        QVERIFY(waitFor([&] { return !c.ws->probeRunning(); }));
        c.f.settle();
        QCOMPARE(c.titles(), titles);
        api->release();
        QVERIFY(c.idle());
        QVERIFY(c.screen() && c.screen()->questionData().size() == 10);
        c.closeAll();
        c.choose(1, 2);
        QVERIFY(c.tapSubmit());
        QVERIFY(c.idle());
        QCOMPARE(c.f.dialogMessage(), kSaved);
    }

    // A plan's skip and what the participant does right after it (close to the dashboard,
    // or decide on another plan) all reach the server, in that order.
    void planDecisionsAllReachTheServer_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("skip, then close") << "close";
        QTest::newRow("skip, then confirm another") << "confirm";
    }
    void planDecisionsAllReachTheServer()
    {
        QFETCH(QString, then);
        const QString confirm = QStringLiteral("api/ParticipantActivities/ConfirmInterventionPlan");
        QJsonArray plans;
        for (int id : {11, 12})
            plans << QJsonObject{{"InterventionPlanId", id}, {"InterventionPlanTitle", QString("Plan %1").arg(id)},
                                 {"ActivityType", "Checklist"}, {"CreatedDate", QJsonValue::Null},
                                 {"Description", QJsonValue::Null}, {"Status", QJsonValue::Null}};
        api->on("api/ParticipantActivities/GetActivities",
                TestReply::json({{"result", QJsonObject{{"ParticipantSubactivityId", 905},
                                                        {"Topics", QJsonArray{QJsonObject{{"TopicTitle", "T"},
                                                                                          {"Score", "50%"},
                                                                                          {"InterventionPlans", plans}}}}}}}));
        api->on(confirm, TestReply::json({{"url", QJsonValue::Null}}));
        api->on("api/Module/GetFullModuleDetails", TestReply::json({{"IsError", false}, {"objValue", QJsonObject{}}}));
        api->on("api/dashboard/getdashboarddata", TestReply::json({{"IsError", true}}));
        Course c(*api, *probe);
        SystemServices::instance()->setBrowserHandler([](const QUrl &) {});
        App::registerScreen("PersonalizedEducationResult", [](CourseSession &s) { return new PersonalizedEducationResult(s); });
        App::registerScreen("DASHBOARD", [](CourseSession &s) { return new DashBoardClass(s); });
        App::getInstance()->session()._profileObj.id = 7;
        c.f.app()->changeScreen("PersonalizedEducationResult");
        QVERIFY(c.idle());
        auto *s = qobject_cast<PersonalizedEducationResult *>(c.f.app()->currentScreen());
        QVERIFY(s && s->topicBlocks().size() >= 1);
        auto show = [&](int row) {
            return c.f.find(s->topicBlocks().at(0), QStringLiteral("planRow1_%1").arg(row))->findChild<QQuickItem *>("btnShow");
        };
        auto inView = [&](const char *name) { return c.f.find(s->screenClip(), QString::fromLatin1(name)); };
        api->clearRequests();
        QVERIFY(c.f.tap(show(1)));
        QVERIFY(c.f.tap(inView("btnDisagree")));
        if (then == QLatin1String("close")) {
            QVERIFY(c.f.tap(inView("btnClose")));
        } else {
            QVERIFY(c.f.tap(show(2)));
            QVERIFY(c.f.tap(inView("btnAgree")));
        }
        QVERIFY(c.idle());
        AppFixture::registerBlankScreens({"DASHBOARD"});
        QStringList decisions;
        for (const TestRequest &r : api->requestsTo(confirm))
            decisions << r.query("interventionPlanId") + ":" + r.query("status");
        QCOMPARE(decisions, then == QLatin1String("close") ? QStringList{"11:Skip"} : (QStringList{"11:Skip", "12:Confirmed"}));
        c.closeAll();
    }

    // The question set does not arrive; coming back to the screen later loads it.
    void questionsLostOnTheWay_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QStringList>("titles");
        TestReply refused;  // stands for the server being down: the address changes below
        refused.status = 0;
        // No blank page: unless the server explained itself, the participant is told it
        // cannot be reached (once), and its button leads back.
        QTest::newRow("server stopped") << refused << QStringList{"Course Server"};
        QTest::newRow("500 with JSON")
            << TestReply::json({{"Message", "Server Fault"}, {"ExceptionMessage", "x"}}, 500) << QStringList{"Error", "Server Fault"};
        QTest::newRow("500 without JSON") << TestReply::text("<html/>", 500) << QStringList{"Error", "Course Server"};
        QTest::newRow("200 not JSON") << TestReply::text("<html/>", 200) << QStringList{"Error", "Course Server"};
    }
    void questionsLostOnTheWay()
    {
        QFETCH(TestReply, reply);
        QFETCH(QStringList, titles);
        Course c(*api, *probe);
        if (reply.status == 0)
            c.f.app()->session().API_PATH = HttpsTestServer::unreachableUrl(QString());
        else
            api->queue("api/activities/GetQuestions", reply);
        c.f.app()->changeScreen("POSTTEST");
        QVERIFY(c.idle());
        QVERIFY2(c.titles() == titles, qPrintable(c.titles().join("|")));
        QVERIFY(!c.f.app()->loadingVisible());
        c.closeAll();
        c.f.app()->session().API_PATH = api->baseUrl();
        c.f.app()->changeScreen("DASHBOARD");
        c.f.settle(10);
        QVERIFY(c.open());
        c.choose(1, 2);
        QVERIFY(c.tapSubmit());
        QVERIFY(c.idle());
        QCOMPARE(c.f.dialogMessage(), kSaved);
    }

    // The evaluation form filled in, its save failed, then sent again: the server gets the
    // same answers as from a save that went through at once.
    void evaluationSaveFailsThenGoesThrough_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("server stopped") << Fault::Refused << QStringList{"Network Problem"};
        QTest::newRow("500 with a JSON body") << Fault::Status500Json << QStringList{"Error", "Server Fault"};
        QTest::newRow("500 without JSON") << Fault::Status500Html << QStringList{"Error"};
        QTest::newRow("answer cut short") << Fault::Truncated << QStringList();
        QTest::newRow("certificate from an unknown CA") << Fault::WrongCertificate << QStringList{"Security Error"};
    }
    void evaluationSaveFailsThenGoesThrough()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, titles);
        const QString save = QStringLiteral("api/ParticipantQuestion/SaveEvaluationQuestions");
        api->on("api/Question/GetQuestions", TestReply::json(AssessmentData::evaluationForm(AssessmentData::evaluationQuestions())));
        api->on(save, TestReply::json({{"IsError", false}}));
        auto fill = [](Course &c) {
            auto *s = qobject_cast<EvaluationClass *>(c.f.app()->currentScreen());
            if (!s)
                return false;
            QQuickItem *holder = c.f.find(s->contentClip(), "evaluationHolderMc");
            auto tapInView = [&](QQuickItem *item) {
                TouchScroller *sc = s->scroller();
                const qreal y = item->mapToItem(holder, QPointF(0, 0)).y();
                const qreal max = sc->flickable()->property("contentHeight").toReal() - sc->viewport().height();
                sc->setScrollY(std::clamp(y - 200, 0.0, std::max(0.0, max)));
                return c.f.tap(item);
            };
            return !s->singleChoiceRows(0).isEmpty() && tapInView(s->singleChoiceRows(0)[1]->view()) &&
                   tapInView(c.f.instances("submitBtn").value(0));
        };
        auto submitAgain = [](Course &c) {
            auto *s = qobject_cast<EvaluationClass *>(c.f.app()->currentScreen());
            return s && c.f.tap(c.f.instances("submitBtn").value(0));
        };
        QJsonArray reference;
        {
            Course c(*api, *probe);
            c.f.app()->changeScreen("EVALUATION");
            QVERIFY(c.idle());
            QVERIFY(fill(c));
            QVERIFY(c.idle());
            QCOMPARE(c.titles(), QStringList{"Evaluation"});
            reference = answersOf(api->requestsTo(save).last());
            QVERIFY(!reference.isEmpty());
        }
        api->clearRequests();
        Course c(*api, *probe);
        c.f.app()->changeScreen("EVALUATION");
        QVERIFY(c.idle());
        faults::stage(*api, c.f.app()->session().API_PATH, fault, save);
        QVERIFY(fill(c));
        QVERIFY(c.idle());
        QVERIFY2(c.titles() == titles, qPrintable(c.titles().join("|")));
        c.closeAll();
        c.f.app()->session().API_PATH = api->baseUrl();
        api->setCertificate(HttpsTestServer::Certificate::Trusted);
        QVERIFY(submitAgain(c));
        QVERIFY(c.idle());
        QCOMPARE(c.titles(), QStringList{"Evaluation"});
        QCOMPARE(answersOf(api->requestsTo(save).last()), reference);
    }
};

SOLVANE_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
