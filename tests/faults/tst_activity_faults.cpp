// Faults on the way to the course server while a participant watches a case: the saves
// of the furthest position and the answers at a decision point, on the real player with
// a scripted stream and the real network stack. No crash or hang, the client's dialogs,
// and once the server answers again the position never goes back and no answer is lost.
#include "ActivityScript.h"
#include "HttpsTestServer.h"
#include "ServerFaults.h"
#include "UploadWatch.h"
#include "activity/ActivityLoader.h"
#include "activity/QuestionSlideContainer.h"
#include "activity/videoPlayer.h"
#include "net/Endpoints.h"
#include "dashboard/DashBoardClass.h"
#include "net/GameDataService.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>
#include <cmath>

using App = Mavrin_Activity_MobileApp;
Q_DECLARE_METATYPE(TestReply)

namespace {
const QString kDetails = QStringLiteral("api/Activities/GetActivityDetails");
const QString kTopic = QStringLiteral("api/activities/GetQuestionsByTopic");
const QString kProgress = QStringLiteral("api/activities/SetUserProgress");
const QString kSubmit = QStringLiteral("api/activities/SubmitAnswer");
const QString kSaveTest = QStringLiteral("api/ParticipantQuestion/SaveQuestions");

// The decision point's one question (Script::decision) and the option the participant picks.
constexpr int kQuestion = 111;
const QString kChosen = QStringLiteral("1112");
const QString kNet = QStringLiteral("Network Problem");


// The activity screen on the scripted stream, its client on the real network stack
// against the test server, which it trusts.
struct Clinic {
    ActivityRun run;
    HttpsTestServer &api;
    GameDataService *ws = nullptr;
    QPointer<UploadWatch> upload;
    Clinic(HttpsTestServer &server, HttpsTestServer &probe) : api(server)
    {
        ws = App::getInstance()->session()._webServiceInstance;
        ws->setNetworkAccessManager(new QNetworkAccessManager(ws));
        upload = new UploadWatch(ws);
        ws->trustCaCertificates(api.caFile());
        app()->session().API_PATH = api.baseUrl();
        ws->setProbeUrl(QUrl(probe.url("probe")));
    }
    App *app() { return run.f().app(); }
    AppFixture &f() { return run.f(); }
    bool idle()
    {
        const bool done = waitFor([this] { return !ws->isBusy(); });
        f().settle(10);
        return done;
    }
    // The screen opened with this stored position; a position inside a case resumes it.
    bool open(double progress)
    {
        api.on(kDetails, TestReply::json(Script::details(progress)));
        app()->changeScreen(QStringLiteral("ACTIVITY"));
        if (!idle() || !run.player() || !run.stream())
            return false;
        run.startStream(Script::L1);
        return idle();
    }
    // One second of the case on the app's clock, then whatever it sent is answered.
    bool second()
    {
        f().advance(1000);
        return idle();
    }
    QuestionSlideContainer *questions() const { return run.player() ? run.player()->questionContainer() : nullptr; }
    QQuickItem *submit() { return f().find(questions()->_questionSlide, QStringLiteral("submitBtn")); }
    bool playing() const
    {
        return run.stream() && run.stream()->playing() && run.player()->subscribed() && run.player()->progressTimerRunning();
    }
    QStringList titles()
    {
        QStringList out;
        for (int i = 0; i < f().dialogs().size(); ++i)
            out << f().dialogTitle(i);
        return out;
    }
    void closeAll()
    {
        for (int guard = 0; guard < 20 && !f().dialogs().isEmpty(); ++guard)
            f().closeDialog();
        f().settle();
    }
    // Every Progress the server received, in the order it received them.
    QList<int> progressReceived() const
    {
        QList<int> out;
        for (const TestRequest &r : api.requestsTo(kProgress))
            out << QJsonDocument::fromJson(r.body).object().value("Progress").toInt(-1);
        return out;
    }
    // The fault meets the next request to route (or every request, for a server-wide fault).
    void fail(Fault fault, const QString &route) { faults::stage(api, app()->session().API_PATH, fault, route, {{"Saved", true}}); }
    void serverBack()
    {
        app()->session().API_PATH = api.baseUrl();
        api.setCertificate(HttpsTestServer::Certificate::Trusted);
    }
    // Plays on until the decision point at 139 s of case 1 has put its question up.
    bool toDecisionPoint()
    {
        for (int i = 0; i < 20 && !(questions() && questions()->_questionSlide); ++i)
            if (!second())
                return false;
        f().advance(900);  // faded in
        return questions() && questions()->_questionSlide;
    }
};

bool nonDecreasing(const QList<int> &v)
{
    for (int i = 1; i < v.size(); ++i)
        if (v[i] < v[i - 1])
            return false;
    return true;
}

QString join(const QList<int> &v)
{
    QStringList s;
    for (int x : v)
        s << QString::number(x);
    return s.join(' ');
}

void faultTable()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("titles");  // the dialogs one failed request leaves
    QTest::addColumn<bool>("heard");          // the app still learns that the request went through
    QTest::addColumn<int>("receipts");        // times the server receives the request
    QTest::newRow("server stopped: connection refused") << Fault::Refused << QStringList{kNet} << false << 0;
    // The connectivity check belongs to the run's first request only: a slow answer just comes late.
    QTest::newRow("slow answer") << Fault::Slow << QStringList() << true << 1;
    QTest::newRow("500 with a JSON body") << Fault::Status500Json << QStringList{"Error", "Server Fault"} << false << 1;
    QTest::newRow("500 without JSON") << Fault::Status500Html << QStringList{"Error"} << false << 1;
    // The network stack sends a request again when its connection closes unanswered.
    QTest::newRow("connection dropped") << Fault::Dropped << QStringList() << true << 2;
    QTest::newRow("answer cut short") << Fault::Truncated << QStringList() << false << 1;
    QTest::newRow("certificate from an unknown CA") << Fault::WrongCertificate << QStringList{"Security Error"} << false << 0;
    QTest::newRow("certificate for another host") << Fault::WrongHost << QStringList{"Security Error"} << false << 0;
    QTest::newRow("expired certificate") << Fault::Expired << QStringList{"Security Error"} << false << 0;
}
}  // namespace

