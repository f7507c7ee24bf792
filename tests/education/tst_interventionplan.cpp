// The intervention plan: topic blocks and plan rows, the confirm/skip popup, and the
// plan's download handed to the system browser.
#include "AppFixture.h"
#include "ScreenTestHelpers.h"
#include "education/PersonalizedEducationResult.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using App = Mavrin_Activity_MobileApp;

namespace {
const char *kList = "api/ParticipantActivities/GetActivities";
const char *kConfirm = "api/ParticipantActivities/ConfirmInterventionPlan";

QJsonObject plan(int id, const QString &title, const QString &type, const QJsonValue &created,
                 const QJsonValue &description)
{
    return {{"InterventionPlanId", id}, {"InterventionPlanTitle", title}, {"ActivityType", type},
            {"CreatedDate", created}, {"Description", description}};
}

// The course's three topics with their plans, as the server words them.
QJsonArray coursePlans(int topic)
{
    switch (topic) {
    case 0:
        return {plan(11, "Shared decision-making worksheet for A1C targets", "Practice tool", "2025-03-14T09:30:00",
                     "A one-page worksheet to agree an individual A1C goal with each patient, weighing age, life "
                     "expectancy, hypoglycaemia risk, complications and the patient's own priorities."),
                plan(12, "Intensification checkpoint checklist", "Checklist", "2025-03-14T09:30:00",
                     "A checklist for every diabetes visit: is the patient at goal, when was therapy last changed, "
                     "and is it time to <b>intensify</b>? Helps avoid clinical inertia.")};
    case 1:
        return {plan(21, "Cardiorenal risk checklist with eGFR and UACR", "Checklist", "2025-03-15T14:05:00",
                     "Screen every patient with type 2 diabetes at least once a year for cardiovascular disease, "
                     "heart failure and chronic kidney disease (eGFR and urine albumin-to-creatinine ratio), and "
                     "match the findings to the agents with proven benefit."),
                plan(22, "Summary: glucose-lowering agents with heart and kidney benefit", "Reading",
                     "2025-03-15T14:05:00",
                     "A two-page summary of SGLT2 inhibitors and GLP-1 receptor agonists: who benefits, when to "
                     "start, kidney function limits and the side effects to discuss with patients.")};
    default:
        return {plan(31, "Basal insulin titration card for patients", "Patient handout", "2025-03-16T08:00:00",
                     "A pocket card that lets patients titrate basal insulin themselves: the starting dose, 2 units "
                     "more every 3 days, the fasting target of 80 to 130 mg/dL, and when to lower the dose."),
                plan(32, "Hypoglycaemia action plan", "Patient handout", "2025-03-16T08:00:00",
                     "A handout on recognising and treating lows: the 15-15 rule, when to call for help, glucagon "
                     "for severe lows, and what to tell the care team."),
                plan(33, "Over-basalisation check", "Practice tool", "2025-03-16T08:00:00",
                     "A quick review for patients on basal insulin: a dose above about 0.5 units/kg a day, a large "
                     "bedtime-to-morning glucose drop or hypoglycaemia signal that more basal insulin is not the "
                     "answer.")};
    }
}

QByteArray urlAnswer(const QJsonValue &url)
{
    return QJsonDocument(QJsonObject{{"url", url}}).toJson(QJsonDocument::Compact);
}

const QStringList kTitles{"Individualised glycaemic targets and timely intensification",
                          "Cardiorenal protection: choosing agents with heart and kidney benefit",
                          "Insulin: starting, titrating, and preventing hypoglycaemia"};

QJsonObject topicWith(int t, const QJsonValue &score, int plans)
{
    const QJsonArray all = coursePlans(t);
    QJsonArray some;
    for (int i = 0; i < plans; ++i)
        some << QJsonObject(all[i % all.size()].toObject());
    return {{"TopicTitle", kTitles[t]}, {"Score", score}, {"InterventionPlans", some}};
}

QJsonObject list(const QJsonArray &topics, int subActivity = 905)
{
    return {{"result", QJsonObject{{"ParticipantSubactivityId", subActivity}, {"Topics", topics}}}};
}

QJsonObject courseList()
{
    return list({topicWith(0, 80, 2), topicWith(1, 33.3, 2), topicWith(2, "62.5", 3)});
}

// The log channel as a viewer reads it.
class LogSink : public QObject {
public:
    QStringList entries;
    LogSink()
    {
        QLocalServer::removeServer(LogChannel::channelName());
        m_server.listen(LogChannel::channelName());
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server.nextPendingConnection())
                connect(s, &QLocalSocket::readyRead, this, [this, s] {
                    m_buf += s->readAll();
                    for (int nl; (nl = int(m_buf.indexOf('\n'))) >= 0; m_buf.remove(0, nl + 1)) {
                        const QJsonObject o = QJsonDocument::fromJson(m_buf.left(nl)).object();
                        const QJsonArray args = o.value("args").toArray();
                        entries << o.value("method").toString() + '|' + args.at(0).toString() + '|' +
                                       args.at(1).toString();
                    }
                });
        });
    }

