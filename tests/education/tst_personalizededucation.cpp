// The score summary after case 3: what it asks for, what it shows, what it stores.
#include "AppFixture.h"
#include "ScreenTestHelpers.h"
#include "education/PersonalizedEducation.h"
#include "platform/DeviceStore.h"
#include "platform/SymbolFactory.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonArray>
#include <QTest>

using App = Mavrin_Activity_MobileApp;

namespace {
const char *kRoute = "api/Activities/SubModuleLevelSummary";

const QString kTopic1 = QStringLiteral(
    "<b>Individualised glycaemic targets and timely intensification.</b> An A1C goal below 7% suits most "
    "non-pregnant adults; a less stringent goal (below 8%) suits limited life expectancy or frailty. When the goal "
    "is not met, therapy is intensified without delay, choosing agents that fit the patient's priorities, and the "
    "A1C is rechecked about 3 months after each change.");
const QString kTopic2 = QStringLiteral(
    "<b>Cardiorenal protection: choosing agents with heart and kidney benefit.</b> In established cardiovascular "
    "disease, an SGLT2 inhibitor or a GLP-1 receptor agonist with proven benefit is added whatever the A1C. In "
    "chronic kidney disease with an eGFR of 20 or more, an SGLT2 inhibitor slows progression; in heart failure an "
    "SGLT2 inhibitor is recommended. Metformin is reduced to at most 1,000 mg a day at an eGFR of 30 to 45 and "
    "stopped below 30.");
const QString kTopic3 = QStringLiteral(
    "<b>Insulin: starting, titrating, and preventing hypoglycaemia.</b> Basal insulin is started at 10 units a day "
    "(or 0.1 to 0.2 units/kg a day) alongside the other agents and raised by 2 units every 3 days until the fasting "
    "glucose is 80 to 130 mg/dL. An unexplained low below 70 mg/dL calls for a 10 to 20% dose reduction; a low is "
    "treated with 15 to 20 g of glucose and rechecked after 15 minutes.");

QJsonObject topic(const QString &description, double score, const QString &status)
{
    return {{"TopicDescription", description}, {"Score", score}, {"TopicStatus", status}};
}

QJsonArray threeTopics()
{
    return {topic(kTopic1, 80, "Proficient"), topic(kTopic2, 33.3, "Needs Improvement"),
            topic(kTopic3, 62.5, "Developing")};
}

QJsonObject summary(const QJsonValue &peers, const QJsonValue &own, const QJsonArray &topics, int subModuleId = 41)
{
    return {{"Summary",
             QJsonObject{{"ParticipantSubModuleId", subModuleId},
                         {"PeersScore", peers},
                         {"ParticipantPreScore", own},
                         {"Topics", topics}}}};
}
}

class TestPersonalizedEducation : public QObject {
    Q_OBJECT

    static void participant()
    {
        ScreenTestHelpers::logInParticipant(7, QStringLiteral("ann.lee+cme@example.org"));
    }
    static PersonalizedEducation *screen(AppFixture &f)
    {
        return qobject_cast<PersonalizedEducation *>(f.app()->currentScreen());
    }
    // The shell's information popup has children of the same names: look inside the view.
    static QQuickItem *in(AppFixture &f, const char *name)
    {
        PersonalizedEducation *s = screen(f);
        return s ? f.find(s->screenClip(), QString::fromLatin1(name)) : nullptr;
    }
    static QString textIn(AppFixture &f, const QString &name) { return Ui::text(in(f, qPrintable(name))); }
    // Opens the screen with the summary answered.
    static void open(AppFixture &f, const QJsonObject &answer)
    {
        f.net()->onJson(kRoute, answer);
        f.app()->changeScreen(QStringLiteral("PersonalizedEducation"));
        f.settle();
    }

private slots:
    // The real screen table first; then stand-ins for the screens around this one.
    void initTestCase() { App::loadClass(); }
    void init()
    {
        AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD"});
        participant();
    }

