// The web API client against a local HTTPS server, through the real network stack.
#include "Wait.h"
#include "AppFixture.h"
#include "HttpsTestServer.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/AppSettings.h"
#include "platform/DeviceStore.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include "shell/ServiceNotices.h"
#include <QDirIterator>
#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using App = Mavrin_Activity_MobileApp;
Q_DECLARE_METATYPE(TestReply)
Q_DECLARE_METATYPE(HttpsTestServer::Certificate)

namespace {
const QString kErr = QStringLiteral("Some Error Occured, Please try again later");
const QString kNetTitle = QStringLiteral("Network Problem");
const QString kNetText = QStringLiteral("Unable to connect with Internet. Please check your connection and try again.");

// Both callbacks of one request, counted.
struct Calls {
    int ok = 0;
    int fault = 0;
    ServiceResponse last;
    GameDataService::SuccessCallBack success()
    {
        return [this](const ServiceResponse &r) {
            ++ok;
            last = r;
        };
    }
    GameDataService::FaultCallBack failure()
    {
        return [this](const ServiceResponse &r) {
            ++fault;
            last = r;
        };
    }
};


// The log channel as a viewer reads it: one JSON line per entry.
class LogSink : public QObject {
public:
    QStringList entries;
    LogSink()
    {
        QLocalServer::removeServer(LogChannel::channelName());
        m_server.listen(LogChannel::channelName());
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QLocalSocket::readyRead, this, [this, s] {
                    m_buf += s->readAll();
                    int nl;
                    while ((nl = m_buf.indexOf('\n')) >= 0) {
                        const QJsonObject o = QJsonDocument::fromJson(m_buf.left(nl)).object();
                        m_buf.remove(0, nl + 1);
                        entries << o.value("method").toString() + QLatin1Char('|') +
                                       o.value("args").toArray().at(0).toString();
                    }
                });
            }
        });
    }
    bool has(const QString &text) const
    {
        for (const QString &e : entries)
            if (e.contains(text))
                return true;
        return false;
    }

private:
    QLocalServer m_server;
    QByteArray m_buf;
};

// The shell on virtual time, its client on a real network stack that trusts the test CA.
struct Net {
    AppFixture f;
    GameDataService *ws = App::getInstance()->session()._webServiceInstance;
    explicit Net(HttpsTestServer &api, bool trustCa = true)
    {
        ws->setNetworkAccessManager(new QNetworkAccessManager(ws));
        if (trustCa)
            ws->trustCaCertificates(api.caFile());
        f.app()->session().API_PATH = api.baseUrl();
        ws->setProbeUrl(QUrl(HttpsTestServer::unreachableUrl()));
    }
    void call(const QString &url, Calls &c, const QVariant &vars = QString())
    {
        ws->callService(vars, url, c.success(), c.failure());
    }
    bool idle()
    {
        const bool done = waitFor([this] { return !ws->isBusy(); });
        f.settle();
        return done;
    }
    bool probeDone()
    {
        const bool done = waitFor([this] { return !ws->probeRunning(); });
        f.settle();
        return done;
    }
    QStringList titles() const
    {
        QStringList out;
        for (int i = 0; i < f.dialogs().size(); ++i)
            out << f.dialogTitle(i);
        return out;
    }
    QStringList messages() const
    {
        QStringList out;
        for (int i = 0; i < f.dialogs().size(); ++i)
            out << f.dialogMessage(i);
        return out;
    }
};

QJsonObject errorBody(const QString &message, const QString &detail)
{
    return {{"Message", message}, {"ExceptionMessage", detail}};
}
}  // namespace

class TestGameDataService : public QObject {
    Q_OBJECT
    HttpsTestServer *api = nullptr;
    HttpsTestServer *probe = nullptr;  // the public address the probe asks

private slots:
    void initTestCase()
    {
        AppFixture::registerBlankScreens({"LOGIN"});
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
    }