private:
    QLocalServer m_server;
    QByteArray m_buf;
};
}

class TestInterventionPlan : public QObject {
    Q_OBJECT
    QList<QUrl> opened;

    static void participant()
    {
        ScreenTestHelpers::logInParticipant(7, QStringLiteral("ann.lee@example.org"));
        App::getInstance()->session()._profileObj.ParticipantActivityId_PersonalizedEducation = 314;
    }
    static PersonalizedEducationResult *screen(AppFixture &f)
    {
        return qobject_cast<PersonalizedEducationResult *>(f.app()->currentScreen());
    }
    // The shell's information popup has children of the same names: look inside the view.
    static QQuickItem *in(AppFixture &f, const QString &name)
    {
        PersonalizedEducationResult *s = screen(f);
        return s ? f.find(s->screenClip(), name) : nullptr;
    }
    static QString field(AppFixture &f, const QObject *root, const char *name)
    {
        return Ui::text(f.find(root, QString::fromLatin1(name)));
    }
    static QList<QQuickItem *> rows(QQuickItem *block)
    {
        QList<QQuickItem *> out;
        for (QQuickItem *c : block->childItems())
            if (c->property("symbol").toString() == QLatin1String("guidelineContentInternalMc"))
                out << c;
        return out;
    }
    QQuickItem *showControl(AppFixture &f, int topic, int row)
    {
        return f.find(screen(f)->topicBlocks().at(topic), QStringLiteral("planRow%1_%2").arg(topic + 1).arg(row + 1))
            ->findChild<QQuickItem *>(QStringLiteral("btnShow"));
    }
    void open(AppFixture &f, const QJsonObject &answer)
    {
        participant();
        opened.clear();
        SystemServices::instance()->setBrowserHandler([this](const QUrl &u) { opened << u; });
        f.net()->onJson(kList, answer);
        f.app()->changeScreen(QStringLiteral("PersonalizedEducationResult"));
        f.settle();
    }
    // Taps a row's show control as the participant would, scrolled into view first.
    bool tapShow(AppFixture &f, QQuickItem *btn)
    {
        TouchScroller *sc = screen(f)->scroller();
        const qreal y = btn->mapToItem(sc->content(), QPointF(0, 0)).y();
        sc->setScrollY(std::max<qreal>(0, y - 100));
        f.settle();
        return f.tap(btn);
    }

private slots:
    void initTestCase() { App::loadClass(); }
    void init()
    {
        AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD"});
        participant();
    }

    void asksForTheInterventionStage()
    {
        AppFixture f;
        participant();
        f.net()->queue(kList, ScriptedReply{200, QJsonDocument(courseList()).toJson(), false, true});
        f.app()->changeScreen(QStringLiteral("PersonalizedEducationResult"));
        f.settle();
        const RecordedRequest *req = f.net()->last(kList);
        QVERIFY(req);
        QCOMPARE(req->path, QStringLiteral("api/ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=7"));
        QCOMPARE(req->json(), (QJsonObject{{"participantSubModuleId", 314}, {"stage", "Intervention"}, {"UserId", 7}}));
        QVERIFY(!AppFixture::isShown(screen(f)->screenClip()));
        f.net()->release();
        f.settle();
        QVERIFY(AppFixture::isShown(screen(f)->screenClip()));
        QVERIFY(!AppFixture::isShown(in(f, "popupMc")));
    }