    void asksForTheParticipantsSummaryAndWaitsHidden()
    {
        AppFixture f;
        participant();
        f.net()->queue(kRoute, ScriptedReply{200, QJsonDocument(summary(62.5, 40, threeTopics())).toJson(), false, true});
        f.app()->changeScreen(QStringLiteral("PersonalizedEducation"));
        f.settle();
        const RecordedRequest *req = f.net()->last(kRoute);
        QVERIFY(req);
        QCOMPARE(req->method, QByteArray("POST"));
        QCOMPARE(req->path, QStringLiteral("api/Activities/SubModuleLevelSummary?UserId=7"));
        QCOMPARE(req->json(), (QJsonObject{{"UserId", 7}}));
        QVERIFY(f.find("preAssessmentResultMc"));
        QVERIFY(!f.shows("preAssessmentResultMc"));
        QVERIFY(f.app()->loadingVisible());
        f.net()->release();
        f.settle();
        QVERIFY(f.shows("preAssessmentResultMc"));
        QVERIFY(!f.app()->loadingVisible());
    }

    void scoresAndBars_data()
    {
        QTest::addColumn<double>("peers");
        QTest::addColumn<double>("own");
        QTest::addColumn<QString>("peersText");
        QTest::addColumn<QString>("ownText");
        QTest::addColumn<double>("peersBar");
        QTest::addColumn<double>("ownBar");
        QTest::addColumn<int>("peersCount");  // -1: not sent
        QTest::newRow("halves") << 62.5 << 40.0 << "62.5%" << "40%" << 218.75 << 140.0 << -1;
        QTest::newRow("whole numbers") << 70.0 << 70.0 << "70%" << "70%" << 245.0 << 245.0 << -1;
        QTest::newRow("zero and full") << 0.0 << 100.0 << "0%" << "100%" << 0.0 << 350.0 << -1;
        QTest::newRow("above 100 not clamped") << 120.0 << 250.5 << "120%" << "250.5%" << 420.0 << 876.75 << -1;
        QTest::newRow("shortest round trip") << (200.0 / 3) << 0.1 << "66.66666666666667%" << "0.1%"
                                             << 350 * (200.0 / 3) / 100 << 0.35 << -1;
        // Nobody else finished: the peers' figure would be the participant's own.
        QTest::newRow("no peers yet") << 40.0 << 40.0 << "No peers yet" << "40%" << 0.0 << 140.0 << 1;
        QTest::newRow("peers") << 62.5 << 40.0 << "62.5%" << "40%" << 218.75 << 140.0 << 2;
    }
    void scoresAndBars()
    {
        QFETCH(double, peers);
        QFETCH(double, own);
        QFETCH(QString, peersText);
        QFETCH(QString, ownText);
        QFETCH(double, peersBar);
        QFETCH(double, ownBar);
        QFETCH(int, peersCount);
        AppFixture f;
        participant();
        QJsonObject answer = summary(peers, own, threeTopics());
        if (peersCount >= 0) {
            QJsonObject sum = answer.value("Summary").toObject();
            sum.insert("PeersCount", peersCount);
            answer.insert("Summary", sum);
        }
        open(f, answer);
        QCOMPARE(textIn(f, "peersPercentage"), peersText);
        QCOMPARE(textIn(f, "option1Data"), ownText);
        QCOMPARE(textIn(f, "option2Data"), peersText);
        QCOMPARE(in(f, "barPeers")->width(), peersBar);
        QCOMPARE(in(f, "barKm")->width(), ownBar);
    }

