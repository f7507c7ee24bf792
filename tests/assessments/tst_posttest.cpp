#include "AppFixture.h"
#include "ScreenTestHelpers.h"
#include "AssessmentData.h"
#include "assessments/LayoutBounds.h"
#include "assessments/TestClass.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonArray>
#include <QTest>

using App = Mavrin_Activity_MobileApp;

namespace {
const char *kEmail = "ann.lee+cme@example.org";

struct Post {
    AppFixture f;
    explicit Post(const QString &profile = "ipad") : f(profile)
    {
        App::getInstance()->session()._profileObj.email = kEmail;
        ScreenTestHelpers::showLoggedInHeader(f);
    }
    void serve(const QJsonObject &set) { f.net()->onJson("api/activities/GetQuestions", set); }
    void open(const QJsonObject &set = AssessmentData::postQuestionSet())
    {
        serve(set);
        f.app()->changeScreen("POSTTEST");
        f.settle(10);
    }
    TestClass *screen() const { return qobject_cast<TestClass *>(f.app()->currentScreen()); }
    QQuickItem *root() const { return screen()->container() ? screen()->container() : screen()->screenClip(); }
    QQuickItem *find(const QString &name) const { return f.find(root(), name); }
    QQuickItem *question(int n) const
    {
        // Made as they come near the window; asking makes one, and it is the item of that name.
        Clip *item = screen()->questionItem(n);
        if (item)
            Q_ASSERT(find("questionMc" + QString::number(n)) == item);
        return item;
    }
    Clip *option(int n, int k) const { return qobject_cast<Clip *>(f.find(question(n), "answerOption" + QString::number(k))); }
    void choose(int n, int k) const { option(n, k)->click(); }
    QJsonObject saveBody() const { return f.net()->last("SaveQuestions")->json(); }
    // Scrolls to the end of the page and taps Submit there, as a participant does.
    bool tapSubmit()
    {
        TouchScroller *sc = screen()->scroller();
        sc->setScrollY(sc->flickable()->property("contentHeight").toReal() - sc->viewport().height());
        return f.tap(find("btnSubmit"));
    }
};

QJsonObject entry(const QJsonValue &qid, const QJsonValue &answerId)
{
    return QJsonObject{{"QuestionId", qid}, {"Answers", QJsonArray{QJsonObject{{"answerId", answerId}}}}};
}

QJsonObject questionWithOptions(int id, int count)
{
    QJsonArray opts;
    for (int k = 0; k < count; ++k)
        opts.append(QJsonObject{{"Id", id * 10 + k}, {"Option", QStringLiteral("Option %1").arg(k + 1)}, {"Answer", false}});
    return QJsonObject{{"Id", id}, {"QuestionText", QStringLiteral("Question with %1 options").arg(count)},
                       {"QuestionHint", ""}, {"QueOptions", opts}};
}
}

class TestPostTest : public QObject {
    Q_OBJECT
    QStringList &log = AppFixture::blankScreenLog;

private slots:
    void init()
    {
        AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD", "POST_RESULT"});
        App::registerScreen("POSTTEST", [](CourseSession &s) { return new TestClass(s, "Post"); });
        log.clear();
    }

    void requestsQuestionSetHidden()
    {
        Post p;
        ScriptedReply held{200, QJsonDocument(AssessmentData::postQuestionSet()).toJson()};
        held.hold = true;
        p.f.net()->queue("api/activities/GetQuestions", held);
        p.f.app()->changeScreen("POSTTEST");
        p.f.settle();
        QCOMPARE(p.screen()->testType(), QStringLiteral("Post"));
        const RecordedRequest *r = p.f.net()->last();
        QCOMPARE(r->path, QStringLiteral("api/activities/GetQuestions?AssessmentType=Post&Email=ann.lee%2Bcme%40example.org"));
        QCOMPARE(r->json(), (QJsonObject{{"AssessmentType", "Post"}, {"Email", kEmail}}));
        QVERIFY(!AppFixture::isShown(p.screen()->screenClip()));
        QVERIFY(!p.screen()->container());
        QCOMPARE(Ui::text(p.find("lblScreenTitle")), QStringLiteral("Post-Assessment"));
        QCOMPARE(Ui::text(p.f.find(p.find("btnSubmit"), "btnLbl")), QStringLiteral("Submit"));
        p.f.net()->release();
        p.f.settle();
        QVERIFY(AppFixture::isShown(p.screen()->screenClip()));
    }