class TestActivityFaults : public QObject {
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
        api->reset();
        probe->reset();
        probe->on("probe", TestReply::text("", 200));
        api->on(kProgress, TestReply::json({}));
        api->on(kSubmit, TestReply::json({{"Saved", true}}));
        api->on(kTopic, TestReply::json(Script::decision(QStringLiteral("V1_C1"))));
        api->on(kSaveTest, TestReply::json({{"IsError", false}}));
    }
    void cleanup()
    {
        api->release();
        probe->release();
    }

    // Saves of the furthest position fail for two seconds of the case, then go through again.
    void progressSurvivesFaults_data() { faultTable(); }
    void progressSurvivesFaults()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, titles);
        QFETCH(int, receipts);
        Clinic c(*api, *probe);
        QVERIFY(c.open(100));  // case 1 resumes just short of 100 s
        for (int i = 0; i < 3; ++i)
            QVERIFY(c.second());
        api->clearRequests();

        QStringList shown;
        for (int i = 0; i < 2; ++i) {
            c.fail(fault, kProgress);
            QVERIFY(c.second());
            // The network-problem dialog is one, however many saves fail while it shows.
            if (!(titles == QStringList{kNet} && shown.contains(kNet)))
                shown += titles;
            QVERIFY2(c.titles() == shown, qPrintable(c.titles().join('|')));
            QVERIFY(!c.app()->loadingVisible());
            QVERIFY(c.playing());  // the case plays on through the failures
        }
        QCOMPARE(int(api->requestsTo(kProgress).size()), 2 * receipts);

        c.closeAll();
        c.serverBack();
        for (int i = 0; i < 2; ++i)
            QVERIFY(c.second());
        // Paused by an information popup: the same furthest position goes out each second.
        c.run.loader()->videoPause();
        QVERIFY(c.second());
        QVERIFY(!c.app()->loadingVisible());
        QCOMPARE(int(api->requestsTo(kProgress).size()), 2 * receipts + 3);

        const QList<int> got = c.progressReceived();
        QVERIFY2(nonDecreasing(got), qPrintable(join(got)));
        QCOMPARE(got.last(), int(std::floor(c.run.loader()->progressTime + 0.5)));
        QVERIFY(got.last() >= 105);
        QVERIFY(c.titles().isEmpty());
    }

    // The answer at a decision point meets the fault; once the server is back the
    // participant sends it again, and the case plays on past the decision point.
    void answerSurvivesFaults_data() { faultTable(); }
    void answerSurvivesFaults()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, titles);
        QFETCH(bool, heard);
        QFETCH(int, receipts);
        Clinic c(*api, *probe);
        QVERIFY(c.open(130));
        QVERIFY(c.toDecisionPoint());
        QuestionSlideContainer *q = c.questions();
        QPointer<Clip> slide = q->_questionSlide;
        QVERIFY(c.f().tap(q->controls().at(1)->view()));
        c.fail(fault, kSubmit);
        QVERIFY(c.f().tap(c.submit()));
        QVERIFY(c.idle());
        QVERIFY2(c.titles() == titles, qPrintable(c.titles().join('|')));
        QVERIFY(!c.app()->loadingVisible());
        QCOMPARE(int(api->requestsTo(kSubmit).size()), receipts);

        if (!heard) {
            // The question waits with the choice as it was, and its button takes a tap again.
            QCOMPARE(q->_questionSlide, slide);
            QVERIFY(q->controls().at(1)->selected());
            QVERIFY(q->submitActive());
            QVERIFY(!c.run.stream()->playing());
            c.closeAll();
            c.serverBack();
            QVERIFY(c.f().tap(c.submit()));
            QVERIFY(c.idle());
            QVERIFY(c.titles().isEmpty());
        }
        c.f().advance(700);  // the question out, the rationale panel in
        QCOMPARE(q->_questionSlide->objectName(), QStringLiteral("QuestionSlideR"));
        QVERIFY(c.f().tap(c.submit()));
        c.f().advance(500);
        QVERIFY(c.playing());
        QVERIFY(c.second());
        QVERIFY(c.second());

        // Every answer given reached the server at least once, each time the same one.
        const QList<TestRequest> answers = api->requestsTo(kSubmit);
        QCOMPARE(int(answers.size()), receipts + (heard ? 0 : 1));
        for (const TestRequest &r : answers) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            QCOMPARE(body.value("UserId").toInt(), Script::UserId);
            QCOMPARE(body.value("QuestionId").toInt(), kQuestion);
            QCOMPARE(body.value("ObjAnswers").toArray(), (QJsonArray{QJsonObject{{"id", kChosen}}}));
        }
        const QList<int> got = c.progressReceived();
        QVERIFY2(nonDecreasing(got), qPrintable(join(got)));
        QVERIFY2(got.last() >= 142, qPrintable(join(got)));  // on past the decision point
    }

    // The waiting room without its data greys no case as if nothing were done: it says the
    // course server cannot be reached, once, and its button leads back to the dashboard.
    void waitingRoomWithoutItsData()
    {
        Clinic c(*api, *probe);
        c.fail(Fault::Refused, kDetails);
        c.app()->changeScreen(QStringLiteral("ACTIVITY"));
        QVERIFY(c.idle());
        QCOMPARE(c.titles(), QStringList{"Course Server"});
        QVERIFY(c.f().closeDialog());
        c.f().settle();
        QCOMPARE(c.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QVERIFY(c.titles().isEmpty());
    }

    // The dashboard's start of the activity and the case menu's first request, made one
    // right after the other, both reach the server, the start first.
    void startThenTheCaseMenusFirstRequest()
    {
        Clinic c(*api, *probe);
        App::registerScreen(QStringLiteral("DASHBOARD"), [](CourseSession &s) { return new DashBoardClass(s); });
        api->on("api/Module/GetFullModuleDetails", TestReply::json({{"IsError", false}, {"objValue", QJsonObject{}}}));
        api->on("api/dashboard/getdashboarddata",
                TestReply::json({{"IsError", false},
                                 {"objValue", QJsonObject{{"PreAssessmentStatus", false}, {"InterventionStatus", false},
                                                          {"PostAssessmentStatus", false}, {"EvaluationStatus", false},
                                                          {"CertificateStatus", false}}}}));
        api->on("api/Activities/GetActivities", TestReply::json({{"IsError", false}}));
        api->on(kDetails, TestReply::json(Script::details(0)));
        c.app()->changeScreen(QStringLiteral("DASHBOARD"));
        QVERIFY(c.idle());
        api->clearRequests();
        auto *dash = qobject_cast<DashBoardClass *>(c.app()->currentScreen());
        QVERIFY(dash);
        QVERIFY(c.f().tap(c.f().find(dash->view(), QStringLiteral("btn2"))));
        QVERIFY(c.idle());
        AppFixture::registerBlankScreens({"DASHBOARD"});
        QStringList order;
        for (const TestRequest &r : api->requests())
            order << r.path().section('/', -1);
        QCOMPARE(order.mid(0, 2), (QStringList{"GetActivities", "GetActivityDetails"}));
        QCOMPARE(c.app()->currentScreenName(), QStringLiteral("ACTIVITY"));
    }

    // The server refuses for the last seconds of watching and the participant leaves the
    // case. The furthest position goes out again when they leave, and once the server is
    // back with what comes next: the server's last record is the furthest position, and
    // what it received never went backwards.
    void furthestPositionAfterLeaving_data()
    {
        QTest::addColumn<QString>("next");  // what the participant does once the server is back
        QTest::newRow("opens the case again") << "case";
        QTest::newRow("goes on to a screen that asks the server") << "screen";
    }
    void furthestPositionAfterLeaving()
    {
        QFETCH(QString, next);
        Clinic c(*api, *probe);
        QVERIFY(c.open(100));
        for (int i = 0; i < 3; ++i)
            QVERIFY(c.second());
        const int before = int(api->requestsTo(kProgress).size());
        c.fail(Fault::Refused, kProgress);
        for (int i = 0; i < 3; ++i)
            QVERIFY(c.second());
        QCOMPARE(int(api->requestsTo(kProgress).size()), before);
        const int furthest = int(std::floor(c.run.loader()->progressTime + 0.5));
        QVERIFY(furthest > c.progressReceived().last());
        QCOMPARE(c.titles(), QStringList{kNet});
        c.closeAll();
        QVERIFY(c.f().tap(QStringLiteral("homeMc")));
        QVERIFY(c.idle());
        QVERIFY(!c.f().instances("mainMenuMc").isEmpty());
        QCOMPARE(videoPlayer::unconfirmedProgress(c.f().app()->session()), furthest);

        c.serverBack();
        if (next == QLatin1String("case")) {
            // The stored position the server hands out is older than the furthest.
            QVERIFY(c.open(100));
            QVERIFY(c.second());
            QVERIFY(c.second());
        } else {
            int answered = 0;
            c.ws->callService(QVariant(QJsonObject{{"UserId", Script::UserId}}), api->url(kDetails),
                              [&](const ServiceResponse &) { ++answered; }, {}, c.app());
            QVERIFY(c.idle());
            QCOMPARE(answered, 1);
            QVERIFY(c.idle());
        }
        const QList<int> got = c.progressReceived();
        QVERIFY2(nonDecreasing(got), qPrintable(join(got)));
        QCOMPARE(got.last(), furthest);
        QCOMPARE(videoPlayer::unconfirmedProgress(c.f().app()->session()), -1);
        QVERIFY(!c.app()->loadingVisible());
    }

    // The questions of a decision point meet the fault. The point is not used up: the case
    // waits paused at it with play shown, play asks again once the server is back, the
    // answer reaches the server and the next decision point still comes up.
    void questionsSurviveFaults_data() { faultTable(); }
    void questionsSurviveFaults()
    {
        QFETCH(Fault, fault);
        QFETCH(QStringList, titles);
        QFETCH(bool, heard);
        Clinic c(*api, *probe);
        QVERIFY(c.open(130));
        videoPlayer *player = c.run.player();
        if (fault == Fault::Slow) {
            TestReply late = TestReply::json(Script::decision(QStringLiteral("V1_C1")));
            late.delayMs = 2600;
            api->queue(kTopic, late);
        } else {
            c.fail(fault, kTopic);
        }
        // Straight to the decision point at 139 s, between two progress saves.
        c.run.stream()->setTime(138.9);
        for (int i = 0; i < 10 && player->openDecisionPoint() < 0; ++i)
            c.f().advance(20);
        QCOMPARE(player->openDecisionPoint(), 0);
        QVERIFY(c.idle());
        c.f().advance(900);
        QVERIFY2(c.titles() == titles, qPrintable(c.titles().join('|')));
        QVERIFY(!c.app()->loadingVisible());
        QuestionSlideContainer *q = c.questions();

        if (!heard) {
            QVERIFY(!q->_questionSlide);
            QVERIFY(player->decisionFetchFailed());
            QVERIFY(!c.run.stream()->playing());
            QVERIFY(!player->subscribed());
            QCOMPARE(c.run.loader()->cuePointsArray1.first(), 139);  // not used up
            // Waiting, not stuck: play is on screen, and pressing it asks again.
            QVERIFY(c.f().shows("play_mc"));
            QVERIFY(!c.f().shows("pause_mc"));
            c.closeAll();
            c.f().advance(3000);  // however long the participant waits, nothing moves on its own
            QVERIFY(!c.run.stream()->playing());
            // An information popup opened and closed over it leaves the picture still too.
            c.run.loader()->videoPause();
            c.run.loader()->videoPlay();
            QVERIFY(!c.run.stream()->playing());
            QVERIFY(player->decisionFetchFailed());
            c.serverBack();
            QVERIFY(c.f().tap(QStringLiteral("play_mc")));
            QVERIFY(c.idle());
            c.f().advance(900);
            QVERIFY(c.titles().isEmpty());
        }
        QVERIFY(q->_questionSlide);
        QVERIFY(!c.run.stream()->playing());
        QCOMPARE(c.run.loader()->cuePointsArray1.first(), -2);
        QVERIFY(c.f().tap(q->controls().at(1)->view()));
        QVERIFY(c.f().tap(c.submit()));
        QVERIFY(c.idle());
        c.f().advance(700);
        QCOMPARE(q->_questionSlide->objectName(), QStringLiteral("QuestionSlideR"));
        QVERIFY(c.f().tap(c.submit()));
        c.f().advance(500);
        QVERIFY(c.playing());
        const QList<TestRequest> answers = api->requestsTo(kSubmit);
        QCOMPARE(int(answers.size()), 1);
        QCOMPARE(QJsonDocument::fromJson(answers.first().body).object().value("ObjAnswers").toArray(),
                 (QJsonArray{QJsonObject{{"id", kChosen}}}));
        for (const TestRequest &r : api->requestsTo(kTopic))
            QCOMPARE(QJsonDocument::fromJson(r.body).object().value("TopicName").toString(), QStringLiteral("V1_C1"));

        // The next decision point, at 199 s, comes up as usual.
        c.run.stream()->setTime(198.9);
        c.f().advance(200);
        QVERIFY(c.idle());
        c.f().advance(900);
        QCOMPARE(QJsonDocument::fromJson(api->requestsTo(kTopic).last().body).object().value("TopicName").toString(),
                 QStringLiteral("V1_C2"));
        QVERIFY(q->_questionSlide);
        QVERIFY(!c.run.stream()->playing());
        const QList<int> got = c.progressReceived();
        QVERIFY2(nonDecreasing(got), qPrintable(join(got)));
    }

    // A server that takes the request and never answers: after the transfer timeout on the
    // app's clock the request fails like a lost connection; nothing waits for good.
    void neverAnsweredTimesOut_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("the answer to a decision question") << kSubmit;
        QTest::newRow("the questions of a decision point") << kTopic;
    }
    void neverAnsweredTimesOut()
    {
        QFETCH(QString, route);
        Clinic c(*api, *probe);
        QVERIFY(c.open(130));
        TestReply silent;
        silent.hold = true;
        if (route == kTopic) {
            api->queue(kTopic, silent);
            c.run.stream()->setTime(138.9);
            c.f().advance(200);
        } else {
            QVERIFY(c.toDecisionPoint());
            QVERIFY(c.f().tap(c.questions()->controls().at(1)->view()));
            api->queue(kSubmit, silent);
            QVERIFY(c.f().tap(c.submit()));
        }
        QVERIFY(waitFor([&] { return api->heldCount() == 1 && c.upload->allSent(); }));
        c.f().settle();  // the request's own events are through: from here on only silence
        QVERIFY(c.app()->loadingVisible());
        c.f().advance(AbstractDataService::DefaultTransferTimeoutMs - 1);
        QVERIFY(c.ws->isBusy());
        QVERIFY(c.app()->loadingVisible());
        c.f().advance(1);
        QVERIFY(!c.ws->isBusy());
        c.f().settle();
        QVERIFY(!c.app()->loadingVisible());
        QCOMPARE(c.titles(), QStringList{kNet});  // the participant learns it did not get through
        const int answered = api->answeredCount();
        api->release();  // the late answer is no longer listened to
        QVERIFY(waitFor([&] { return api->answeredCount() == answered + 1; }));
        c.f().settle();
        QCOMPARE(c.titles(), QStringList{kNet});
        c.closeAll();

        if (route == kSubmit) {
            QVERIFY(c.questions()->submitActive());
            QVERIFY(c.f().tap(c.submit()));
            QVERIFY(c.idle());
            c.f().advance(700);
            QCOMPARE(c.questions()->_questionSlide->objectName(), QStringLiteral("QuestionSlideR"));
            QCOMPARE(int(api->requestsTo(kSubmit).size()), 2);
        } else {
            // The case waits at the decision point; the home control leads back to the menu.
            QVERIFY(!c.questions()->_questionSlide);
            QVERIFY(!c.run.stream()->playing());
            QVERIFY(!c.run.player()->subscribed());
            QVERIFY(c.f().tap(QStringLiteral("homeMc")));
            c.f().settle();
            QVERIFY(!c.f().instances("mainMenuMc").isEmpty());
        }
    }

    // The timeout is a setting of the client: a short one cuts a silent request, none
    // leaves it waiting; a request cut short is told to a caller that asked.
    void transferTimeoutSetting_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("waitedMs");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short setting, just inside") << 300 << 299 << false;
        QTest::newRow("short setting, reached") << 300 << 300 << true;
        QTest::newRow("no timeout") << 0 << 10 * AbstractDataService::DefaultTransferTimeoutMs << false;
    }
    void transferTimeoutSetting()
    {
        QFETCH(int, timeoutMs);
        QFETCH(int, waitedMs);
        QFETCH(bool, cut);
        Clinic c(*api, *probe);
        c.ws->setTransferTimeout(timeoutMs);
        TestReply silent = TestReply::json({{"Saved", true}});
        silent.hold = true;
        api->queue(kSubmit, silent);
        int ok = 0, fault = 0, unheard = 0;
        c.ws->callService(
            QVariant(QJsonObject{{"UserId", Script::UserId}}), Api::submitAnswer(), [&](const ServiceResponse &) { ++ok; },
            [&](const ServiceResponse &) { ++fault; }, c.app(), [&] { ++unheard; });
        QVERIFY(waitFor([&] { return api->heldCount() == 1 && c.upload->allSent(); }));
        c.f().settle();
        c.f().advance(waitedMs);
        QCOMPARE(c.ws->isBusy(), !cut);
        QCOMPARE(c.app()->loadingVisible(), !cut);
        api->release();
        QVERIFY(c.idle());
        QCOMPARE(ok, cut ? 0 : 1);
        QCOMPARE(fault, 0);
        QCOMPARE(unheard, cut ? 1 : 0);
    }

    // A caller that asks is told of every way a request can end without either callback,
    // once, and only of those.
    void everyRequestEndsOnce_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QString>("how");    // "", "abandoned" (a newer request goes first), "http"
        QTest::addColumn<QString>("heard");  // the one callback called
        QTest::newRow("answered") << TestReply::json({{"Saved", true}}) << "" << "ok";
        QTest::newRow("500 with a JSON body") << TestReply::json({{"Message", "M"}, {"ExceptionMessage", "E"}}, 500)
                                              << "" << "fault";
        QTest::newRow("500 without JSON") << TestReply::text("<html/>", 500) << "" << "unheard";
        QTest::newRow("200 that is not JSON") << TestReply::text("<html/>", 200) << "" << "unheard";
        TestReply held = TestReply::json({{"Saved", true}});
        held.hold = true;
        QTest::newRow("abandoned by a newer request") << held << "abandoned" << "unheard";
        QTest::newRow("not an HTTPS address") << TestReply::json({}) << "http" << "unheard";
    }
    void everyRequestEndsOnce()
    {
        QFETCH(TestReply, reply);
        QFETCH(QString, how);
        QFETCH(QString, heard);
        Clinic c(*api, *probe);
        // Only a read can be abandoned: what the participant did is never.
        const bool abandoned = how == QLatin1String("abandoned");
        api->queue(abandoned ? kDetails : kSubmit, reply);
        QStringList calls;
        QString url = abandoned ? Api::getActivityDetails(Script::UserId) : Api::submitAnswer();
        if (how == QLatin1String("http"))
            url.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        c.ws->callService(
            QVariant(QJsonObject{{"UserId", Script::UserId}}), url, [&](const ServiceResponse &) { calls << "ok"; },
            [&](const ServiceResponse &) { calls << "fault"; }, c.app(), [&] { calls << "unheard"; });
        if (how == QLatin1String("abandoned")) {
            QVERIFY(waitFor([&] { return api->heldCount() == 1; }));
            c.ws->callService(QVariant(QJsonObject{{"UserId", Script::UserId}}), Api::getQuestionsByTopic(),
                              [&](const ServiceResponse &) { calls << "next"; }, {}, c.app(), {});
        }
        QVERIFY(c.idle());
        const int answered = api->answeredCount();
        api->release();
        if (abandoned)  // the held answer goes out to a request nobody listens to any more
            QVERIFY(waitFor([&] { return api->answeredCount() == answered + 1; }));
        c.f().settle();
        calls.removeAll("next");
        QCOMPARE(calls, QStringList{heard});
        QVERIFY(!c.app()->loadingVisible());
    }

    // What the network stack does when the server closes the connection without an
    // answer: it sends the same request again by itself, up to three more times, whatever
    // the route. For the progress save (the server keeps the highest) and the answer (one
    // per question) a repeat is harmless; a post-assessment save that arrives again is
    // another attempt on the server.
    void droppedConnectionIsSentAgain_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("drops");      // answers in a row that close the connection
        QTest::addColumn<int>("receipts");   // times the server receives the one request
        QTest::addColumn<bool>("heard");
        const QStringList routes{kProgress, kSubmit, kTopic, kDetails, kSaveTest};
        for (const QString &r : routes) {
            const QString name = r.section('/', -1);
            // Up to three more times: a fourth drop in a row is a failure.
            QTest::addRow("%s, one drop", qPrintable(name)) << r << 1 << 2 << true;
            QTest::addRow("%s, three drops", qPrintable(name)) << r << 3 << 4 << true;
            QTest::addRow("%s, four drops", qPrintable(name)) << r << 4 << 4 << false;
        }
    }
    void droppedConnectionIsSentAgain()
    {
        QFETCH(QString, route);
        QFETCH(int, drops);
        QFETCH(int, receipts);
        QFETCH(bool, heard);
        Clinic c(*api, *probe);
        api->on(route, TestReply::json({{"IsError", false}}));
        TestReply dropped;
        dropped.drop = true;
        for (int i = 0; i < drops; ++i)
            api->queue(route, dropped);
        const QJsonObject body{{"UserId", Script::UserId}, {"Progress", 120}};
        int ok = 0, unheard = 0;
        c.ws->callService(QVariant(body), api->url(route), [&](const ServiceResponse &) { ++ok; },
                          [](const ServiceResponse &) {}, c.app(), [&] { ++unheard; });
        QVERIFY(c.idle());
        QCOMPARE(int(api->requestsTo(route).size()), receipts);
        for (const TestRequest &r : api->requestsTo(route))
            QCOMPARE(QJsonDocument::fromJson(r.body).object(), body);
        QCOMPARE(ok, heard ? 1 : 0);
        QCOMPARE(unheard, heard ? 0 : 1);
        QCOMPARE(c.titles(), heard ? QStringList() : QStringList{kNet});
        QVERIFY(!c.app()->loadingVisible());
    }

    // The end of a case reaches the server as the case's end, ahead of what follows it:
    // the last periodic save rounds down short of the end, and at the end of case 3 the
    // next screen's request comes right behind the save.
    void caseEndReachesTheServer_data()
    {
        QTest::addColumn<int>("kase");
        QTest::addColumn<int>("end");
        QTest::newRow("case 1") << 1 << int(Script::L1);
        QTest::newRow("case 3, then the next screen") << 3 << int(Script::L1 + Script::L2 + Script::L3);
    }
    void caseEndReachesTheServer()
    {
        QFETCH(int, kase);
        QFETCH(int, end);
        Clinic c(*api, *probe);
        api->on(kDetails, TestReply::json(Script::details(Script::L1 + Script::L2)));  // all open
        api->on("api/activities/GetURL", TestReply::json({{"IsError", false}}));
        c.app()->changeScreen(QStringLiteral("ACTIVITY"));
        QVERIFY(c.idle());
        c.run.chooseCase(kase);
        QVERIFY(c.run.player());
        const double length = kase == 1 ? Script::L1 : Script::L3;
        c.run.startStream(length + 0.4);
        QVERIFY(c.idle());
        c.run.loader()->progressTime = end - 1.5;
        c.run.stream()->pause();
        c.run.stream()->setTime(length - 1.4);  // saved as end - 1
        QVERIFY(c.second());
        api->clearRequests();
        c.run.stream()->setTime(length - 0.7);
        c.run.stream()->send(StreamStatus::PlayStop);
        QVERIFY(c.idle());
        QVERIFY(waitFor([&] { return !c.progressReceived().isEmpty(); }));
        QCOMPARE(c.progressReceived().last(), end);
        if (kase == 3) {
            QVERIFY(waitFor([&] { return c.app()->currentScreenName() == QLatin1String("PersonalizedEducation"); }));
            QStringList order;
            for (const TestRequest &r : api->requests())
                order << r.path().section('/', -1);
            QCOMPARE(order.mid(0, 2), (QStringList{"SetUserProgress", "GetURL"}));
        }
    }
};

SOLVANE_TEST_MAIN(TestActivityFaults)
#include "tst_activity_faults.moc"
