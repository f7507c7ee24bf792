// The decision-point question slides, driven by taps: layout, "Select All", earlier
// answers, the SubmitAnswer body, the rationale panel, the fades and continueVideo.
#include "ActivityScript.h"
#include "activity/ExtRadioButton.h"
#include "activity/QuestionSlideContainer.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "shell/AppEvent.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include "shell/Scroller.h"
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>

using namespace Script;

namespace {
QString chars(int n, QChar c = QLatin1Char('x')) { return QString(n, c); }
bool waitForFrame(Clip *c, int frame)
{
    // Hover reaches the art through the event queue.
    for (int i = 0; i < 20 && c->currentFrame() != frame; ++i)
        QCoreApplication::processEvents();
    return c->currentFrame() == frame;
}

// n characters of words, as option texts are.
QString words(int n, QChar c) { return QString(QString(9, c) + QLatin1Char(' ')).repeated(n / 10 + 1).left(n); }

// Reads what the slides send to the log channel.
class LogListener : public QObject {
public:
    LogListener()
    {
        QLocalServer::removeServer(LogChannel::channelName());
        m_server.listen(LogChannel::channelName());
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server.nextPendingConnection())
                connect(s, &QLocalSocket::readyRead, this, [this, s] { m_data += s->readAll(); });
        });
    }
    QList<QJsonArray> debugEntries()
    {
        QList<QJsonArray> out;
        for (const QByteArray &line : m_data.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QJsonArray args = o.value("args").toArray();
            if (o.value("method").toString() == QLatin1String("debug") &&
                args.at(1).toString() == QLatin1String("QuestionSlideContainer"))
                out << args;
        }
        return out;
    }

private:
    QLocalServer m_server;
    QByteArray m_data;
};

struct Slides {
    ActivityRun run;
    QuestionSlideContainer c;
    int continued = 0;
    explicit Slides(const QString &profile = QStringLiteral("ipad")) : run(profile), c(run.f().app()->session())
    {
        c.addEventListener(AppEvent::CONTINUE_VIDEO, &c, [this](const AppEvent &) { ++continued; });
    }
    AppFixture &f() { return run.f(); }
    Clip *slide() const { return c._questionSlide; }
    QQuickItem *part(const char *name) const { return SymbolFactory::child(c._questionSlide, QLatin1String(name)); }
    QString caption() const { return Ui::text(SymbolFactory::child(part("submitBtn"), QStringLiteral("lblTxt"))); }
    bool tap(const QString &control) { return f().tap(c.control(control)->view()); }
    bool submit() { return f().tap(part("submitBtn")); }
    void show(const QJsonArray &set, const QString &header = QString())
    {
        c.popup(set, header, QStringLiteral("questions"));
        f().advance(800);
    }
};

QJsonArray singleWithRationales()
{
    return {question(111, "Which A1C goal suits him?",
                     {option(1111, "Below 6.0%", 1), option(1112, "Below 7.0%", 2), option(1113, "Below 8.0%", 3)})};
}

QJsonArray multipleChoice(const QJsonArray &answered = {})
{
    return {question(221, "Which of these protect his kidneys?",
                     {option(2211, "An SGLT2 inhibitor", 1), option(2212, "Blood pressure control", 2),
                      option(2213, "A statin")},
                     true, answered)};
}
}