    void layout_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void layout()
    {
        QFETCH(QString, profile);
        Post p(profile);
        p.open();
        TestClass *s = p.screen();
        QCOMPARE(s->container()->position(), profile == "android" ? QPointF(236, 136) : QPointF(106, 112));
        QCOMPARE(s->screenClip()->parentItem(), s->container());
        QCOMPARE(s->questionData().size(), 10);
        const auto &src = AssessmentData::postQuestions();
        qreal P = 0;
        for (int n = 1; n <= 10; ++n) {
            QQuickItem *item = p.question(n);
            QVERIFY(item);
            QCOMPARE(item->y(), P);
            QQuickItem *txt = p.f.find(item, "txtQuestion");
            QCOMPARE(Ui::text(txt), QString::fromUtf8(src[n - 1].text));
            qreal Y = LayoutBounds::bottomInParent(txt) + 20;
            const int count = src[n - 1].options.size();
            for (int k = 1; k <= 4; ++k) {
                Clip *b = p.option(n, k);
                if (k > count) {
                    QVERIFY2(!b->isVisible(), "three answers hide the fourth");
                    continue;
                }
                QVERIFY(b->isVisible());
                QCOMPARE(b->y(), Y);
                QCOMPARE(Ui::text(p.f.find(b, "lblAnswerNum")), QString(QChar('A' + k - 1)) + '.');
                QQuickItem *lbl = p.f.find(b, "lblAnswer");
                QQuickItem *back = p.f.find(b, "backOptionMc");
                QCOMPARE(Ui::text(lbl), src[n - 1].options[k - 1]);
                QCOMPARE(lbl->y() + lbl->height() / 2, back->y() + back->height() / 2);
                QCOMPARE(b->property("isTrue").toBool(), k - 1 == src[n - 1].correct);
                QCOMPARE(b->currentFrame(), 1);
                Y = LayoutBounds::bottomInParent(b) + 20;
            }
            P += Y + 50;
        }
        QCOMPARE(p.find("btnSubmit")->y(), P + 100);
        TouchScroller *sc = s->scroller();
        QVERIFY(sc && sc->isAttached());
        QCOMPARE(sc->content()->objectName(), QStringLiteral("scrollingContentMC"));
        QQuickItem *frame = p.find("scrollingContainer");
        QCOMPARE(sc->viewport(), QRectF(-60, 40, frame->width() + 80, frame->height()));
        QCOMPARE(sc->flickable()->parentItem(), s->container());
        // The whole page can be scrolled to its Submit button.
        const qreal contentHeight = sc->flickable()->property("contentHeight").toReal();
        QVERIFY(contentHeight >= p.find("btnSubmit")->y() + p.find("btnSubmit")->height());
        // The questions were handed over too, in the screen's record form.
        QCOMPARE(App::getInstance()->session()._postTestQuestionData.size(), 10);
        const QJsonObject first = App::getInstance()->session()._postTestQuestionData.first().toObject();
        QCOMPARE(first.value("QuestionId"), QJsonValue(501));
        QCOMPARE(first.value("QuestionText").toString(), QString::fromUtf8(src[0].text));
        QCOMPARE(first.value("QuestionHint").toString(), QStringLiteral("Glycaemic targets"));
        QCOMPARE(first.value("options").toArray().at(1).toObject(),
                 (QJsonObject{{"optionId", 5012}, {"optionText", "Below 7.0%"}, {"isTrue", true}}));
    }