    void blocksAndRowsStandAtTheirPlaces_data()
    {
        QTest::addColumn<QList<int>>("plans");
        QTest::newRow("course: 2, 2, 3") << QList<int>{2, 2, 3};
        QTest::newRow("four each") << QList<int>{4, 4, 4};
        QTest::newRow("empty first topic") << QList<int>{0, 3, 1};
        QTest::newRow("empty middle and last") << QList<int>{1, 0, 0};
    }
    void blocksAndRowsStandAtTheirPlaces()
    {
        QFETCH(QList<int>, plans);
        AppFixture f;
        open(f, list({topicWith(0, 80, plans[0]), topicWith(1, 50, plans[1]), topicWith(2, 20, plans[2])}));
        const QList<QQuickItem *> blocks = screen(f)->topicBlocks();
        QCOMPARE(blocks.size(), 3);
        const QList<qreal> outer{40, 180, 310, 440};   // topics 1 and 3
        const QList<qreal> middle{40, 190, 330, 470};  // topic 2
        QCOMPARE(blocks[0]->y(), 36.0);
        for (int t = 0; t < 3; ++t) {
            QQuickItem *b = blocks[t];
            QCOMPARE(b->parentItem(), in(f, "scrollingContentMC"));
            const QList<QQuickItem *> r = rows(b);
            QCOMPARE(r.size(), plans[t]);
            for (int i = 0; i < r.size(); ++i)
                QCOMPARE(r[i]->y(), (t == 1 ? middle : outer)[i]);
            // The block holds its rows, and the next one follows 36 below it.
            if (!r.isEmpty())
                QVERIFY(b->height() >= r.last()->y() + r.last()->height());
            if (t < 2)
                QCOMPARE(blocks[t + 1]->y(), b->y() + b->height() + 36);
        }
        if (plans[1] == 0)  // no rows: just the title and score
            QVERIFY(blocks[1]->height() < 40);
    }

    void topicAndPlanFields()
    {
        AppFixture f;
        open(f, courseList());
        const QList<QQuickItem *> blocks = screen(f)->topicBlocks();
        // Scores as sent, no percent sign.
        const QStringList scores{"80", "33.3", "62.5"};
        for (int t = 0; t < 3; ++t) {
            QCOMPARE(field(f, blocks[t], "titleTxt"), kTitles[t]);
            QCOMPARE(field(f, blocks[t], "txt1"), scores[t]);
            const QJsonArray plans = coursePlans(t);
            const QList<QQuickItem *> r = rows(blocks[t]);
            QCOMPARE(r.size(), plans.size());
            for (int i = 0; i < r.size(); ++i) {
                const QJsonObject p = plans[i].toObject();
                QCOMPARE(field(f, r[i], "title1"), p["InterventionPlanTitle"].toString());
                QCOMPARE(field(f, r[i], "title2"), p["ActivityType"].toString());
                QCOMPARE(field(f, r[i], "dateTime"), p["CreatedDate"].toString());
                QQuickItem *info = f.find(r[i], "infoText");
                QCOMPARE(Ui::text(info), p["Description"].toString());
                QCOMPARE(info->property("textFormat").toInt(), int(Qt::RichText));
                QCOMPARE(f.find(r[i], "btnShow")->property("InterventionPlanId").toInt(), p["InterventionPlanId"].toInt());
            }
        }
    }

    void nullDateOrDescriptionKeepsTheDrawnText()
    {
        AppFixture f;
        QJsonObject t0 = topicWith(0, 80, 0);
        t0["InterventionPlans"] = QJsonArray{plan(11, "Worksheet", "Practice tool", QJsonValue::Null, QJsonValue::Null),
                                             plan(12, "Checklist", "Checklist", "2025-03-14", QJsonValue::Null)};
        open(f, list({t0, topicWith(1, 50, 1), topicWith(2, 20, 1)}));
        std::unique_ptr<QQuickItem> drawn(SymbolFactory::create(QStringLiteral("guidelineContentInternalMc")));
        const QList<QQuickItem *> r = rows(screen(f)->topicBlocks().at(0));
        QCOMPARE(field(f, r[0], "dateTime"), field(f, drawn.get(), "dateTime"));
        QCOMPARE(field(f, r[0], "infoText"), field(f, drawn.get(), "infoText"));
        QCOMPARE(field(f, r[1], "dateTime"), QStringLiteral("2025-03-14"));
        QCOMPARE(field(f, r[1], "infoText"), field(f, drawn.get(), "infoText"));
        QCOMPARE(field(f, r[0], "title1"), QStringLiteral("Worksheet"));
    }

    void missingTopicsGetEmptyBlocks_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void missingTopicsGetEmptyBlocks()
    {
        QFETCH(int, count);
        AppFixture f;
        QJsonArray topics;
        for (int t = 0; t < count; ++t)
            topics << topicWith(t, 70, 2);
        open(f, list(topics));
        QVERIFY(AppFixture::isShown(screen(f)->screenClip()));
        const QList<QQuickItem *> blocks = screen(f)->topicBlocks();
        QCOMPARE(blocks.size(), 3);
        for (int t = 0; t < 3; ++t) {
            QCOMPARE(field(f, blocks[t], "titleTxt").isEmpty(), t >= count);
            QCOMPARE(field(f, blocks[t], "txt1").isEmpty(), t >= count);
            QCOMPARE(rows(blocks[t]).size(), t < count ? 2 : 0);
        }
        QVERIFY(screen(f)->scroller()->isAttached());
    }