class TestQuestionSlides : public QObject {
    Q_OBJECT

private slots:
    void slideLooksAndStandsByProfile_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QPointF>("at");
        QTest::newRow("ipad, empty header") << "ipad" << "" << "Clinical decision point" << QPointF(200, 90);
        QTest::newRow("android, own header") << "android" << "Before you start" << "Before you start" << QPointF(300, 110);
    }
    void slideLooksAndStandsByProfile()
    {
        QFETCH(QString, profile);
        QFETCH(QString, header);
        QFETCH(QString, shown);
        QFETCH(QPointF, at);
        Slides s(profile);
        s.c.popup(singleWithRationales(), header, QStringLiteral("Confidence"));
        QVERIFY(s.slide());
        QCOMPARE(s.slide()->parentItem(), s.f().app()->clipHolder());
        QCOMPARE(s.slide()->position(), at);
        QCOMPARE(s.slide()->scale(), 1.3);
        QCOMPARE(s.slide()->currentFrame(), 1);
        QCOMPARE(Ui::text(s.part("headingTxt")), shown);
        QCOMPARE(Ui::text(s.part("questionTxt")), QStringLiteral("Which A1C goal suits him?"));
        QCOMPARE(s.caption(), QStringLiteral("Submit"));
        QCOMPARE(s.c.topic(), QStringLiteral("Confidence"));
        // Active at once, while the slide fades in over 0.8 s.
        QCOMPARE(s.slide()->opacity(), 0.0);
        QVERIFY(s.c.submitActive());
        s.f().advance(400);
        QVERIFY(s.slide()->opacity() > 0.4 && s.slide()->opacity() < 0.6);
        s.f().advance(420);
        QCOMPARE(s.slide()->opacity(), 1.0);
        // Radio buttons in one group: choosing one clears the other.
        QVERIFY(s.tap("1111"));
        QVERIFY(s.tap("1112"));
        QVERIFY(!s.c.control("1111")->selected());
        QVERIFY(s.c.control("1112")->selected());
        QVERIFY(qobject_cast<ExtRadioButton *>(s.c.control("1112")));
        QCOMPARE(s.c.control("1112")->rationaleVal, QStringLiteral("2"));
        f_screenshot(s, "question-slide");
    }

    void optionLayout_data()
    {
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<QList<double>>("factors");  // per later control: 1.5 long, 1.1 short
        QTest::newRow("50 stays on one line") << QList<int>{50, 50} << QList<double>{1.1};
        QTest::newRow("51 wraps") << QList<int>{20, 51} << QList<double>{1.5};
        QTest::newRow("factor follows the option placed, not the one before") << QList<int>{80, 10, 60}
                                                                              << QList<double>{1.1, 1.5};
        QTest::newRow("200 characters wrap over several lines") << QList<int>{200, 200, 20}
                                                                << QList<double>{1.5, 1.1};
    }
    void optionLayout()
    {
        QFETCH(QList<int>, lengths);
        QFETCH(QList<double>, factors);
        Slides s;
        QJsonArray options;
        for (int i = 0; i < lengths.size(); ++i)
            options.append(option(900 + i, words(lengths[i], QChar('a' + i))));
        s.show({question(9, "Q", options)});
        QQuickItem *q = s.part("questionTxt");
        const auto &cs = s.c.controls();
        QCOMPARE(cs.size(), lengths.size());
        for (int i = 0; i < cs.size(); ++i) {
            const bool longText = lengths[i] > 50;
            QCOMPARE(cs[i]->wrapping(), longText);
            QCOMPARE(cs[i]->textFormat().leading, longText ? -3.0 : 0.0);
            QCOMPARE(cs[i]->disabledTextFormat().leading, longText ? -3.0 : 0.0);
            QCOMPARE(cs[i]->width(), 480.0);
            QCOMPARE(cs[i]->x(), q->x() + 10);
            QCOMPARE(Ui::text(cs[i]->labelField()), words(lengths[i], QChar('a' + i)));
            if (i == 0)
                QCOMPARE(cs[i]->y(), q->y() + q->height() + cs[i]->height());
            else  // the one-line spacing below the previous box as drawn
                QCOMPARE(cs[i]->y(), cs[i - 1]->y() + cs[i - 1]->height() + 26 * (factors[i - 1] - 1) + 11);
            // The box holds its label: nothing runs under the next option.
            QVERIFY(cs[i]->height() >= cs[i]->labelField()->height());
            if (i > 0)
                QVERIFY(cs[i]->y() >= cs[i - 1]->y() + cs[i - 1]->labelField()->height());
            if (lengths[i] >= 200)
                QVERIFY(cs[i]->height() > 2 * 26);
        }
        // Submit stays below the last option, on a card that grows to hold them.
        QQuickItem *submit = s.part("submitBtn");
        QVERIFY(submit->y() >= cs.last()->y() + cs.last()->height());
        QVERIFY(submit->y() + submit->height() <= s.slide()->height());
        if (lengths.first() >= 200)
            s.f().screenshot(QStringLiteral("question-slide-long-options"));
        // The label looks like the question, greyed when disabled.
        QCOMPARE(s.c.labelFormat().color, QColor(Ui::find(s.slide(), "questionTxt")->property("color").value<QColor>()));
        QCOMPARE(s.c.disabledLabelFormat().color, QColor(0x999999));
    }

    void selectAll()
    {
        Slides s;
        s.show(multipleChoice());
        const auto &cs = s.c.controls();
        QCOMPARE(cs.size(), 4);
        QCOMPARE(cs.last()->name(), QStringLiteral("all"));
        QCOMPARE(cs.last()->label(), QStringLiteral("Select All"));
        QVERIFY(!cs.last()->hasRationale());
        QCOMPARE(cs.last()->y(), cs[2]->y() + cs[2]->height() + 16);
        QVERIFY(s.tap("all"));
        for (auto *c : cs)
            QVERIFY2(c->selected(), qPrintable(c->name()));
        QVERIFY(s.tap("2212"));
        QVERIFY(!s.c.control("all")->selected());
        QVERIFY(s.tap("2212"));
        QVERIFY(s.c.control("all")->selected());
        QVERIFY(s.tap("all"));
        for (auto *c : cs)
            QVERIFY(!c->selected());
    }

    void earlierAnswerIsShownAndNotSentAgain_data()
    {
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<QJsonArray>("answered");
        QTest::addColumn<QStringList>("checked");
        QTest::newRow("single choice") << false << QJsonArray{1112} << QStringList{"1112"};
        QTest::newRow("multiple, all chosen: Select All shows checked")
            << true << QJsonArray{"2211", "2212", "2213"} << QStringList{"2211", "2212", "2213", "all"};
        QTest::newRow("multiple, some chosen") << true << QJsonArray{2213} << QStringList{"2213"};
    }
    void earlierAnswerIsShownAndNotSentAgain()
    {
        QFETCH(bool, multiple);
        QFETCH(QJsonArray, answered);
        QFETCH(QStringList, checked);
        Slides s;
        QJsonArray set = multiple ? multipleChoice(answered) : singleWithRationales();
        if (!multiple) {
            QJsonObject q = set[0].toObject();
            q["UsersAnswer"] = answered;
            set = {q};
        }
        s.show(set);
        QCOMPARE(s.caption(), QStringLiteral("Next"));
        for (auto *c : s.c.controls()) {
            QCOMPARE(c->selected(), checked.contains(c->name()));
            QVERIFY(!c->isEnabled());
            QCOMPARE(c->labelField()->property("color").value<QColor>(), QColor(0x999999));  // as drawn
        }
        s.f().net()->clear();
        QVERIFY(s.submit());
        QCOMPARE(s.f().net()->count("SubmitAnswer"), 0);
        // The chosen options carry rationales: the panel shows them, "Close" moves on.
        s.f().advance(700);
        QCOMPARE(s.caption(), QStringLiteral("Close"));
        QVERIFY(s.submit());
        s.f().advance(410);
        QCOMPARE(s.continued, 1);
        QCOMPARE(s.f().net()->count("SubmitAnswer"), 0);
    }

    void submitBodyLeavesSelectAllOut()
    {
        Slides s;
        s.show(multipleChoice());
        QVERIFY(s.tap("all"));
        QVERIFY(s.submit());
        const QJsonObject body = s.run.lastBody("SubmitAnswer");
        QCOMPARE(body.value("UserId").toInt(), UserId);
        QVERIFY(body.value("QuestionId").isDouble());
        QCOMPARE(body.value("QuestionId").toInt(), 221);
        const QJsonArray expected{QJsonObject{{"id", "2211"}}, QJsonObject{{"id", "2212"}}, QJsonObject{{"id", "2213"}}};
        QCOMPARE(body.value("ObjAnswers").toArray(), expected);
        QVERIFY(!s.c.submitActive());
    }

    void submitWithNothingChosenDoesNothing()
    {
        Slides s;
        s.show(singleWithRationales());
        QVERIFY(s.submit());
        QCOMPARE(s.f().net()->count("SubmitAnswer"), 0);
        QVERIFY(s.c.submitActive());
        QCOMPARE(s.f().dialogs().size(), 0);
    }

    // A failed submit holds the set: the question stays with its choice, and its button
    // comes back so the answer can be sent again; only an answer that got through moves on.
    void failedSubmitHoldsTheSetUntilSentAgain()
    {
        Slides s;
        s.f().net()->on("SubmitAnswer", 500, R"({"Message":"Error","ExceptionMessage":"database down"})");
        s.show(singleWithRationales());
        QVERIFY(s.tap("1112"));
        QVERIFY(s.submit());
        s.f().advance(3000);
        QCOMPARE(s.f().net()->count("SubmitAnswer"), 1);
        QVERIFY(s.c.submitActive());
        QCOMPARE(s.slide()->opacity(), 1.0);
        QCOMPARE(s.continued, 0);
        QVERIFY(s.c.control("1112")->selected());
        auto closeDialogs = [&] {
            for (int guard = 0; guard < 10 && s.f().closeDialog(); ++guard) {
            }
        };
        closeDialogs();
        QVERIFY(s.submit());
        s.f().advance(3000);
        QCOMPARE(s.f().net()->count("SubmitAnswer"), 2);
        QCOMPARE(s.continued, 0);
        closeDialogs();
        s.f().net()->on("SubmitAnswer", 200, "{}");
        QVERIFY(s.submit());
        s.f().advance(3000);
        QCOMPARE(s.f().net()->count("SubmitAnswer"), 3);
        QCOMPARE(s.f().net()->last("SubmitAnswer")->json().value("ObjAnswers").toArray(),
                 (QJsonArray{QJsonObject{{"id", "1112"}}}));
        QCOMPARE(s.slide()->objectName(), QStringLiteral("QuestionSlideR"));
    }

    void rationalePanel()
    {
        Slides s;
        s.show(multipleChoice());
        QVERIFY(s.tap("2211"));
        QVERIFY(s.tap("2213"));  // no rationale: not in the list
        QVERIFY(s.submit());
        QPointer<Clip> question = s.slide();
        s.f().advance(100);
        QVERIFY(question->opacity() < 1.0 && question->opacity() > 0.0);  // 0.2 s to 0
        s.f().advance(120);
        QVERIFY(!question || !question->parentItem());
        Clip *panel = s.slide();
        QCOMPARE(panel->objectName(), QStringLiteral("QuestionSlideR"));
        QCOMPARE(panel->currentFrame(), 2);
        QCOMPARE(panel->scale(), 1.3);
        QCOMPARE(panel->position(), QPointF(200, 90));
        QCOMPARE(Ui::text(s.part("headingTxt")), QStringLiteral("Rationale"));
        QCOMPARE(s.caption(), QStringLiteral("Close"));
        QQuickItem *list = s.f().find(panel, "rationaleList");
        QVERIFY(list);
        const auto items = list->childItems();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0]->property("symbol").toString(), QStringLiteral("RationaleSlide"));
        QCOMPARE(qobject_cast<Clip *>(items[0])->currentFrame(), 1);
        QCOMPARE(items[1]->property("symbol").toString(), QStringLiteral("Gap"));
        QCOMPARE(items[1]->y(), items[0]->height());
        // The scroll bar sits in the holder and hides while the list fits.
        auto *bar = s.f().find(panel, "rationaleScroller");
        QVERIFY(bar && !bar->isVisible());
        // "Close" waits for the 0.4 s fade-in.
        QVERIFY(!s.c.submitActive());
        s.f().advance(400);
        QVERIFY(s.c.submitActive());
        f_screenshot(s, "rationale-panel");
        QVERIFY(s.submit());
        s.f().advance(390);
        QCOMPARE(s.continued, 0);
        s.f().advance(20);
        QCOMPARE(s.continued, 1);
        QVERIFY(!panel->parentItem() || !s.slide());
    }

    void longRationalesScroll()
    {
        Slides s;
        s.show(multipleChoice());
        QVERIFY(s.tap("2211"));
        QVERIFY(s.tap("2212"));
        QVERIFY(s.submit());
        s.f().advance(700);
        QQuickItem *list = s.f().find(s.slide(), "rationaleList");
        auto *bar = qobject_cast<Scroller *>(s.f().find(s.slide(), "rationaleScroller"));
        QVERIFY(list && bar);
        const qreal track = SymbolFactory::child(bar->assets(), "track")->height();
        QCOMPARE(bar->isVisible(), list->height() > track);
    }

    void rationaleFlagWithNothingToShow()
    {
        Slides s;
        s.show(multipleChoice());
        QVERIFY(s.tap("2213"));  // the one option without a rationale; others have one
        QVERIFY(s.submit());
        s.f().advance(700);
        QCOMPARE(s.slide()->objectName(), QStringLiteral("QuestionSlideR"));
        QCOMPARE(s.f().find(s.slide(), "rationaleList")->childItems().size(), 0);
        QVERIFY(!s.f().find(s.slide(), "rationaleScroller")->isVisible());
        QVERIFY(s.submit());
        s.f().advance(410);
        QCOMPARE(s.continued, 1);
    }

    void setOfOneWithoutRationalesContinuesAfterTheFade()
    {
        Slides s;
        s.show({question(5, "How confident are you?", {option(51, "Quite confident"), option(52, "Very confident")})});
        QVERIFY(s.tap("52"));
        QVERIFY(s.submit());
        s.f().settle();  // SubmitAnswer completes
        s.f().advance(390);
        QCOMPARE(s.continued, 0);
        s.f().advance(20);
        QCOMPARE(s.continued, 1);
    }

    void setMovesOnAndLogs()
    {
        LogListener log;
        Slides s;
        s.show({question(1, "First?", {option(11, "Yes"), option(12, "No")}),
                question(2, "Second?", {option(21, "Yes"), option(22, "No")})});
        QVERIFY(s.tap("11"));
        QVERIFY(s.submit());
        s.f().advance(420 + 800);
        QCOMPARE(s.c.currentIndex(), 1);
        QCOMPARE(s.c.currentQuestionId(), QStringLiteral("2"));
        QCOMPARE(Ui::text(s.part("questionTxt")), QStringLiteral("Second?"));
        QCOMPARE(s.f().instances("QuestionSlide").size(), 1);
        QCOMPARE(s.continued, 0);
        QVERIFY(s.tap("22"));
        QVERIFY(s.submit());
        s.f().advance(420);
        QCOMPARE(s.continued, 1);
        for (int i = 0; i < 20; ++i)
            s.f().settle();
        const auto entries = log.debugEntries();
        QCOMPARE(entries.size(), 3);
        const QString cls = QStringLiteral("QuestionSlideContainer"), fn = QStringLiteral("onFadeOut_EH");
        QCOMPARE(entries[0], (QJsonArray{"0  -->  1", cls, fn}));
        QCOMPARE(entries[1], (QJsonArray{"1  -->  1", cls, fn}));
        QCOMPARE(entries[2], (QJsonArray{"All Question's answers are submitted, Play video now.", cls, fn}));
    }

    void emptySetIsDoneAtOnce()
    {
        Slides s;
        s.c.popup({}, QString(), QStringLiteral("questions"));
        QCOMPARE(s.continued, 1);
        QVERIFY(!s.slide());
    }

    void fadeOutNoCheck()
    {
        Slides s;
        s.c.fadeOutQuestionSlideNoCheck();  // before any popup: nothing
        QVERIFY(!s.slide());
        s.show(singleWithRationales());
        s.c.fadeOutQuestionSlideNoCheck();
        s.f().advance(200);
        QVERIFY(s.slide()->opacity() > 0.4 && s.slide()->opacity() < 0.6);
        s.f().advance(250);
        QCOMPARE(s.slide()->opacity(), 0.0);
        QCOMPARE(s.slide()->parentItem(), s.f().app()->clipHolder());
        QCOMPARE(s.c.currentIndex(), 0);
        QCOMPARE(s.continued, 0);
    }

    void generatedRationaleFramesMatchTheContent()
    {
        QFile file(QStringLiteral(SOLVANE_RATIONALES_FILE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
        QVERIFY(!entries.isEmpty());
        AppFixture f;
        Clip *r = SymbolFactory::createClip(QStringLiteral("RationaleSlide"), f.app()->clipHolder());
        QVERIFY(r);
        int last = 0;
        for (const QJsonValue &v : entries) {
            const int frame = v["frame"].toInt();
            last = std::max(last, frame);
            r->gotoAndStop(frame);
            QCOMPARE(r->property("textNow").toString(), v["text"].toString());
            QVERIFY(!Ui::text(SymbolFactory::child(r, "rationaleTxt")).contains("<em>"));
            QVERIFY(r->height() > 24);
        }
        QCOMPARE(r->totalFrames(), last);
    }

    void realContentScreenshots_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void realContentScreenshots()
    {
        QFETCH(QString, profile);
        Slides s(profile);
        // A course question with a wrapped option and "Select All", as the server sends it.
        s.show({question(122, "Which of these are benefits of adding a GLP-1 receptor agonist for him? "
                              "Select all that apply.",
                         {option(1221, "Clinically meaningful weight loss", 9),
                          option(1222, "Low risk of hypoglycaemia without insulin or a sulfonylurea", 10),
                          option(1223, "A substantial fall in A1C", 11),
                          option(1224, "No gastrointestinal side effects", 12)},
                         true)});
        QVERIFY(s.tap("1221"));
        QVERIFY(s.tap("1222"));
        QVERIFY(s.tap("1223"));
        s.f().screenshot(QStringLiteral("question-slide-multiple"));
        QVERIFY(s.submit());
        s.f().advance(700);
        QCOMPARE(s.slide()->objectName(), QStringLiteral("QuestionSlideR"));
        // Three rationales: taller than the track, so the scroll bar shows.
        QVERIFY(s.f().find(s.slide(), "rationaleScroller")->isVisible());
        s.f().screenshot(QStringLiteral("rationale-panel-scrolling"));
    }

private:
    void f_screenshot(Slides &s, const char *name) { s.f().screenshot(QString::fromLatin1(name)); }

private slots:
    // A chosen radio option stays chosen when tapped again; another one takes its place.
    void radioKeepsOneChosen()
    {
        Slides s;
        s.show(singleWithRationales());
        QVERIFY(s.tap("1112"));
        QVERIFY(s.c.control("1112")->selected());
        QVERIFY(s.tap("1112"));
        QVERIFY(s.c.control("1112")->selected());
        QVERIFY(s.tap("1113"));
        QVERIFY(s.c.control("1113")->selected());
        QVERIFY(!s.c.control("1112")->selected());
        QVERIFY(!s.c.control("1111")->selected());
        // So Submit always has an answer to send.
        QVERIFY(s.submit());
        QCOMPARE(s.run.net()->count("SubmitAnswer"), 1);
    }

    // Submit shows its hover look only while it is active.
    void submitHover()
    {
        Slides s;
        s.show(singleWithRationales());
        auto *submit = qobject_cast<Clip *>(s.part("submitBtn"));
        const QPoint over = submit->mapToScene(QPointF(submit->width() / 2, submit->height() / 2)).toPoint();
        const QPoint away = s.slide()->mapToScene(QPointF(10, 10)).toPoint();
        AppFixture::view()->grabWindow();
        QTest::mouseMove(AppFixture::view(), away);
        QTest::mouseMove(AppFixture::view(), over);
        QVERIFY(waitForFrame(submit, 2));
        QTest::mouseMove(AppFixture::view(), away);
        QVERIFY(waitForFrame(submit, 1));
        // Answered and sent: inactive until the rationale panel, so no hover look.
        QVERIFY(s.tap("1112"));
        QVERIFY(s.submit());
        QVERIFY(!s.c.submitActive());
        const int frame = submit->currentFrame();
        for (const QPoint &p : {away, over, away}) {
            QTest::mouseMove(AppFixture::view(), p);
            QVERIFY(!waitForFrame(submit, 3 - frame));
        }
    }
};

SOLVANE_TEST_MAIN(TestQuestionSlides)
#include "tst_question_slides.moc"