    void topicTextsAndScoreLines()
    {
        AppFixture f;
        participant();
        open(f, summary(62.5, 40, threeTopics()));
        const QStringList descriptions{"questionText", "questionText1", "questionText2"};
        const QStringList expected{kTopic1, kTopic2, kTopic3};
        for (int i = 0; i < 3; ++i) {
            QQuickItem *field = in(f, qPrintable(descriptions[i]));
            QCOMPARE(Ui::text(field), expected[i]);
            QCOMPARE(field->property("textFormat").toInt(), int(Qt::RichText));
        }
        // The status word exactly as sent, no other blanks.
        QCOMPARE(textIn(f, "txt1"), QStringLiteral("Your score: 80% - Proficient"));
        QCOMPARE(textIn(f, "txt2"), QStringLiteral("Your score: 33.3% - Needs Improvement"));
        QCOMPARE(textIn(f, "txt3"), QStringLiteral("Your score: 62.5% - Developing"));
    }

    void missingTopicsLeaveTheirBlockEmpty_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void missingTopicsLeaveTheirBlockEmpty()
    {
        QFETCH(int, count);
        AppFixture f;
        participant();
        const QJsonArray all = threeTopics();
        QJsonArray topics;
        for (int i = 0; i < count; ++i)
            topics << all[i];
        open(f, summary(62.5, 40, topics));
        QVERIFY(f.shows("preAssessmentResultMc"));
        const QStringList descriptions{"questionText", "questionText1", "questionText2"};
        const QStringList lines{"txt1", "txt2", "txt3"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(textIn(f, descriptions[i]).isEmpty(), i >= count);
            QCOMPARE(textIn(f, lines[i]).isEmpty(), i >= count);
        }
        QVERIFY(screen(f)->scroller()->isAttached());
    }

    void storesTheSubModuleAndEmptiesTheTestResult()
    {
        AppFixture f;
        participant();
        App::getInstance()->session()._testResult = QJsonArray{QJsonObject{{"QuestionId", 3}}};
        open(f, summary(62.5, 40, threeTopics(), 41));
        QCOMPARE(DeviceStore::get("ParticipantSubModuleId").toDouble(), 41.0);
        QVERIFY(App::getInstance()->session()._testResult.isEmpty());
        // Every opening overwrites the key with the value just received.
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        open(f, summary(62.5, 40, threeTopics(), 58));
        const QVariant stored = DeviceStore::get("ParticipantSubModuleId");
        QCOMPARE(stored.toDouble(), 58.0);
        bool isNumber = false;
        stored.toString().toDouble(&isNumber);
        QVERIFY(isNumber);
    }

    void overlayThenClose_data()
    {
        QTest::addColumn<bool>("finishFirst");
        QTest::newRow("after the overlay") << true;
        QTest::newRow("with the overlay still up") << false;
    }
    void overlayThenClose()
    {
        QFETCH(bool, finishFirst);
        AppFixture f;
        participant();
        open(f, summary(62.5, 40, threeTopics()));
        QVERIFY(AppFixture::isShown(in(f, "preass")));
        QVERIFY(AppFixture::isShown(in(f, "btnFinish")));
        if (finishFirst) {
            QVERIFY(f.tap(in(f, "btnFinish")));
            QVERIFY(!AppFixture::isShown(in(f, "preass")));
            QVERIFY(!AppFixture::isShown(in(f, "btnFinish")));
            QVERIFY(AppFixture::isShown(in(f, "scrollingContentMC")));
        }
        QVERIFY(f.tap(in(f, "btnClose")));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        f.settle();
        QVERIFY(f.instances("preAssessmentResultMc").isEmpty());
    }

