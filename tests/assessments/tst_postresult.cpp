#include "AppFixture.h"
#include "ScreenTestHelpers.h"
#include "AssessmentData.h"
#include "assessments/LayoutBounds.h"
#include "assessments/PostResultClass.h"
#include "assessments/TestClass.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonArray>
#include <QTest>

using App = Mavrin_Activity_MobileApp;

namespace {
QJsonObject record(const QJsonValue &qid, const QJsonValue &options, const QJsonValue &shares,
                   const QJsonValue &rational = "Because.")
{
    return QJsonObject{{"QuestionId", qid},     {"CorrectAnswer", "Below 7.0%"}, {"ParticipantAnswer", "Below 8.0%"},
                       {"Options", options},    {"OptionPercentage", shares},   {"Rational", rational}};
}

QString resultText(const QJsonArray &status) { return QJsonDocument(QJsonObject{{"Status", status}}).toJson(); }

QJsonObject loaded(const QJsonValue &id, const QString &text)
{
    return QJsonObject{{"QuestionId", id}, {"QuestionText", text}, {"QuestionHint", ""}, {"options", QJsonArray()}};
}

struct Review {
    AppFixture f;
    explicit Review(const QString &profile = "ipad") : f(profile)
    {
        ScreenTestHelpers::showLoggedInHeader(f);
    }
    void open(const QString &result, const QJsonArray &questions)
    {
        App::getInstance()->session()._postTestResult = result;
        App::getInstance()->session()._postTestQuestionData = questions;
        f.app()->changeScreen("POST_RESULT");
        f.settle();
    }
    PostResultClass *screen() const { return qobject_cast<PostResultClass *>(f.app()->currentScreen()); }
    QQuickItem *find(const QString &name) const { return f.find(screen()->container(), name); }
    QList<QQuickItem *> items() const
    {
        QList<QQuickItem *> out = f.instances("questionDetailMc");
        std::sort(out.begin(), out.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return out;
    }
    QString field(QQuickItem *item, const QString &name) const { return Ui::text(f.find(item, name)); }
};
}

class TestPostResult : public QObject {
    Q_OBJECT
    QStringList &log = AppFixture::blankScreenLog;

private slots:
    void init()
    {
        AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD"});
        App::registerScreen("POSTTEST", [](CourseSession &s) { return new TestClass(s, "Post"); });
        App::registerScreen("POST_RESULT", [](CourseSession &s) { return new PostResultClass(s); });
        log.clear();
    }