    void decisionsCarryTheirStatusTwice_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("status");
        QTest::newRow("agree") << "btnAgree" << "Confirmed";
        QTest::newRow("disagree") << "btnDisagree" << "Skip";
        QTest::newRow("close") << "btnPopupClose" << "Skip";
    }
    void decisionsCarryTheirStatusTwice()
    {
        QFETCH(QString, control);
        QFETCH(QString, status);
        AppFixture f;
        open(f, courseList());
        QVERIFY(tapShow(f, showControl(f, 1, 1)));  // plan 22
        QVERIFY(AppFixture::isShown(in(f, "popupMc")));
        f.net()->queue(kConfirm, ScriptedReply{200, R"({"url":null})", false, true});
        QVERIFY(f.tap(in(f, control)));
        const RecordedRequest *req = f.net()->last(kConfirm);
        QVERIFY(req);
        QCOMPARE(req->path, QStringLiteral("api/ParticipantActivities/ConfirmInterventionPlan?interventionPlanId=22"
                                           "&moduleId=1&status=%1&UserId=7").arg(status));
        QCOMPARE(req->json(), (QJsonObject{{"interventionPlanId", 22}, {"participantSubactivityId", 905},
                                           {"status", status}, {"UserId", 7}}));
        // A skip closes at once; a confirmation waits for its answer.
        QCOMPARE(AppFixture::isShown(in(f, "popupMc")), status == QLatin1String("Confirmed"));
        f.net()->release();
        f.settle();
        QCOMPARE(AppFixture::isShown(in(f, "popupMc")), status == QLatin1String("Confirmed"));
        QVERIFY(opened.isEmpty());
        QCOMPARE(f.net()->count(kList), 1);  // the list is not asked for again
    }

    // Each row says what the server has for its plan, so the participant sees what is left;
    // a decision shows on its row once the server has taken it.
    void eachPlanShowsItsDecision_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("skipped") << "btnDisagree" << urlAnswer(QJsonValue::Null) << "Skipped";
        QTest::newRow("confirmed") << "btnAgree" << urlAnswer("https://plans.example.org/p.pdf") << "Confirmed";
        QTest::newRow("refused by the server") << "btnDisagree"
                                               << QByteArray(R"({"IsError":true,"ErrorMessage":"Not yet."})")
                                               << "Not decided yet";
    }
    void eachPlanShowsItsDecision()
    {
        QFETCH(QString, control);
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        AppFixture f;
        QJsonObject l = courseList();
        QJsonObject result = l["result"].toObject();
        QJsonArray topics = result["Topics"].toArray();
        QJsonObject t0 = topics[0].toObject();
        QJsonArray plans = t0["InterventionPlans"].toArray();
        QJsonObject p0 = plans[0].toObject(), p1 = plans[1].toObject();
        p0["Status"] = "Confirmed";
        p1["Status"] = "Skip";
        plans[0] = p0;
        plans[1] = p1;
        t0["InterventionPlans"] = plans;
        topics[0] = t0;
        result["Topics"] = topics;
        l["result"] = result;
        open(f, l);
        auto decision = [&](int t, int r) {
            return field(f, showControl(f, t, r)->parentItem(), "lblDecision");
        };
        QCOMPARE(decision(0, 0), QStringLiteral("Confirmed"));
        QCOMPARE(decision(0, 1), QStringLiteral("Skipped"));
        QCOMPARE(decision(1, 0), QStringLiteral("Not decided yet"));  // no Status: undecided
        QVERIFY(tapShow(f, showControl(f, 1, 0)));
        f.net()->queue(kConfirm, ScriptedReply{200, answer, false, true});
        QVERIFY(f.tap(in(f, control)));
        QCOMPARE(decision(1, 0), QStringLiteral("Not decided yet"));  // not before the server has it
        f.net()->release();
        f.settle();
        QCOMPARE(decision(1, 0), shown);
        QCOMPARE(decision(1, 1), QStringLiteral("Not decided yet"));
    }

    void confirmationOpensTheDownload_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("browser");
        QTest::newRow("https address") << 200 << urlAnswer("https://127.0.0.1:8443/plans/cardiorenal-agents-summary.html")
                                       << true << "https://127.0.0.1:8443/plans/cardiorenal-agents-summary.html";
        QTest::newRow("http address") << 200 << urlAnswer("http://cme.example.org/plans/a.pdf?x=1&y=2")
                                      << true << "http://cme.example.org/plans/a.pdf?x=1&y=2";
        QTest::newRow("null address") << 200 << urlAnswer(QJsonValue::Null) << false << "";
        QTest::newRow("no address") << 200 << QByteArray(R"({"Message":"ok"})") << false << "";
        QTest::newRow("failed") << 500 << QByteArray(R"({"Message":"Error","ExceptionMessage":"Plan not found."})")
                                << false << "";
    }
    void confirmationOpensTheDownload()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(bool, closes);
        QFETCH(QString, browser);
        AppFixture f;
        open(f, courseList());
        QVERIFY(tapShow(f, showControl(f, 1, 1)));
        f.net()->on(kConfirm, status, answer);
        QVERIFY(f.tap(in(f, "btnAgree")));
        QCOMPARE(AppFixture::isShown(in(f, "popupMc")), !closes);
        QCOMPARE(opened, browser.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(browser)});
        if (!closes) {  // the participant can agree again, or skip
            while (!f.dialogs().isEmpty())
                QVERIFY(f.closeDialog());
            QVERIFY(f.tap(in(f, "btnDisagree")));
            QVERIFY(!AppFixture::isShown(in(f, "popupMc")));
            QCOMPARE(f.net()->last(kConfirm)->query("status"), QStringLiteral("Skip"));
        }
    }

    void onlyWebAddressesReachTheBrowser_data()
    {
        QTest::addColumn<QJsonValue>("url");
        QTest::newRow("javascript") << QJsonValue("javascript:alert(document.cookie)");
        QTest::newRow("file") << QJsonValue("file:///etc/passwd");
        QTest::newRow("android intent") << QJsonValue("intent://scan/#Intent;scheme=zxing;end");
        QTest::newRow("ftp") << QJsonValue("ftp://files.example.org/plan.pdf");
        QTest::newRow("data") << QJsonValue("data:text/html,<script>alert(1)</script>");
        QTest::newRow("relative path") << QJsonValue("plans/a1c-target-worksheet.html");
        QTest::newRow("empty") << QJsonValue("");
        QTest::newRow("not a text") << QJsonValue(42);
    }
    void onlyWebAddressesReachTheBrowser()
    {
        QFETCH(QJsonValue, url);
        AppFixture f;
        LogSink log;
        open(f, courseList());
        QVERIFY(tapShow(f, showControl(f, 0, 0)));
        f.net()->onJson(kConfirm, QJsonObject{{"url", url}});
        QVERIFY(f.tap(in(f, "btnAgree")));
        f.settle(20);
        QVERIFY(opened.isEmpty());
        QVERIFY(!AppFixture::isShown(in(f, "popupMc")));
        QTRY_VERIFY_WITH_TIMEOUT(!log.entries.filter("refused to open").isEmpty(), 2000);
        QVERIFY(log.entries.filter("refused to open").first().startsWith("error|"));
        QVERIFY(log.entries.filter("refused to open").first().endsWith("|PersonalizedEducationResult"));
    }

    void oneHandlerPerControlAndTheLastChosenPlan()
    {
        AppFixture f;
        open(f, courseList());
        f.net()->onJson(kConfirm, QJsonObject{{"url", QJsonValue::Null}});
        // Opened and closed several times, from different rows.
        QVERIFY(tapShow(f, showControl(f, 0, 0)));
        QVERIFY(f.tap(in(f, "btnPopupClose")));
        QVERIFY(tapShow(f, showControl(f, 2, 2)));
        QVERIFY(f.tap(in(f, "btnDisagree")));
        QVERIFY(tapShow(f, showControl(f, 0, 1)));
        QVERIFY(f.tap(in(f, "btnPopupClose")));
        QCOMPARE(f.net()->count(kConfirm), 3);
        QStringList skipped;
        for (const RecordedRequest &r : f.net()->requestsTo(kConfirm))
            skipped << r.query("interventionPlanId") + ':' + r.query("status");
        QCOMPARE(skipped, (QStringList{"11:Skip", "33:Skip", "12:Skip"}));
        // The last row opened is the one agreed to, with one request per tap.
        QVERIFY(tapShow(f, showControl(f, 1, 0)));
        QVERIFY(tapShow(f, showControl(f, 1, 1)));  // the popup's backdrop holds taps: still plan 21
        QVERIFY(f.tap(in(f, "btnAgree")));
        QCOMPARE(f.net()->count(kConfirm), 4);
        QCOMPARE(f.net()->last(kConfirm)->query("interventionPlanId"), QStringLiteral("21"));
        QCOMPARE(f.net()->last(kConfirm)->json()["interventionPlanId"].toInt(), 21);
        QCOMPARE(f.net()->last(kConfirm)->query("status"), QStringLiteral("Confirmed"));
    }

    void layoutScrollerAndLeaving_data() { ScreenTestHelpers::addProfilePlaceRows(); }
    void layoutScrollerAndLeaving()
    {
        QFETCH(QString, profile);
        QFETCH(QPointF, place);
        AppFixture f(profile);
        open(f, courseList());
        PersonalizedEducationResult *s = screen(f);
        QCOMPARE(s->container()->parentItem(), f.app()->clipHolder());
        QCOMPARE(s->container()->position(), place);
        QCOMPARE(s->screenClip()->parentItem(), s->container());
        QQuickItem *frame = in(f, "scrollingContainer");
        TouchScroller *sc = s->scroller();
        QVERIFY(sc->isAttached());
        QCOMPARE(sc->content(), in(f, "scrollingContentMC"));
        QCOMPARE(sc->viewport(), QRectF(-60, 40, frame->width() + 80, frame->height()));
        // Scrolled to the end, the last row of topic 3 is in the window.
        const qreal contentHeight = sc->flickable()->property("contentHeight").toReal();
        sc->setScrollY(contentHeight - frame->height());
        f.settle();
        QQuickItem *last = rows(s->topicBlocks().at(2)).last();
        QVERIFY(last->mapToItem(s->container(), QPointF(0, last->height())).y() <= 40 + frame->height());
        QVERIFY(f.tap(in(f, "btnClose")));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        f.settle();
        QVERIFY(f.instances("guidelineMc").isEmpty());
        QVERIFY(f.instances("guidelineContentMc").isEmpty());
        QCOMPARE(f.app()->clipHolder()->childItems().size(), 1);
    }

    // A plan list that never came: one dialog says the server cannot be reached, and leads home.
    void unreachableListSaysSoAndLeadsHome()
    {
        AppFixture f;
        participant();
        f.net()->on(kList, 0, QByteArray());
        f.app()->changeScreen(QStringLiteral("PersonalizedEducationResult"));
        f.settle();
        QCOMPARE(f.dialogs().size(), 1);
        QCOMPARE(f.dialogTitle(), QStringLiteral("Course Server"));
        QVERIFY(f.closeDialog());
        f.settle();
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QVERIFY(f.instances("guidelineMc").isEmpty());
    }

    void listAfterLeavingOrFailedLeavesNothing_data()
    {
        QTest::addColumn<bool>("leaveFirst");
        QTest::newRow("answer after leaving") << true;
        QTest::newRow("failed list") << false;
    }
    void listAfterLeavingOrFailedLeavesNothing()
    {
        QFETCH(bool, leaveFirst);
        AppFixture f;
        participant();
        if (leaveFirst)
            f.net()->queue(kList, ScriptedReply{200, QJsonDocument(courseList()).toJson(), false, true});
        else
            f.net()->on(kList, 500, R"({"Message":"Error","ExceptionMessage":"No plans."})");
        f.app()->changeScreen(QStringLiteral("PersonalizedEducationResult"));
        f.settle();
        if (!leaveFirst) {
            QVERIFY(!AppFixture::isShown(screen(f)->screenClip()));
            QVERIFY(screen(f)->topicBlocks().isEmpty());
        }
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        f.settle();
        f.net()->release();
        f.settle();
        QVERIFY(f.instances("guidelineMc").isEmpty());
        QVERIFY(f.instances("guidelineContentMc").isEmpty());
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
        open(f, courseList());
        f.screenshot(QStringLiteral("intervention-plan"));
        TouchScroller *sc = screen(f)->scroller();
        sc->setScrollY(sc->flickable()->property("contentHeight").toReal() - in(f, "scrollingContainer")->height());
        f.screenshot(QStringLiteral("intervention-plan-end"));
        QVERIFY(tapShow(f, showControl(f, 2, 1)));
        f.screenshot(QStringLiteral("intervention-plan-popup"));
    }
};

SOLVANE_TEST_MAIN(TestInterventionPlan)
#include "tst_interventionplan.moc"