    void selection()
    {
        Post p;
        p.open();
        QVERIFY(p.f.tap(p.option(1, 2)));  // a real tap on the first question
        QCOMPARE(p.option(1, 2)->currentFrame(), 2);
        p.choose(1, 3);
        p.choose(1, 3);  // pressing the chosen one keeps it
        p.choose(2, 1);
        int chosen1 = 0;
        for (int k = 1; k <= 4; ++k)
            chosen1 += p.option(1, k)->currentFrame() == 2;
        QCOMPARE(chosen1, 1);
        QCOMPARE(p.option(1, 3)->currentFrame(), 2);
        QCOMPARE(p.option(2, 1)->currentFrame(), 2);  // questions do not affect one another
        QCOMPARE(p.option(3, 1)->currentFrame(), 1);
    }

    // The save request, field by field, for answered and unanswered questions and both kinds of id.
    void submitBody_data()
    {
        QTest::addColumn<bool>("textIds");
        QTest::addColumn<QList<int>>("choices");  // per question: option number 1-4, or 0 for none
        QTest::newRow("all answered, numeric ids") << false << QList<int>{2, 2, 2, 2, 1, 2, 2, 1, 2, 2};
        QTest::newRow("none answered") << false << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("mixed, text ids") << true << QList<int>{1, 0, 3, 4, 0, 2, 3, 0, 4, 1};
    }
    void submitBody()
    {
        QFETCH(bool, textIds);
        QFETCH(QList<int>, choices);
        Post p;
        p.f.net()->onJson("SaveQuestions", {{"Score", 80}, {"Status", QJsonArray()}});
        const QJsonObject set = AssessmentData::postQuestionSet(10, textIds);
        p.open(set);
        for (int n = 1; n <= 10; ++n)
            if (choices[n - 1])
                p.choose(n, choices[n - 1]);
        p.f.net()->clear();
        QVERIFY(p.tapSubmit());
        const RecordedRequest *r = p.f.net()->last("SaveQuestions");
        QVERIFY(r);
        QCOMPARE(r->path, QStringLiteral("api/ParticipantQuestion/SaveQuestions?AssessmentType=Post"));
        const QJsonObject body = r->json();
        QCOMPARE(body.keys(), (QStringList{"Email", "ModuleId", "Questions"}));
        QCOMPARE(body.value("Email"), QJsonValue(kEmail));
        QCOMPARE(body.value("ModuleId"), QJsonValue("1"));  // text, not a number
        QJsonArray expected;
        const QJsonArray list = set.value("QueList").toArray();
        for (int n = 0; n < 10; ++n) {
            const QJsonObject q = list[n].toObject();
            const QJsonValue aid = choices[n] ? q.value("QueOptions").toArray()[choices[n] - 1].toObject().value("Id")
                                              : QJsonValue(QJsonValue::Null);
            expected.append(entry(q.value("Id"), aid));
        }
        QCOMPARE(body.value("Questions").toArray(), expected);
        QCOMPARE(App::getInstance()->session()._testResult, expected);
        if (textIds)
            QVERIFY(body.value("Questions").toArray()[0].toObject().value("QuestionId").isString());
        else
            QVERIFY(body.value("Questions").toArray()[0].toObject().value("QuestionId").isDouble());
    }

    void submitAgainAfterFailedSave()
    {
        Post p;
        p.f.net()->on("SaveQuestions", 503, R"({"Message":"Busy","ExceptionMessage":"Try again"})");
        p.open();
        p.choose(4, 2);
        p.screen()->submit();
        p.f.settle();
        QCOMPARE(p.f.dialogTitle(), QStringLiteral("Busy"));  // the client's own dialog only
        QVERIFY(p.f.closeDialog());
        QCOMPARE(p.option(4, 2)->currentFrame(), 2);  // selections kept
        p.screen()->submit();
        p.f.settle();
        QCOMPARE(p.f.net()->count("SaveQuestions"), 2);
        QCOMPARE(p.saveBody().value("Questions").toArray().size(), 10);
        QCOMPARE(App::getInstance()->session()._testResult.size(), 10);
        QCOMPARE(p.f.app()->currentScreenName(), QStringLiteral("POSTTEST"));
    }