    void rationale_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("plain") << "Metformin first." << "Metformin first.";
        QTest::newRow("one em") << "A goal <em>below 7%</em> suits most." << "A goal <i>below 7%</i> suits most.";
        QTest::newRow("runs of em") << "<em><em>frailty</em></em> matters" << "<i>frailty</i> matters";
        QTest::newRow("three in a run") << "<em><em><em>x</em></em></em>" << "<i>x</i>";
        QTest::newRow("capitals") << "<EM>SGLT2</EM> and <Em>GLP-1</eM>" << "<i>SGLT2</i> and <i>GLP-1</i>";
        QTest::newRow("not consecutive") << "<em> <em>a</em> </em>" << "<i> <i>a</i> </i>";
        QTest::newRow("other tags kept") << "<emphasis>x</emphasis> <b>y</b>" << "<emphasis>x</emphasis> <b>y</b>";
        QTest::newRow("line feeds dropped") << "Level 1:\n< 70 mg/dL\n\nLevel 2" << "Level 1:< 70 mg/dLLevel 2";
        QTest::newRow("only line feeds go") << "a\r\nb<br>c" << "a\rb<br>c";
        QTest::newRow("double quotes") << "the \"goal\" is" << "the 'goal' is";
        QTest::newRow("quotes in attributes")
            << "See <a href=\"https://example.org/soc\">the \"standards\"</a>."
            << "See <a href='https://example.org/soc'>the 'standards'</a>.";
        QTest::newRow("all rules") << "<EM><em>\"Treat\"</em></EM>\nwith 15 g" << "<i>'Treat'</i>with 15 g";
        QTest::newRow("empty") << "" << "";
    }
    void rationale()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(PostResultClass::formatRationale(input), output);
    }

    // Percentages and bars, with every shape of OptionPercentage the record may have.
    void percentagesAndBars_data()
    {
        QTest::addColumn<QJsonValue>("shares");
        QTest::addColumn<QStringList>("texts");   // option1Data … option4Data, "-" for untouched
        QTest::addColumn<QList<qreal>>("bars");
        QTest::newRow("four") << QJsonValue("12,64,18,6") << QStringList{"12%", "64%", "18%", "6%"}
                              << QList<qreal>{12, 64, 18, 6};
        QTest::newRow("empty entry") << QJsonValue("0,,45,55") << QStringList{"0%", "0%", "45%", "55%"}
                                     << QList<qreal>{0, 0, 45, 55};
        QTest::newRow("three") << QJsonValue("9,85,6") << QStringList{"9%", "85%", "6%", "-"} << QList<qreal>{9, 85, 6, 0};
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QStringList{"0%", "0%", "0%", "0%"}
                              << QList<qreal>{0, 0, 0, 0};
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QStringList{"0%", "0%", "0%", "0%"}
                                 << QList<qreal>{0, 0, 0, 0};
        QTest::newRow("all empty text") << QJsonValue("") << QStringList{"0%", "-", "-", "-"} << QList<qreal>{0, 0, 0, 0};
    }
    void percentagesAndBars()
    {
        QFETCH(QJsonValue, shares);
        QFETCH(QStringList, texts);
        QFETCH(QList<qreal>, bars);
        Review r;
        QJsonObject rec = record(501, "Below 6.0%,Below 7.0%,Below 8.0%,Below 9.0%", shares);
        if (shares.isUndefined())
            rec.remove("OptionPercentage");
        r.open(resultText({rec}), {loaded(501, "Q")});
        QCOMPARE(r.items().size(), 1);
        QQuickItem *item = r.items().first();
        for (int k = 1; k <= 4; ++k) {
            QCOMPARE(r.field(item, QStringLiteral("option%1Data").arg(k)), texts[k - 1] == "-" ? QString() : texts[k - 1]);
            QCOMPARE(r.f.find(item, QStringLiteral("barOption%1").arg(k))->height(), bars[k - 1]);
        }
    }

    // Only this participant's own answer counted: no shares to compare with.
    void noOtherParticipants_data()
    {
        QTest::addColumn<int>("respondents");
        QTest::addColumn<bool>("noPeers");
        QTest::newRow("only this participant") << 1 << true;
        QTest::newRow("others too") << 3 << false;
        QTest::newRow("not said") << -1 << false;
    }
    void noOtherParticipants()
    {
        QFETCH(int, respondents);
        QFETCH(bool, noPeers);
        Review r;
        QJsonObject rec = record(501, "Below 6.0%,Below 7.0%,Below 8.0%,Below 9.0%", "0,100,0,0");
        if (respondents >= 0)
            rec.insert("Respondents", respondents);
        r.open(resultText({rec}), {loaded(501, "Q")});
        QQuickItem *item = r.items().first();
        QCOMPARE(r.field(item, "lblOthersCaption"),
                 noPeers ? QStringLiteral("No other participants have answered yet") : QStringLiteral("How participants answered"));
        QCOMPARE(r.field(item, "option2Data"), noPeers ? QString() : QStringLiteral("100%"));
        QCOMPARE(r.f.find(item, "barOption2")->height(), noPeers ? 0.0 : 100.0);
    }

    void buildItems_data()
    {
        QTest::addColumn<QJsonValue>("recordId");
        QTest::addColumn<QJsonArray>("questions");
        QTest::addColumn<QString>("text");
        const QJsonArray q{loaded(501, "first"), loaded("502", "second"), loaded(501, "first, again")};
        QTest::newRow("number") << QJsonValue(502) << q << "second";
        QTest::newRow("text matches number") << QJsonValue("501") << q << "first, again";
        QTest::newRow("last of several") << QJsonValue(501) << q << "first, again";
        QTest::newRow("none") << QJsonValue(999) << q << "";
        QTest::newRow("no questions loaded") << QJsonValue(501) << QJsonArray() << "";
    }
    void buildItems()
    {
        QFETCH(QJsonValue, recordId);
        QFETCH(QJsonArray, questions);
        QFETCH(QString, text);
        const auto items = PostResultClass::buildItems(resultText({record(recordId, "A,B, C", "1,2,3")}), questions);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].QuestionText, text);
        QCOMPARE(items[0].QuestionId, recordId);
        QCOMPARE(items[0].Options, (QStringList{"A", "B", " C"}));
        QCOMPARE(items[0].OptionsPercentage, (QStringList{"1", "2", "3"}));
    }

    void fieldsOfAnItem()
    {
        Review r;
        QJsonObject rec = record(5, "Metformin, 1,000 mg,Insulin,Stop", "50,25,25,0",
                                 "Reduce to <EM>at most</em>\n1,000 mg, \"not\" stop.");
        rec.insert("ParticipantAnswer", QJsonValue::Null);
        QJsonObject second = record(6, "Yes,No", "70,30", QJsonValue::Null);
        second.remove("CorrectAnswer");
        r.open(resultText({rec, second}), {loaded(5, "The eGFR falls to <b>38</b>. What now?")});
        const auto items = r.items();
        QCOMPARE(items.size(), 2);
        QQuickItem *a = items[0];
        QCOMPARE(r.field(a, "questionNum"), QStringLiteral("1"));
        QCOMPARE(r.field(a, "questionText"), QStringLiteral("The eGFR falls to <b>38</b>. What now?"));
        QCOMPARE(r.f.find(a, "questionText")->property("textFormat").toInt(), int(Qt::RichText));
        QCOMPARE(r.field(a, "correctOption"), QStringLiteral("Below 7.0%"));
        QCOMPARE(r.field(a, "userOption"), QString());  // null answer: empty
        // A comma inside an option text cuts it in two; the fifth piece has no row.
        QCOMPARE(r.field(a, "textOption1"), QStringLiteral("Metformin"));
        QCOMPARE(r.field(a, "textOption2"), QStringLiteral(" 1"));
        QCOMPARE(r.field(a, "textOption4"), QStringLiteral("Insulin"));
        const QString rationale = r.field(a, "rationalText");
        QVERIFY(rationale.endsWith("Reduce to <i>at most</i>1,000 mg, 'not' stop."));
        QVERIFY(rationale.contains("#0000FF"));
        QQuickItem *b = items[1];
        QCOMPARE(r.field(b, "questionNum"), QStringLiteral("2"));
        QCOMPARE(r.field(b, "questionText"), QString());  // no loaded question with that id
        QCOMPARE(r.field(b, "correctOption"), QString());
        QCOMPARE(r.field(b, "rationalText"), QString());
        QCOMPARE(r.field(b, "textOption2"), QStringLiteral("No"));
        QCOMPARE(r.field(b, "textOption3"), QString());  // default content
        QCOMPARE(r.f.instances("questionDetailMc").size(), 2);
        QCOMPARE(r.f.net()->requests.size(), 0);  // no web API call
    }

    void layout_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<int>("count");
        QTest::newRow("ipad, ten") << "ipad" << 10;
        QTest::newRow("android, ten") << "android" << 10;
        QTest::newRow("ipad, none") << "ipad" << 0;
    }
    void layout()
    {
        QFETCH(QString, profile);
        QFETCH(int, count);
        Review r(profile);
        r.open(QJsonDocument(AssessmentData::postSaveAccepted(count)).toJson(), QJsonArray());
        PostResultClass *s = r.screen();
        QCOMPARE(s->container()->position(), profile == "android" ? QPointF(236, 136) : QPointF(106, 112));
        const auto items = r.items();
        QCOMPARE(items.size(), count);
        qreal P = 0;
        for (int i = 0; i < count; ++i) {
            QCOMPARE(items[i]->y(), P);
            QCOMPARE(r.field(items[i], "questionNum"), QString::number(i + 1));
            QQuickItem *line = r.f.find(items[i], "lineMc");
            // The line went to the item's height + 10, so it is now the item's lowest part.
            QCOMPARE(LayoutBounds::extent(items[i]).height(), line->y() + line->height());
            const qreal itemHeight = line->y() - 10;
            P += itemHeight + 50;
            // The separator sits under the rationale.
            QQuickItem *rt = r.f.find(items[i], "rationalText");
            QVERIFY(line->y() > rt->mapToItem(items[i], QPointF(0, rt->height())).y());
        }
        QQuickItem *holder = r.find("questionsHolderMc");
        const qreal holderHeight = LayoutBounds::extent(holder).height();
        QCOMPARE(r.find("btnFinish")->y(), holderHeight + 200);
        QCOMPARE(r.find("scrollingBackMc")->height(), holderHeight + 100);
        if (count == 0) {
            QCOMPARE(r.find("btnFinish")->y(), 200.0);
            QCOMPARE(r.find("scrollingBackMc")->height(), 100.0);
        }
        QCOMPARE(Ui::text(r.f.find(r.find("btnFinish"), "btnLbl")), QStringLiteral("Home"));
        TouchScroller *sc = s->scroller();
        QVERIFY(sc && sc->isAttached());
        QQuickItem *frame = r.find("scrollingContainer");
        QCOMPARE(sc->viewport(), QRectF(-60, 40, frame->width() + 80, frame->height()));
        QCOMPARE(sc->content()->objectName(), QStringLiteral("scrollingContentMC"));
    }

    void responseWithoutStatus()
    {
        Review r;
        r.open(R"({"IsError":true,"ErrorMessage":"Please finish the intervention plans first."})", {});
        QCOMPARE(r.items().size(), 0);
        QCOMPARE(r.find("btnFinish")->y(), 200.0);
        QCOMPARE(r.find("scrollingBackMc")->height(), 100.0);
    }

    void leaving_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("close") << "btnClose";
        QTest::newRow("home") << "btnFinish";
    }
    void leaving()
    {
        QFETCH(QString, button);
        Review r;
        r.open(resultText({}), {});
        log.clear();
        QVERIFY(r.f.tap(r.find(button)));
        QCOMPARE(log, QStringList{"DASHBOARD:built"});
        QCOMPARE(r.f.instances("resultScreen_iPad2").size(), 0);
    }

    // The post-assessment hands its questions and its save response to the review.
    void handOverFromPostAssessment()
    {
        Review r;
        App::getInstance()->session()._profileObj.email = "ann@example.org";
        r.f.net()->onJson("api/activities/GetQuestions", AssessmentData::postQuestionSet(10, true));
        QJsonObject accepted = AssessmentData::postSaveAccepted(10);
        r.f.net()->onJson("SaveQuestions", accepted);
        r.f.app()->changeScreen("POSTTEST");
        r.f.settle(10);
        qobject_cast<TestClass *>(r.f.app()->currentScreen())->submit();
        r.f.settle();
        QVERIFY(r.f.closeDialog());
        QCOMPARE(r.f.app()->currentScreenName(), QStringLiteral("POST_RESULT"));
        const auto items = r.items();
        QCOMPARE(items.size(), 10);
        // Question ids came as text, the review records carry numbers: still matched.
        QCOMPARE(r.field(items[3], "questionText"), QString::fromUtf8(AssessmentData::postQuestions()[3].text));
        QCOMPARE(r.field(items[2], "textOption3"), QStringLiteral("After 12 months"));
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
        Review r(profile);
        // The review looks question texts up in the loaded records' form.
        QJsonArray records;
        for (const QJsonValue &q : AssessmentData::postQuestionSet(10).value("QueList").toArray())
            records.append(loaded(q.toObject().value("Id"), q.toObject().value("QuestionText").toString()));
        r.open(QJsonDocument(AssessmentData::postSaveAccepted(10)).toJson(), records);
        r.f.screenshot("postresult-top");
        r.screen()->scroller()->setScrollY(1700);
        r.f.screenshot("postresult-middle");
        TouchScroller *sc = r.screen()->scroller();
        sc->setScrollY(sc->flickable()->property("contentHeight").toReal() - sc->viewport().height());
        r.f.screenshot("postresult-end");
        QVERIFY(r.f.tap(r.find("btnFinish")));
    }

    // A link in a rationale reaches the system browser only as a web address.
    void rationaleLinks_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://diabetesjournals.org/care" << true;
        QTest::newRow("http") << "http://example.org/guide" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("custom scheme") << "intent://scan/#Intent;end" << false;
    }
    void rationaleLinks()
    {
        QFETCH(QString, href);
        QFETCH(bool, opens);
        Review r;
        QList<QUrl> opened;
        SystemServices::instance()->setBrowserHandler([&](const QUrl &u) { opened << u; });
        r.open(resultText({record(5, "Yes,No", "70,30", "See <a href=\"" + href + "\">the guide</a>.")}),
               {loaded(5, "Q")});
        QQuickItem *rt = r.f.find(r.items().first(), "rationalText");
        QVERIFY(rt);
        QMetaObject::invokeMethod(rt, "linkActivated", Q_ARG(QString, href));
        QCOMPARE(opened, opens ? QList<QUrl>{QUrl(href)} : QList<QUrl>());
        SystemServices::instance()->setBrowserHandler({});
    }
};

SOLVANE_TEST_MAIN(TestPostResult)
#include "tst_postresult.moc"