    void layoutAndScroller_data() { ScreenTestHelpers::addProfilePlaceRows(); }
    void layoutAndScroller()
    {
        QFETCH(QString, profile);
        QFETCH(QPointF, place);
        AppFixture f(profile);
        participant();
        open(f, summary(62.5, 40, threeTopics()));
        PersonalizedEducation *s = screen(f);
        QVERIFY(s && s->container());
        QCOMPARE(s->container()->parentItem(), f.app()->clipHolder());
        QCOMPARE(s->container()->position(), place);
        QCOMPARE(s->screenClip()->parentItem(), s->container());
        QQuickItem *frame = in(f, "scrollingContainer");
        TouchScroller *sc = s->scroller();
        QVERIFY(sc->isAttached());
        QCOMPARE(sc->content(), in(f, "scrollingContentMC"));
        QCOMPARE(sc->viewport(), QRectF(-60, 40, frame->width() + 80, frame->height()));
        // The topics run below the window: the content can be scrolled to the third one.
        const qreal contentHeight = sc->flickable()->property("contentHeight").toReal();
        QVERIFY(contentHeight > frame->height());
        QVERIFY(f.tap(in(f, "btnFinish")));
        sc->setScrollY(contentHeight - frame->height());
        f.settle();
        QQuickItem *last = in(f, "txt3");
        const QPointF bottom = last->mapToItem(s->container(), QPointF(0, last->height()));
        QVERIFY2(bottom.y() <= 40 + frame->height(), qPrintable(QString::number(bottom.y())));
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        QVERIFY(!sc->isAttached());  // the screen object goes at the next turn
        f.settle();
        QVERIFY(f.instances("preAssessmentResultMc").isEmpty());
        QCOMPARE(f.app()->clipHolder()->childItems().size(), 1);  // the dashboard's view only
    }

    void failedSummaryStoresNothingAndStaysHidden()
    {
        AppFixture f;
        participant();
        f.net()->on(kRoute, 500, R"({"Message":"Server error","ExceptionMessage":"The summary is not available."})");
        f.app()->changeScreen(QStringLiteral("PersonalizedEducation"));
        f.settle();
        QVERIFY(!f.shows("preAssessmentResultMc"));
        QVERIFY(!DeviceStore::has("ParticipantSubModuleId"));
        QCOMPARE(f.net()->count(kRoute), 1);
        QCOMPARE(f.dialogTitle(), QStringLiteral("Server error"));
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        f.settle();
        QVERIFY(f.instances("preAssessmentResultMc").isEmpty());
    }

    // A summary that never came: one dialog says the server cannot be reached, and leads home.
    void unreachableSummarySaysSoAndLeadsHome()
    {
        AppFixture f;
        participant();
        f.net()->on(kRoute, 0, QByteArray());
        f.app()->changeScreen(QStringLiteral("PersonalizedEducation"));
        f.settle();
        QVERIFY(!f.shows("preAssessmentResultMc"));
        QCOMPARE(f.dialogs().size(), 1);
        QCOMPARE(f.dialogTitle(), QStringLiteral("Course Server"));
        QVERIFY(f.closeDialog());
        f.settle();
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QVERIFY(f.instances("preAssessmentResultMc").isEmpty());
    }

    void summaryAfterLeavingChangesNothing()
    {
        AppFixture f;
        participant();
        f.net()->queue(kRoute, ScriptedReply{200, QJsonDocument(summary(62.5, 40, threeTopics())).toJson(), false, true});
        f.app()->changeScreen(QStringLiteral("PersonalizedEducation"));
        f.settle();
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        f.settle();
        f.net()->release();
        f.settle();
        QVERIFY(f.instances("preAssessmentResultMc").isEmpty());
        QVERIFY(!DeviceStore::has("ParticipantSubModuleId"));
        QCOMPARE(f.app()->clipHolder()->childItems().size(), 1);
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
        participant();
        f.find("lblWelcomeUser")->setProperty("text", QStringLiteral("Welcome Ann Q Lee"));
        open(f, summary(62.5, 40, threeTopics()));
        f.screenshot(QStringLiteral("education-summary-overlay"));
        QVERIFY(f.tap(in(f, "btnFinish")));
        f.screenshot(QStringLiteral("education-summary"));
        TouchScroller *sc = screen(f)->scroller();
        sc->setScrollY(sc->flickable()->property("contentHeight").toReal() - in(f, "scrollingContainer")->height());
        f.screenshot(QStringLiteral("education-summary-end"));
    }
};

SOLVANE_TEST_MAIN(TestPersonalizedEducation)
#include "tst_personalizededucation.moc"