    void emptyQuestionSet()
    {
        Post p;
        p.f.net()->onJson("SaveQuestions", {{"Status", QJsonArray()}});
        p.open(QJsonObject{{"QueList", QJsonArray()}});
        QVERIFY(AppFixture::isShown(p.find("lblScreenTitle")));
        QVERIFY(!p.question(1));
        QCOMPARE(p.find("btnSubmit")->y(), 100.0);
        QVERIFY(p.tapSubmit());
        QCOMPARE(p.saveBody().value("Questions").toArray(), QJsonArray());
    }

    // The server's Passed verdict sends the participant back to a fresh post-assessment, at
    // whatever pass mark the server uses; without it, only the server's exact text of a
    // score below its mark does, with that mark in it.
    void verdict_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("mark");
        const QByteArray exact = "Your Post-Assessment score is < 75%. Please verify your answers.";
        QTest::newRow("below 75%") << QByteArray(R"({"IsError":true,"ErrorMessage":")" + exact + R"("})") << true << 75;
        QTest::newRow("other error") << QByteArray(R"({"IsError":true,"ErrorMessage":"Please finish the intervention plans first."})") << false << 75;
        QTest::newRow("exact text, no IsError") << QByteArray(R"({"ErrorMessage":")" + exact + R"("})") << false << 75;
        QTest::newRow("exact text, IsError false") << QByteArray(R"({"IsError":false,"ErrorMessage":")" + exact + R"("})") << false << 75;
        QTest::newRow("trailing blank") << QByteArray(R"({"IsError":true,"ErrorMessage":")" + exact + R"( "})") << false << 75;
        QTest::newRow("other case") << QByteArray(R"({"IsError":true,"ErrorMessage":"your post-assessment score is < 75%. please verify your answers."})") << false << 75;
        QTest::newRow("failed at a pass mark of 80")
            << QByteArray(R"({"IsError":true,"ErrorMessage":"Your Post-Assessment score is < 80%. Please verify your answers.","Score":"77.00","Passed":false})")
            << true << 80;
        QTest::newRow("passed at a pass mark of 70")
            << QByteArray(R"({"Score":"72.00","Passed":true,"Status":[]})") << false << 75;
        QTest::newRow("Passed false with its mark")
            << QByteArray(R"({"IsError":true,"ErrorMessage":"Not passed.","Passed":false,"PassMark":90})") << true << 90;
        QTest::newRow("Passed true outweighs the old text")
            << QByteArray(R"({"IsError":true,"ErrorMessage":"Your Post-Assessment score is < 75%. Please verify your answers.","Passed":true})")
            << false << 75;
        QTest::newRow("below a pass mark of 80, by the text alone")
            << QByteArray(R"({"IsError":true,"ErrorMessage":"Your Post-Assessment score is < 80%. Please verify your answers."})")
            << true << 80;
        QTest::newRow("a mark that is no percentage")
            << QByteArray(R"({"IsError":true,"ErrorMessage":"Your Post-Assessment score is < 750%. Please verify your answers."})")
            << false << 75;
        QTest::newRow("accepted") << QJsonDocument(AssessmentData::postSaveAccepted()).toJson() << false << 75;
    }
    void verdict()
    {
        QFETCH(QByteArray, response);
        QFETCH(bool, failed);
        QFETCH(int, mark);
        Post p;
        p.f.net()->on("SaveQuestions", 200, response);
        p.open();
        p.choose(1, 1);
        p.choose(10, 2);  // far down: drawn again only as it comes near
        p.screen()->submit();
        p.f.settle();
        QCOMPARE(App::getInstance()->session()._postTestResult, QString::fromUtf8(response));
        QCOMPARE(p.f.dialogs().size(), 1);
        QCOMPARE(p.f.dialogTitle(), QStringLiteral("Post-Assessment"));
        QCOMPARE(p.f.dialogMessage(), failed ? QStringLiteral("Post-Assessment score is less then %1%. Please verify your answers.").arg(mark)
                                             : QStringLiteral("Post-Assessment is submitted successfully."));
        QCOMPARE(p.f.app()->currentScreenName(), QStringLiteral("POSTTEST"));  // until Ok
        const QJsonArray sent = p.saveBody().value("Questions").toArray();
        p.f.net()->clear();
        log.clear();
        QVERIFY(p.f.closeDialog());
        p.f.settle(10);
        if (failed) {
            // A new screen object: the questions loaded again, with the participant's answers on them.
            QCOMPARE(p.f.app()->currentScreenName(), QStringLiteral("POSTTEST"));
            QCOMPARE(p.f.net()->count("GetQuestions"), 1);
            QCOMPARE(p.option(1, 1)->currentFrame(), 2);
            QCOMPARE(p.option(1, 2)->currentFrame(), 1);
            QCOMPARE(p.option(2, 1)->currentFrame(), 1);
            // Sent again as they stand, questions not drawn yet included.
            QVERIFY(!p.screen()->questionMade(10));
            p.screen()->submit();
            p.f.settle();
            QCOMPARE(p.saveBody().value("Questions").toArray(), sent);
            QCOMPARE(App::getInstance()->session()._postTestQuestionData.size(), 20);  // each attempt appends its questions
            QCOMPARE(p.f.instances("preTest_iPad2").size(), 1);
        } else {
            QCOMPARE(log, QStringList{"POST_RESULT:built"});
        }
    }

    void closeLeavesWithoutSaving()
    {
        Post p;
        p.open();
        p.choose(1, 2);
        p.f.net()->clear();
        QVERIFY(p.f.tap(p.find("btnClose")));
        QCOMPARE(p.f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QCOMPARE(p.f.net()->requests.size(), 0);
        QCOMPARE(p.f.instances("preTest_iPad2").size(), 0);
        QCOMPARE(p.f.instances("assesmentQuestionMc").size(), 0);
    }

    // Answers that arrive after the screen was unloaded do nothing.
    void answersAfterUnloadAreDropped_data()
    {
        QTest::addColumn<bool>("duringSave");
        QTest::newRow("question set") << false;
        QTest::newRow("save") << true;
    }
    void answersAfterUnloadAreDropped()
    {
        QFETCH(bool, duringSave);
        Post p;
        ScriptedReply held{200, duringSave ? QByteArray(R"({"Status":[]})")
                                           : QJsonDocument(AssessmentData::postQuestionSet()).toJson()};
        held.hold = true;
        if (duringSave) {
            p.open();
            p.f.net()->queue("SaveQuestions", held);
            p.screen()->submit();
        } else {
            p.f.net()->queue("api/activities/GetQuestions", held);
            p.f.app()->changeScreen("POSTTEST");
        }
        p.f.settle();
        TestClass *s = p.screen();
        s->unload();
        QCOMPARE(p.f.instances("preTest_iPad2").size(), 0);
        QVERIFY(!s->scroller());
        p.f.net()->release();
        p.f.settle();
        QCOMPARE(p.f.dialogs().size(), 0);
        QCOMPARE(p.f.app()->clipHolder()->childItems().size(), 0);
        QCOMPARE(App::getInstance()->session()._postTestResult, QString());
    }

    // Answers beyond four get buttons of their own; a short question shows only its answers.
    void unusualOptionCounts_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("two") << 2;
        QTest::newRow("five") << 5;
        QTest::newRow("six") << 6;
    }
    void unusualOptionCounts()
    {
        QFETCH(int, count);
        Post p;
        p.f.net()->onJson("SaveQuestions", {{"Status", QJsonArray()}});
        p.open(QJsonObject{{"QueList", QJsonArray{questionWithOptions(7, count), questionWithOptions(8, 4)}}});
        int shown = 0;
        qreal lastBottom = 0;
        for (int k = 1; k <= std::max(4, count); ++k) {
            Clip *b = p.option(1, k);
            QVERIFY(b);
            shown += b->isVisible();
            if (b->isVisible()) {
                QVERIFY(b->y() > lastBottom);
                lastBottom = b->y() + b->height();
                QCOMPARE(Ui::text(p.f.find(b, "lblAnswerNum")), QString(QChar('A' + k - 1)) + '.');
            }
        }
        QCOMPARE(shown, count);
        QVERIFY(p.question(2)->y() > lastBottom);
        p.choose(1, count);
        p.screen()->submit();
        p.f.settle();
        QCOMPARE(p.saveBody().value("Questions").toArray()[0].toObject(), entry(7, 7 * 10 + count - 1));
    }

    // A long test is measured at once and its items made near the window, then in spare frames.
    void longTestMakesItemsAsNeeded()
    {
        Post p;
        p.f.net()->onJson("SaveQuestions", {{"Status", QJsonArray()}});
        p.open(AssessmentData::postQuestionSet(100));
        TestClass *s = p.screen();
        QVERIFY(s->questionMade(1));
        QVERIFY(!s->questionMade(100));
        const qreal submitY = p.find("btnSubmit")->y();
        // The page is as long as its questions: made now or later, each stands where it was measured.
        TouchScroller *sc = s->scroller();
        sc->setScrollY(sc->flickable()->property("contentHeight").toReal() - sc->viewport().height());
        QVERIFY(s->questionMade(100));
        QVERIFY(!s->questionMade(50));
        p.choose(100, 3);
        p.f.frames(30);
        for (int n = 1; n <= 100; ++n)
            QVERIFY2(s->questionMade(n), qPrintable(QString::number(n)));
        QCOMPARE(p.f.instances("assesmentQuestionMc").size(), 100);
        // Re-measure every item as built: the places agree.
        qreal P = 0;
        for (int n = 1; n <= 100; ++n) {
            QQuickItem *item = p.question(n);
            QCOMPARE(item->y(), P);
            qreal bottom = 0;
            for (int k = 1; k <= 4; ++k)
                if (p.option(n, k)->isVisible())
                    bottom = LayoutBounds::bottomInParent(p.option(n, k));
            P += bottom + 20 + 50;
        }
        QCOMPARE(submitY, P + 100);
        QVERIFY(p.tapSubmit());
        const QJsonArray sent = p.saveBody().value("Questions").toArray();
        QCOMPARE(sent.size(), 100);
        QCOMPARE(sent[99].toObject(), entry(1410, 14103));
        QCOMPARE(sent[49].toObject(), entry(910, QJsonValue::Null));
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
        Post p(profile);
        p.open();
        p.choose(1, 2);
        p.choose(2, 2);
        p.f.screenshot("posttest-top");
        p.screen()->scroller()->setScrollY(1350);
        p.choose(7, 2);
        p.f.screenshot("posttest-middle");
        const qreal end = p.screen()->scroller()->flickable()->property("contentHeight").toReal() -
                          p.screen()->scroller()->viewport().height();
        p.screen()->scroller()->setScrollY(end);
        p.f.screenshot("posttest-end");
        QVERIFY(AppFixture::isShown(p.find("btnSubmit")));
    }

    // A long answer grows its option, and the options after it move down: none overlaps.
    void longAnswersDoNotOverlap()
    {
        QJsonObject set = AssessmentData::postQuestionSet(1);
        QJsonArray list = set.value("QueList").toArray();
        QJsonObject q = list.at(0).toObject();
        QJsonArray opts = q.value("QueOptions").toArray();
        const QString longText = QString("Reduce the dose and recheck the kidney function ").repeated(5).left(200);
        for (int k : {0, 1}) {
            QJsonObject o = opts.at(k).toObject();
            o.insert("Option", longText);
            opts.replace(k, o);
        }
        q.insert("QueOptions", opts);
        list.replace(0, q);
        set.insert("QueList", list);
        Post p;
        p.open(set);
        for (int k = 1; k < opts.size(); ++k) {
            Clip *a = p.option(1, k), *b = p.option(1, k + 1);
            QQuickItem *label = p.f.find(a, "lblAnswer");
            if (k <= 2)
                QVERIFY(label->height() > 40);  // wrapped over lines
            QVERIFY2(a->y() + a->height() <= b->y(), qPrintable(QString::number(k)));
            QVERIFY(label->y() >= 0 && label->y() + label->height() <= a->height());
        }
    }
};

SOLVANE_TEST_MAIN(TestPostTest)
#include "tst_posttest.moc"