    // Every API request of every test went out framed: POST with both headers and the
    // content type. The probe's address is not the API: it gets neither header nor token.
    void cleanup()
    {
        static const QRegularExpression guid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
        const QByteArray clientId = AppSettings().clientId.toLatin1();
        QVERIFY(guid.match(QString::fromLatin1(clientId)).hasMatch());
        for (const TestRequest &r : api->requests()) {
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.header("X-Pellacor-Version"), clientId);
            QCOMPARE(r.header("Accept"), QByteArray("application/json"));
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        }
        for (const TestRequest &r : probe->requests()) {
            QCOMPARE(r.method, QByteArray("HEAD"));
            QVERIFY(!r.hasHeader("X-Pellacor-Version"));
            QVERIFY(!r.hasHeader("Authorization"));
        }
        api->release();
        probe->release();
    }

    void failureTable_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("ok");
        QTest::addColumn<int>("fault");

        const QJsonObject fine{{"IsError", false}};
        TestReply slow = TestReply::json(fine);
        slow.headerPauseMs = 25;
        TestReply cut = TestReply::json(errorBody("Cut Short", "The answer ended early"));
        cut.truncate = true;
        TestReply cutHtml = TestReply::text("<html><body>half", 200);
        cutHtml.truncate = true;
        TestReply dropped;
        dropped.drop = true;
        TestReply redirect = TestReply::text("", 302);
        redirect.headers << qMakePair(QByteArray("Location"), QByteArray("/api/Elsewhere"));

        QTest::newRow("success with JSON") << TestReply::json(fine) << QStringList() << QStringList() << 1 << 0;
        QTest::newRow("success, headers sent slowly") << slow << QStringList() << QStringList() << 1 << 0;
        QTest::newRow("500 with a JSON error body")
            << TestReply::json(errorBody("Server Fault", "Object reference not set"), 500)
            << QStringList{"Error", "Server Fault"} << QStringList{kErr, "Object reference not set"} << 0 << 1;
        QTest::newRow("404 with a JSON error body")
            << TestReply::json(errorBody("Not Found", "No HTTP resource"), 404) << QStringList{"Not Found"}
            << QStringList{"No HTTP resource"} << 0 << 1;
        QTest::newRow("error body without Message and ExceptionMessage")
            << TestReply::json({{"IsError", true}}, 400) << QStringList{""} << QStringList{""} << 0 << 1;
        QTest::newRow("transport failure with a JSON body")
            << cut << QStringList{"Cut Short"} << QStringList{"The answer ended early"} << 0 << 1;
        QTest::newRow("pretty-printed error body")
            << TestReply::text("{\n  \"Message\" : \"Bad Request\",\n\t\"ExceptionMessage\":  \"Email is required\"\n}", 400,
                               "application/json")
            << QStringList{"Bad Request"} << QStringList{"Email is required"} << 0 << 1;
        QTest::newRow("error body that parses only after the clean-up")
            << TestReply::text(R"({\"Message\":\"Bad Request\",\"ExceptionMessage\":\"Email is required\"})", 400,
                               "application/json")
            << QStringList{"Bad Request"} << QStringList{"Email is required"} << 0 << 1;
        QTest::newRow("pretty-printed body with escaped quotes, after the clean-up")
            << TestReply::text("{\n  \\\"Message\\\": \\\"Bad Request\\\",\n  \\\"ExceptionMessage\\\": \\\"Try again\\\"\n}",
                               400, "application/json")
            << QStringList{"Bad Request"} << QStringList{"Try again"} << 0 << 1;
        QTest::newRow("escaped quotes in values, parsed as they came")
            << TestReply::json(errorBody("Field \"Email\" refused", "Say \"hi\" first"), 400)
            << QStringList{"Field \"Email\" refused"} << QStringList{"Say \"hi\" first"} << 0 << 1;
        QTest::newRow("error status, HTML body") << TestReply::text("<html>Not here</html>", 404)
                                                 << QStringList{"Error"} << QStringList{kErr} << 0 << 0;
        QTest::newRow("error status, empty body")
            << TestReply::text("", 403) << QStringList{"Error"} << QStringList{kErr} << 0 << 0;
        QTest::newRow("error body broken beyond the clean-up")
            << TestReply::text(R"({"Message":"Bad",})", 400, "application/json") << QStringList{"Error"}
            << QStringList{kErr} << 0 << 0;
        QTest::newRow("500 without a JSON body")
            << TestReply::text("<html>Oops</html>", 500) << QStringList{"Error"} << QStringList{kErr} << 0 << 0;
        QTest::newRow("500 with an empty body")
            << TestReply::text("", 500) << QStringList{"Error"} << QStringList{kErr} << 0 << 0;
        QTest::newRow("success with an HTML page")
            << TestReply::text("<!DOCTYPE html><html><body>Portal</body></html>", 200) << QStringList{"Error"}
            << QStringList{kErr} << 0 << 0;
        QTest::newRow("success with an empty body")
            << TestReply::text("", 200) << QStringList{"Error"} << QStringList{kErr} << 0 << 0;
        QTest::newRow("redirect, not followed") << redirect << QStringList{"Error"} << QStringList{kErr} << 0 << 0;
        // A request that never reached the server says so, as the network-problem dialog.
        QTest::newRow("dropped connection") << dropped << QStringList{kNetTitle} << QStringList{kNetText} << 0 << 0;
        QTest::newRow("transport failure without a JSON body") << cutHtml << QStringList() << QStringList() << 0 << 0;
    }
    void failureTable()
    {
        QFETCH(TestReply, reply);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, messages);
        QFETCH(int, ok);
        QFETCH(int, fault);
        Net n(*api);
        api->on("api/Test/Call", reply);
        Calls c;
        n.call(Api::base() + "api/Test/Call", c, QJsonObject{{"Email", "ann@example.org"}});
        QVERIFY(n.f.app()->loadingVisible());
        QVERIFY(n.idle());
        QCOMPARE(n.titles(), titles);
        QCOMPARE(n.messages(), messages);
        QCOMPARE(c.ok, ok);
        QCOMPARE(c.fault, fault);
        QVERIFY(!n.f.app()->loadingVisible());
        QVERIFY(api->requestsTo("api/Test/Call").size() >= 1);
        QVERIFY(api->requestsTo("api/Elsewhere").isEmpty());
        if (ok || fault)
            QCOMPARE(c.last.body, reply.body);  // the body as it came, before any clean-up
    }

    void requestFraming_data()
    {
        QTest::addColumn<QVariant>("vars");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty text: no body") << QVariant(QString()) << QByteArray();
        QTest::newRow("record") << QVariant(QJsonObject{{"Email", "a@b.org"}, {"Password", "pw"}})
                                << QByteArray(R"({"Email":"a@b.org","Password":"pw"})");
        QTest::newRow("variant map") << QVariant(QVariantMap{{"UserId", 7}}) << QByteArray(R"({"UserId":7})");
    }
    void requestFraming()
    {
        QFETCH(QVariant, vars);
        QFETCH(QByteArray, body);
        Net n(*api);
        api->on("api/Module/GetFullModuleDetails", TestReply::json({}));
        Calls c;
        n.call(Api::getFullModuleDetails(), c, vars);
        QVERIFY(n.idle());
        QCOMPARE(c.ok, 1);
        const auto reqs = api->requestsTo("api/Module/GetFullModuleDetails");
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].body, body);
        QCOMPARE(reqs[0].header("Content-Length"), QByteArray::number(body.size()));
    }

    void emailReachesServerIntact_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("keys");
        const QStringList emails{"ann+lee&co@example.org", QString::fromUtf8("zoë+1=2@exämple.org")};
        for (const QString &e : emails) {
            QTest::addRow("dashboard %s", qPrintable(e)) << "dashboard" << e << "email" << QStringList{"email", "ModuleId"};
            QTest::addRow("activities %s", qPrintable(e)) << "activities" << e << "Email" << QStringList{"ModuleId", "Email"};
            QTest::addRow("forgot password %s", qPrintable(e)) << "forgot" << e << "Email" << QStringList{"Email"};
            QTest::addRow("post questions %s", qPrintable(e)) << "post" << e << "Email" << QStringList{"AssessmentType", "Email"};
            QTest::addRow("evaluation %s", qPrintable(e)) << "evaluation" << e << "Email" << QStringList{"AssessmentType", "Email"};
            QTest::addRow("certificate %s", qPrintable(e)) << "certificate" << e << "email" << QStringList{"email", "ModuleId"};
            QTest::addRow("send certificate %s", qPrintable(e)) << "send" << e << "email" << QStringList{"email"};
        }
    }
    void emailReachesServerIntact()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, email);
        QFETCH(QString, key);
        QFETCH(QStringList, keys);
        Net n(*api);
        const QHash<QString, std::function<QString()>> urls{
            {"dashboard", [&] { return Api::getDashboardData(email); }},
            {"activities", [&] { return Api::getActivities(email); }},
            {"forgot", [&] { return Api::forgotPassword(email); }},
            {"post", [&] { return Api::getQuestions("Post", email); }},
            {"evaluation", [&] { return Api::getEvaluationQuestions(email); }},
            {"certificate", [&] { return Api::getCertificate(email); }},
            {"send", [&] { return Api::sendCertificate(email); }},
        };
        api->setDefault(TestReply::json({}));
        Calls c;
        n.call(urls.value(endpoint)(), c, QJsonObject{{"Email", email}});
        QVERIFY(n.idle());
        QCOMPARE(c.ok, 1);
        QCOMPARE(api->requestCount(), 1);
        const TestRequest r = api->requests().first();
        QCOMPARE(r.query(key), email);
        QStringList sent;
        for (const auto &item : QUrlQuery(QUrl(QString::fromLatin1(r.target))).queryItems())
            sent << item.first;
        QCOMPARE(sent, keys);  // no "&" of the address split the query
        QVERIFY(!r.target.contains('+'));
        QCOMPARE(QJsonDocument::fromJson(r.body).object().value("Email").toString(), email);
    }

    void endpointIndex_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("path");
        const char *e = "a%40b.org";
        QTest::newRow("LogOn") << "logOn" << "api/Login/LogOn";
        QTest::newRow("GetUserById") << "getUserById" << "api/Profile/GetUserById/42";
        QTest::newRow("ForgotPassword") << "forgotPassword" << QString("api/Login/ForgotPassword?Email=%1").arg(e);
        QTest::newRow("GetOptions") << "getOptions" << "api/Profile/GetOptions";
        QTest::newRow("CreateUser") << "createUser" << "api/Profile/CreateUser";
        QTest::newRow("UpdateUser") << "updateUser" << "api/Profile/UpdateUser";
        QTest::newRow("GetFullModuleDetails") << "getFullModuleDetails" << "api/Module/GetFullModuleDetails";
        QTest::newRow("getdashboarddata") << "getDashboardData" << QString("api/dashboard/getdashboarddata?email=%1&ModuleId=1").arg(e);
        QTest::newRow("GetActivities") << "getActivities" << QString("api/Activities/GetActivities?ModuleId=1&Email=%1").arg(e);
        QTest::newRow("GetActivityDetails") << "getActivityDetails" << "api/Activities/GetActivityDetails?UserId=42";
        QTest::newRow("GetQuestionsByTopic") << "getQuestionsByTopic" << "api/activities/GetQuestionsByTopic";
        QTest::newRow("SetUserProgress") << "setUserProgress" << "api/activities/SetUserProgress";
        QTest::newRow("GetURL") << "getURL" << "api/activities/GetURL";
        QTest::newRow("SubmitAnswer") << "submitAnswer" << "api/activities/SubmitAnswer";
        QTest::newRow("GetQuestions Post") << "getQuestions" << QString("api/activities/GetQuestions?AssessmentType=Post&Email=%1").arg(e);
        QTest::newRow("SaveQuestions") << "saveQuestions" << "api/ParticipantQuestion/SaveQuestions?AssessmentType=Post";
        QTest::newRow("SubModuleLevelSummary") << "subModuleLevelSummary" << "api/Activities/SubModuleLevelSummary?UserId=42";
        QTest::newRow("Intervention activities") << "interventionActivities"
                                                 << "api/ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=42";
        QTest::newRow("ConfirmInterventionPlan confirmed")
            << "confirm" << "api/ParticipantActivities/ConfirmInterventionPlan?interventionPlanId=7&moduleId=1&status=Confirmed&UserId=42";
        QTest::newRow("ConfirmInterventionPlan skipped")
            << "skip" << "api/ParticipantActivities/ConfirmInterventionPlan?interventionPlanId=7&moduleId=1&status=Skip&UserId=42";
        QTest::newRow("GetQuestions Evaluation") << "getEvaluationQuestions"
                                                 << QString("api/Question/GetQuestions?AssessmentType=Evaluation&Email=%1").arg(e);
        QTest::newRow("SaveEvaluationQuestions") << "saveEvaluationQuestions" << "api/ParticipantQuestion/SaveEvaluationQuestions";
        QTest::newRow("GetCertificate") << "getCertificate" << QString("api/certificate/GetCertificate?email=%1&ModuleId=1").arg(e);
        QTest::newRow("SendCertificate") << "sendCertificate" << QString("api/certificate/SendCertificate?email=%1").arg(e);
    }
    void endpointIndex()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, path);
        AppFixture f;
        f.app()->session().API_PATH = "https://api.example.org/v2";  // no trailing "/": one is added
        const QString email = "a@b.org";
        const QVariant id = QJsonValue(42).toVariant();  // ids come from JSON as numbers
        const QVariant plan = QJsonValue(7).toVariant();
        const QHash<QString, std::function<QString()>> urls{
            {"logOn", [] { return Api::logOn(); }},
            {"getUserById", [&] { return Api::getUserById(id); }},
            {"forgotPassword", [&] { return Api::forgotPassword(email); }},
            {"getOptions", [] { return Api::getOptions(); }},
            {"createUser", [] { return Api::createUser(); }},
            {"updateUser", [] { return Api::updateUser(); }},
            {"getFullModuleDetails", [] { return Api::getFullModuleDetails(); }},
            {"getDashboardData", [&] { return Api::getDashboardData(email); }},
            {"getActivities", [&] { return Api::getActivities(email); }},
            {"getActivityDetails", [&] { return Api::getActivityDetails(id); }},
            {"getQuestionsByTopic", [] { return Api::getQuestionsByTopic(); }},
            {"setUserProgress", [] { return Api::setUserProgress(); }},
            {"getURL", [] { return Api::getURL(); }},
            {"submitAnswer", [] { return Api::submitAnswer(); }},
            {"getQuestions", [&] { return Api::getQuestions("Post", email); }},
            {"saveQuestions", [] { return Api::saveQuestions("Post"); }},
            {"subModuleLevelSummary", [&] { return Api::subModuleLevelSummary(id); }},
            {"interventionActivities", [&] { return Api::interventionActivities(id); }},
            {"confirm", [&] { return Api::confirmInterventionPlan(plan, id, true); }},
            {"skip", [&] { return Api::confirmInterventionPlan(plan, id, false); }},
            {"getEvaluationQuestions", [&] { return Api::getEvaluationQuestions(email); }},
            {"saveEvaluationQuestions", [] { return Api::saveEvaluationQuestions(); }},
            {"getCertificate", [&] { return Api::getCertificate(email); }},
            {"sendCertificate", [&] { return Api::sendCertificate(email); }},
        };
        QVERIFY(urls.contains(endpoint));
        QCOMPARE(urls.value(endpoint)(), "https://api.example.org/v2/" + path);
    }

    void idsInPaths_data()
    {
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<QString>("text");
        QTest::newRow("number from JSON") << QJsonValue(1234).toVariant() << "1234";
        QTest::newRow("large number") << QVariant(qint64(9007199254740993LL)) << "9007199254740993";
        QTest::newRow("fraction") << QVariant(2.5) << "2.5";
        QTest::newRow("text with a slash") << QVariant("a/b c") << "a%2Fb%20c";
    }
    void idsInPaths()
    {
        QFETCH(QVariant, id);
        QFETCH(QString, text);
        AppFixture f;
        f.app()->session().API_PATH = "https://api.example.org/";
        QCOMPARE(Api::getUserById(id), "https://api.example.org/api/Profile/GetUserById/" + text);
    }

    void bearerTokenFromLogOn_data()
    {
        QTest::addColumn<QJsonValue>("token");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("token") << QJsonValue("eyJ0.abc-DEF_123~+/=") << QByteArray("Bearer eyJ0.abc-DEF_123~+/=");
        QTest::newRow("no token: works as before") << QJsonValue(QJsonValue::Undefined) << QByteArray();
        QTest::newRow("empty token") << QJsonValue("") << QByteArray();
        QTest::newRow("token not a text") << QJsonValue(42) << QByteArray();
        QTest::newRow("token with a line break") << QJsonValue("abc\r\nX-Injected: 1") << QByteArray();
        QTest::newRow("token with a blank") << QJsonValue("abc def") << QByteArray();
    }
    void bearerTokenFromLogOn()
    {
        QFETCH(QJsonValue, token);
        QFETCH(QByteArray, authorization);
        Net n(*api);
        QJsonObject logOn{{"IsError", false}, {"Id", 5}};
        if (!token.isUndefined())
            logOn.insert("Token", token);
        api->on("api/Login/LogOn", TestReply::json(logOn));
        api->on("api/Profile/GetUserById/5", TestReply::json({{"profile", QJsonObject{{"Id", 5}}}}));
        Calls c;
        n.call(Api::logOn(), c, QJsonObject{{"Email", "ann@example.org"}, {"Password", "pw"}});
        QVERIFY(n.idle());
        n.call(Api::getUserById(5), c);
        QVERIFY(n.idle());
        QCOMPARE(c.ok, 2);
        QCOMPARE(c.fault, 0);
        QVERIFY(!api->requestsTo("api/Login/LogOn").first().hasHeader("Authorization"));
        QCOMPARE(api->requestsTo("api/Profile/GetUserById/5").first().header("Authorization"), authorization);
    }

    void sessionEndsAtLogoutAndAtTheNextLogOn()
    {
        Net n(*api);
        api->queue("api/Login/LogOn", TestReply::json({{"Id", 5}, {"Token", "first-token"}}));
        api->queue("api/Login/LogOn", TestReply::json({{"Id", 6}, {"Token", "second-token"}}));
        api->queue("api/Login/LogOn", TestReply::json({{"Id", 7}}));
        api->setDefault(TestReply::json({}));
        Calls c;
        auto lastAuth = [&] { return api->requests().last().header("Authorization"); };
        n.call(Api::logOn(), c);
        QVERIFY(n.idle());
        n.call(Api::getOptions(), c);
        QVERIFY(n.idle());
        QCOMPARE(lastAuth(), QByteArray("Bearer first-token"));

        // Logout: the header's button, as the dashboard leaves it.
        n.f.find("btnLogoutMc")->setVisible(true);
        QVERIFY(n.f.tap("btnLogoutMc"));
        QVERIFY(!n.ws->hasSession());
        n.call(Api::getOptions(), c);
        QVERIFY(n.idle());
        QVERIFY(lastAuth().isEmpty());

        n.call(Api::logOn(), c);
        QVERIFY(n.idle());
        n.call(Api::getOptions(), c);
        QVERIFY(n.idle());
        QCOMPARE(lastAuth(), QByteArray("Bearer second-token"));
        // A new LogOn goes without the old token, and an answer without one ends the session.
        n.call(Api::logOn(), c);
        QVERIFY(n.idle());
        QVERIFY(lastAuth().isEmpty());
        n.call(Api::getOptions(), c);
        QVERIFY(n.idle());
        QVERIFY(lastAuth().isEmpty());
        QCOMPARE(c.ok, 7);
    }

    void tokenGoesOnlyToItsOrigin()
    {
        HttpsTestServer other;
        Net n(*api);
        api->on("api/Login/LogOn", TestReply::json({{"Id", 5}, {"Token", "secret-token"}}));
        other.setDefault(TestReply::json({}));
        Calls c;
        n.call(Api::logOn(), c);
        QVERIFY(n.idle());
        n.call(other.url("api/Profile/GetOptions"), c);
        QVERIFY(n.idle());
        QCOMPARE(c.ok, 2);
        QCOMPARE(other.requestCount(), 1);
        QVERIFY(!other.requests().first().hasHeader("Authorization"));
        QCOMPARE(other.requests().first().header("X-Pellacor-Version"), AppSettings().clientId.toLatin1());
    }

    // The log channel gets an entry for each status, failure and refusal, and none of them
    // carries the token, the password, the e-mail address or a body.
    void logEntriesCarryNoSecrets()
    {
        LogSink sink;
        Net n(*api);
        const QString email = "ann+lee&co@example.org";
        api->on("api/Login/LogOn", TestReply::json({{"Id", 5}, {"Token", "tok-9f8e7d6c"}, {"Secret", "body-marker"}}));
        api->on("api/dashboard/getdashboarddata", TestReply::json(errorBody("Gone", "body-marker detail"), 404));
        api->on("api/certificate/GetCertificate", TestReply::text("<html>body-marker</html>", 500));
        Calls c;
        n.call(Api::logOn(), c, QJsonObject{{"Email", email}, {"Password", "pa55-word"}});
        QVERIFY(n.idle());
        n.call(Api::getDashboardData(email), c);
        QVERIFY(n.idle());
        n.call(Api::getCertificate(email), c);
        QVERIFY(n.idle());
        api->setCertificate(HttpsTestServer::Certificate::Untrusted);
        n.call(Api::getDashboardData(email), c);
        QVERIFY(n.idle());
        QCOMPARE(c.ok, 1);
        QCOMPARE(c.fault, 1);
        QVERIFY(waitFor([&] { return sink.has("securityErrorHandler : "); }));
        QVERIFY(sink.has("error|httpStatusHandler : HTTP 200"));
        QVERIFY(sink.has("error|httpStatusHandler : HTTP 404"));
        QVERIFY(sink.has("error|faultHandler : HTTP 404"));
        QVERIFY(sink.has("error|httpStatusHandler : HTTP 500"));
        for (const QString &e : sink.entries) {
            for (const QString &secret : {QStringLiteral("tok-9f8e7d6c"), QStringLiteral("pa55-word"), QStringLiteral("ann+lee"),
                                          QStringLiteral("ann%2Blee"), QStringLiteral("example.org"), QStringLiteral("body-marker"), QStringLiteral("Bearer")})
                QVERIFY2(!e.contains(secret), qPrintable(e));
        }
        // Nor is the token written anywhere on disk.
        QDirIterator files(QFileInfo(DeviceStore::filePath()).absolutePath(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains("tok-9f8e7d6c"));
        }
    }

    void securityRefusalEveryTime_data()
    {
        QTest::addColumn<HttpsTestServer::Certificate>("cert");
        QTest::addColumn<bool>("trustCa");
        QTest::newRow("signed by an unknown CA") << HttpsTestServer::Certificate::Untrusted << true;
        QTest::newRow("for another host name") << HttpsTestServer::Certificate::WrongHost << true;
        QTest::newRow("expired") << HttpsTestServer::Certificate::Expired << true;
        QTest::newRow("test CA not in the setting") << HttpsTestServer::Certificate::Trusted << false;
    }
    void securityRefusalEveryTime()
    {
        QFETCH(HttpsTestServer::Certificate, cert);
        QFETCH(bool, trustCa);
        Net n(*api, trustCa);
        api->setCertificate(cert);
        api->setDefault(TestReply::json({}));
        Calls c;
        for (int i = 1; i <= 3; ++i) {
            n.call(Api::getOptions(), c);
            QVERIFY(n.f.app()->loadingVisible());
            QVERIFY(n.idle());
            QCOMPARE(n.titles(), QStringList(i, "Security Error"));
            QCOMPARE(n.f.dialogMessage(), kErr);
            QVERIFY(!n.f.app()->loadingVisible());
        }
        QCOMPARE(c.ok, 0);
        QCOMPARE(c.fault, 0);
        QCOMPARE(api->requestCount(), 0);  // nothing went past the handshake
        // A refusal does not stick: the right certificate is accepted at once.
        if (trustCa) {
            api->setCertificate(HttpsTestServer::Certificate::Trusted);
            n.call(Api::getOptions(), c);
            QVERIFY(n.idle());
            QCOMPARE(c.ok, 1);
        }
    }

    void plainHttpIsRefused()
    {
        Net n(*api);
        api->setDefault(TestReply::json({}));
        Calls c;
        QString url = Api::getOptions();
        url.replace("https://", "http://");
        n.call(url, c);
        n.f.settle();
        QVERIFY(!n.ws->isBusy());
        QCOMPARE(n.titles(), QStringList{"Security Error"});
        QVERIFY(!n.f.app()->loadingVisible());
        QCOMPARE(c.ok + c.fault, 0);
        QCOMPARE(api->requestCount(), 0);
    }

    void caSettingAddsToTheSystemRoots()
    {
        AppFixture f;
        GameDataService *ws = App::getInstance()->session()._webServiceInstance;
        const QSslConfiguration before = ws->sslConfiguration();
        QVERIFY(!ws->trustCaCertificates(QStringLiteral("no-such-file.pem")));
        QCOMPARE(ws->sslConfiguration().caCertificates(), before.caCertificates());
        QVERIFY(ws->trustCaCertificates(api->caFile()));
        const auto cas = ws->sslConfiguration().caCertificates();
        const auto system = QSslConfiguration::systemCaCertificates();
        QCOMPARE(cas.size(), system.size() + 1);
        QVERIFY(cas.contains(QSslCertificate::fromPath(api->caFile()).first()));
        QCOMPARE(ws->sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
    }

    void slowFirstRequestStartsProbe_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("no network") << false << QStringList{kNetTitle};
        QTest::newRow("service reachable") << true << QStringList();
    }
    void slowFirstRequestStartsProbe()
    {
        QFETCH(bool, reachable);
        QFETCH(QStringList, titles);
        Net n(*api);
        if (reachable)
            n.ws->setProbeUrl(QUrl(probe->url("probe")));
        TestReply held = TestReply::json({{"IsError", false}});
        held.hold = true;
        api->on("api/Profile/GetOptions", held);
        Calls c;
        n.call(Api::getOptions(), c);
        QVERIFY(waitFor([&] { return api->heldCount() == 1; }));
        n.f.advance(1999);
        QVERIFY(!n.ws->probeRunning());
        n.f.advance(1);
        // A probe to an address that refuses at once can report within that same turn.
        QVERIFY(n.ws->probeRunning() || !n.titles().isEmpty() || probe->requestCount() > 0);
        QVERIFY(n.probeDone());
        QCOMPARE(n.titles(), titles);
        if (!titles.isEmpty())
            QCOMPARE(n.f.dialogMessage(), kNetText);
        QCOMPARE(probe->requestCount(), reachable ? 1 : 0);
        QVERIFY(n.f.app()->loadingVisible());
        // The request itself is unaffected.
        api->release();
        QVERIFY(n.idle());
        QCOMPARE(c.ok, 1);
        QCOMPARE(c.fault, 0);
        QCOMPARE(n.titles(), titles);
    }

    void slowCheckAtMostOncePerRun_data()
    {
        QTest::addColumn<bool>("firstWasSlow");
        QTest::newRow("first request answered in time") << false;
        QTest::newRow("first request was slow") << true;
    }
    void slowCheckAtMostOncePerRun()
    {
        QFETCH(bool, firstWasSlow);
        Net n(*api);
        TestReply held = TestReply::json({});
        held.hold = true;
        Calls c;
        if (firstWasSlow) {
            api->queue("api/Profile/GetOptions", held);
            n.call(Api::getOptions(), c);
            QVERIFY(waitFor([&] { return api->heldCount() == 1; }));
            n.f.advance(2000);
            QVERIFY(n.probeDone());
            QCOMPARE(n.titles(), QStringList{kNetTitle});
            api->release();
            QVERIFY(n.idle());
            QVERIFY(n.f.closeDialog());
        } else {
            api->queue("api/Profile/GetOptions", TestReply::json({}));
            n.call(Api::getOptions(), c);
        }
        QVERIFY(n.idle());
        QCOMPARE(c.ok, 1);
        QVERIFY(!n.ws->slowCheckArmed());
        // Later requests still start the timer, to no effect.
        api->queue("api/Profile/GetOptions", held);
        n.call(Api::getOptions(), c);
        QVERIFY(waitFor([&] { return api->heldCount() == 1; }));
        n.f.advance(5000);
        QVERIFY(!n.ws->probeRunning());
        QVERIFY(n.titles().isEmpty());
        api->release();
        QVERIFY(n.idle());
        QCOMPARE(c.ok, 2);
    }

    // Headers that stop half-way are no status report yet.
    void unfinishedHeadersAreNoStatusReport()
    {
        Net n(*api);
        TestReply r = TestReply::json({{"IsError", false}});
        r.holdHeaders = true;
        api->on("api/Profile/GetOptions", r);
        Calls c;
        n.call(Api::getOptions(), c);
        QVERIFY(waitFor([&] { return api->heldCount() == 1; }));
        n.f.advance(2000);
        QVERIFY(n.probeDone());
        QCOMPARE(n.titles(), QStringList{kNetTitle});
        api->release();
        QVERIFY(n.idle());
        QCOMPARE(c.ok, 1);
    }

    void networkProblemDialogOncePerRun()
    {
        Net n(*api);
        n.ws->networkChanged();
        QVERIFY(n.probeDone());
        QCOMPARE(n.titles(), QStringList{kNetTitle});
        QCOMPARE(n.f.dialogMessage(), kNetText);
        QVERIFY(n.f.closeDialog());
        // The device loses the network again: nothing more is shown.
        n.ws->networkChanged();
        QVERIFY(n.probeDone());
        QVERIFY(n.titles().isEmpty());
        // The service is back after the participant closed the dialog: nothing changes.
        n.ws->setProbeUrl(QUrl(probe->url("probe")));
        n.ws->networkChanged();
        QVERIFY(n.probeDone());
        QVERIFY(n.titles().isEmpty());
        QCOMPARE(probe->requestCount(), 1);
    }

    void availableClosesTheDialog()
    {
        Net n(*api);
        n.ws->networkChanged();
        QVERIFY(n.probeDone());
        QCOMPARE(n.titles(), QStringList{kNetTitle});
        n.ws->setProbeUrl(QUrl(probe->url("probe")));
        n.ws->networkChanged();
        QVERIFY(n.probeDone());
        QVERIFY(n.titles().isEmpty());
        QVERIFY(ServiceNotices::networkProblemDialogMade());
        n.ws->setProbeUrl(QUrl(HttpsTestServer::unreachableUrl()));
        n.ws->networkChanged();
        QVERIFY(n.probeDone());
        QVERIFY(n.titles().isEmpty());
    }

    void probeWithoutAnswerReportsUnavailable()
    {
        Net n(*api);
        TestReply silent;
        silent.hold = true;
        probe->on("probe", silent);
        n.ws->setProbeUrl(QUrl(probe->url("probe")));
        n.ws->networkChanged();
        QVERIFY(waitFor([&] { return probe->heldCount() == 1; }));
        n.f.advance(AbstractDataService::ProbeTimeoutMs - 1);
        QVERIFY(n.ws->probeRunning());
        QVERIFY(n.titles().isEmpty());
        n.f.advance(1);
        QVERIFY(!n.ws->probeRunning());
        QCOMPARE(n.titles(), QStringList{kNetTitle});
    }

    void newReadAbandonsTheReadInFlight_data()
    {
        QTest::addColumn<TestReply>("firstAnswer");
        QTest::newRow("first would succeed") << TestReply::json({{"IsError", false}});
        QTest::newRow("first would fail with 500") << TestReply::json(errorBody("Late", "Late fault"), 500);
    }
    void newReadAbandonsTheReadInFlight()
    {
        QFETCH(TestReply, firstAnswer);
        Net n(*api);
        firstAnswer.hold = true;
        api->on("api/Activities/GetActivityDetails", firstAnswer);
        api->on("api/activities/GetQuestionsByTopic", TestReply::json({{"IsError", false}}));
        Calls first, second;
        n.call(Api::getActivityDetails(7), first);
        QVERIFY(waitFor([&] { return api->heldCount() == 1; }));
        n.call(Api::getQuestionsByTopic(), second);
        QVERIFY(n.idle());
        QCOMPARE(second.ok, 1);
        const int answered = api->answeredCount();
        api->release();
        // The late answer is out (or found its connection closed), and a request made after
        // it has its answer in: by then the late one would have been heard.
        QVERIFY(waitFor([&] { return api->answeredCount() == answered + 1; }));
        Calls after;
        n.call(Api::getQuestionsByTopic(), after);
        QVERIFY(n.idle());
        QCOMPARE(after.ok, 1);
        n.f.settle();
        QCOMPARE(first.ok, 0);
        QCOMPARE(first.fault, 0);
        QVERIFY(n.titles().isEmpty());
        QVERIFY(!n.f.app()->loadingVisible());
    }

    // What the participant did reaches the server whatever is asked right after it, even
    // when the next request is made before the first has left the device; the two arrive
    // in the order made and both are answered.
    void aRecordIsNeverAbandoned_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("next");
        const QString skip = "api/ParticipantActivities/ConfirmInterventionPlan";
        QTest::newRow("skip, then close to the dashboard") << skip << "api/Module/GetFullModuleDetails";
        QTest::newRow("skip, then confirm another plan") << skip << skip;
        QTest::newRow("start, then the case menu's first request")
            << "api/Activities/GetActivities" << "api/Activities/GetActivityDetails";
        QTest::newRow("a progress save, then a decision point's questions")
            << "api/activities/SetUserProgress" << "api/activities/GetQuestionsByTopic";
        QTest::newRow("an answer, then the next progress save")
            << "api/activities/SubmitAnswer" << "api/activities/SetUserProgress";
        QTest::newRow("the evaluation, then the dashboard")
            << "api/ParticipantQuestion/SaveEvaluationQuestions" << "api/dashboard/getdashboarddata";
    }
    void aRecordIsNeverAbandoned()
    {
        QFETCH(QString, record);
        QFETCH(QString, next);
        Net n(*api);
        api->on(record, TestReply::json({{"IsError", false}, {"Which", "record"}}));
        if (next != record)
            api->on(next, TestReply::json({{"IsError", false}, {"Which", "next"}}));
        Calls first, second;
        n.call(api->url(record) + "?n=1", first, QJsonObject{{"n", 1}});
        n.call(api->url(next) + "?n=2", second, QJsonObject{{"n", 2}});
        QVERIFY(n.f.app()->loadingVisible());
        QVERIFY(n.idle());
        QCOMPARE(first.ok, 1);
        QCOMPARE(second.ok, 1);
        const QList<TestRequest> got = api->requests();
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(0).query("n"), QStringLiteral("1"));
        QCOMPARE(got.at(1).query("n"), QStringLiteral("2"));
        QVERIFY(n.titles().isEmpty());
        QVERIFY(!n.f.app()->loadingVisible());
    }

    // Requests that never reach the server (refused here) tell the participant once, however
    // many fail while the dialog shows; once it is answered the next failure tells again.
    void transportFailuresShowOneNetworkProblem()
    {
        Net n(*api);
        n.f.app()->session().API_PATH = HttpsTestServer::unreachableUrl(QString());
        int unheard = 0;
        for (int i = 0; i < 3; ++i)
            n.ws->callService(QVariant(QJsonObject{{"Progress", i}}), Api::setUserProgress(), {}, {}, n.f.app(),
                              [&] { ++unheard; });
        QVERIFY(n.idle());
        QVERIFY(waitFor([&] { return unheard == 3; }));
        QCOMPARE(n.titles(), QStringList{kNetTitle});
        QCOMPARE(n.messages(), QStringList{kNetText});
        QVERIFY(n.f.closeDialog());
        Calls c;
        n.call(Api::logOn(), c, QJsonObject{{"Email", "ann@example.org"}, {"Password", "x"}});
        QVERIFY(n.idle());
        QCOMPARE(n.titles(), QStringList{kNetTitle});
        QCOMPARE(c.ok + c.fault, 0);
    }

    // Background saves tell of an outage once: closed, the dialog does not come back with
    // each failing save, but a request the participant waits for says so again, and once the
    // server has answered, the next outage is told too.
    void backgroundSavesTellOfAnOutageOnce()
    {
        Net n(*api);
        api->on("api/Module/GetFullModuleDetails", TestReply::json({{"IsError", false}}));
        auto saves = [&](int count) {
            int unheard = 0;
            for (int i = 0; i < count; ++i)
                n.ws->callService(QVariant(QJsonObject{{"Progress", i}}), Api::setUserProgress(), {}, {}, n.f.app(),
                                  [&] { ++unheard; });
            return n.idle() && waitFor([&] { return unheard == count; });
        };
        const QString up = n.f.app()->session().API_PATH;
        n.f.app()->session().API_PATH = HttpsTestServer::unreachableUrl(QString());
        QVERIFY(saves(2));
        QCOMPARE(n.titles(), QStringList{kNetTitle});
        QVERIFY(n.f.closeDialog());
        QVERIFY(saves(2));
        QVERIFY(n.titles().isEmpty());
        Calls waited;
        n.call(Api::getFullModuleDetails(), waited);
        QVERIFY(n.idle());
        QCOMPARE(n.titles(), QStringList{kNetTitle});
        QVERIFY(n.f.closeDialog());
        n.f.app()->session().API_PATH = up;
        Calls back;
        n.call(Api::getFullModuleDetails(), back);
        QVERIFY(n.idle());
        QCOMPARE(back.ok, 1);
        n.f.app()->session().API_PATH = HttpsTestServer::unreachableUrl(QString());
        QVERIFY(saves(1));
        QCOMPARE(n.titles(), QStringList{kNetTitle});
    }

    // A read made while records wait goes after them; a newer read drops the older one
    // still waiting, never the records.
    void readsWaitBehindRecordsAndOnlyReadsAreDropped()
    {
        Net n(*api);
        TestReply held = TestReply::json({{"IsError", false}});
        held.hold = true;
        api->queue("api/activities/SetUserProgress", held);
        api->on("api/activities/SetUserProgress", TestReply::json({{"IsError", false}}));
        api->on("api/activities/SubmitAnswer", TestReply::json({{"IsError", false}}));
        api->on("api/Activities/GetActivityDetails", TestReply::json({{"IsError", false}}));
        int unheardRead = 0;
        Calls save, older, answer, newer, save2;
        n.call(Api::setUserProgress(), save, QJsonObject{{"Progress", 1}});
        QVERIFY(waitFor([&] { return api->heldCount() == 1; }));
        n.ws->callService(QString(), Api::getActivityDetails(1), older.success(), older.failure(), n.f.app(),
                          [&] { ++unheardRead; });
        n.call(Api::submitAnswer(), answer, QJsonObject{{"QuestionId", 5}});
        n.call(Api::getActivityDetails(2), newer);
        n.call(Api::setUserProgress(), save2, QJsonObject{{"Progress", 2}});
        QCOMPARE(n.ws->pendingCount(), 4);
        api->release();
        QVERIFY(n.idle());
        QCOMPARE(unheardRead, 1);
        QCOMPARE(older.ok + older.fault, 0);
        QCOMPARE(save.ok + answer.ok + newer.ok + save2.ok, 4);
        QStringList order;
        for (const TestRequest &r : api->requests())
            order << r.path().section('/', -1) + r.query("UserId");
        QCOMPARE(order, (QStringList{"SetUserProgress", "SubmitAnswer", "GetActivityDetails2", "SetUserProgress"}));
    }

    void goneContextGetsNoCallback()
    {
        Net n(*api);
        TestReply held = TestReply::json({});
        held.hold = true;
        api->on("api/Profile/GetOptions", held);
        auto *screen = new QObject;
        Calls c;
        n.ws->callService(QString(), Api::getOptions(), c.success(), c.failure(), screen);
        QVERIFY(waitFor([&] { return api->heldCount() == 1; }));
        delete screen;
        api->release();
        QVERIFY(n.idle());
        QCOMPARE(c.ok + c.fault, 0);
        QVERIFY(!n.f.app()->loadingVisible());
    }

    // Callbacks run after the request is done with, so they can chain the next one.
    void callbackChainsTheNextRequest()
    {
        Net n(*api);
        api->on("api/Login/LogOn", TestReply::json({{"Id", 5}}));
        api->on("api/Profile/GetUserById/5", TestReply::json({{"profile", QJsonObject{{"Id", 5}}}}));
        Calls second;
        int firstOk = 0;
        n.ws->callService(QString(), Api::logOn(), [&](const ServiceResponse &r) {
            ++firstOk;
            QCOMPARE(r.json.object().value("Id").toInt(), 5);
            n.ws->callService(QString(), Api::getUserById(r.json.object().value("Id").toVariant()), second.success(),
                              second.failure());
        }, [](const ServiceResponse &) {});
        QVERIFY(waitFor([&] { return second.ok == 1; }));
        n.f.settle();
        QCOMPARE(firstOk, 1);
        QVERIFY(!n.f.app()->loadingVisible());
        QCOMPARE(api->requests().size(), 2);
        QCOMPARE(api->requests().at(1).path(), QStringLiteral("/api/Profile/GetUserById/5"));
    }
};

SOLVANE_TEST_MAIN(TestGameDataService)
#include "tst_netclient.moc"
