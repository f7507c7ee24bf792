#include "AppFixture.h"
#include "ScreenTestHelpers.h"
#include "AssessmentData.h"
#include "assessments/EvaluationCells.h"
#include "assessments/EvaluationClass.h"
#include "assessments/LayoutBounds.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QFont>
#include <QJsonArray>
#include <QTest>

using App = Mavrin_Activity_MobileApp;
using namespace AssessmentData;

namespace {
const char *kEmail = "ann.lee+cme@example.org";

struct Eval {
    AppFixture f;
    explicit Eval(const QString &profile = "ipad") : f(profile)
    {
        App::getInstance()->session()._profileObj.email = kEmail;
        ScreenTestHelpers::showLoggedInHeader(f);
        f.net()->onJson("SaveEvaluationQuestions", {{"IsError", false}});
    }
    void open(const QJsonObject &form = evaluationForm(evaluationQuestions()))
    {
        f.net()->onJson("api/Question/GetQuestions", form);
        f.app()->changeScreen("EVALUATION");
        f.settle(10);
    }
    EvaluationClass *screen() const { return qobject_cast<EvaluationClass *>(f.app()->currentScreen()); }
    QQuickItem *holder() const { return f.find(screen()->contentClip(), "evaluationHolderMc"); }
    // Scrolls the item into the window, then taps it as a participant would.
    bool tapInView(QQuickItem *item)
    {
        TouchScroller *sc = screen()->scroller();
        const qreal y = item->mapToItem(holder(), QPointF(0, 0)).y();
        const qreal max = sc->flickable()->property("contentHeight").toReal() - sc->viewport().height();
        sc->setScrollY(std::clamp(y - 200, 0.0, std::max(0.0, max)));
        return f.tap(item);
    }
    bool pressRow(int group, int row)
    {
        auto single = screen()->singleChoiceRows(group);
        if (!single.isEmpty())
            return tapInView(single[row]->view());
        return tapInView(screen()->multipleChoiceRows(group)[row]->view());
    }
    QJsonObject saveBody() const { return f.net()->last("SaveEvaluationQuestions")->json(); }
};

QJsonObject q(const char *id) { return QJsonObject{{"QuestionId", id}}; }
QJsonObject qa(const char *id, const QJsonArray &answers) { return QJsonObject{{"QuestionId", id}, {"Answers", answers}}; }
QJsonObject aid(const char *id) { return QJsonObject{{"AnswerId", id}}; }
QJsonObject aother(const char *id, const char *text) { return QJsonObject{{"AnswerId", id}, {"OtherAnswer", text}}; }
QJsonObject cell(const char *row, const char *col) { return QJsonObject{{"RowId", row}, {"ColumnId", col}}; }
QJsonObject mcell(const char *row, const char *col, double content)
{
    return QJsonObject{{"RowId", row}, {"ColumnId", col}, {"ContentId", QString::number(qint64(content))}};
}
}

class TestEvaluation : public QObject {
    Q_OBJECT
    QStringList &log = AppFixture::blankScreenLog;

private slots:
    void init()
    {
        AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD"});
        App::registerScreen("EVALUATION", [](CourseSession &s) { return new EvaluationClass(s); });
        log.clear();
    }

    void construction_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void construction()
    {
        QFETCH(QString, profile);
        Eval e(profile);
        ScriptedReply held{200, "{}"};
        held.hold = true;
        e.f.net()->queue("api/Question/GetQuestions", held);
        e.f.app()->changeScreen("EVALUATION");
        e.f.settle();
        EvaluationClass *s = e.screen();
        const auto layer = e.f.app()->clipHolder()->childItems();
        QCOMPARE(layer.size(), 2);
        QCOMPARE(layer[0], s->background());  // background first, content above it
        QCOMPARE(layer[1], s->contentClip());
        QQuickItem *contentBg = e.f.find(s->background(), "contentBg");
        QCOMPARE(s->contentClip()->position(), contentBg->position() + QPointF(20, 20));
        // 25 narrower, its content scaled with it.
        const qreal natural = LayoutBounds::extent(s->contentClip()).width();
        QVERIFY(qAbs(LayoutBounds::extentInParent(s->contentClip()).width() - (natural - 25)) < 0.01);
        QQuickItem *frame = s->scrollingContainer();
        QVERIFY(!frame->parentItem());
        QCOMPARE(frame->position(), s->contentClip()->position());
        QCOMPARE(frame->size(), QSizeF(contentBg->width() - 45, contentBg->height() - 50));
        const RecordedRequest *r = e.f.net()->last();
        QCOMPARE(r->path, QStringLiteral("api/Question/GetQuestions?AssessmentType=Evaluation&Email=ann.lee%2Bcme%40example.org"));
        QCOMPARE(r->json(), (QJsonObject{{"AssessmentType", "Evaluation"}, {"Email", kEmail}}));
        QVERIFY(!s->scroller());
        s->unload();  // before the form: only what exists goes
        QCOMPARE(e.f.app()->clipHolder()->childItems().size(), 0);
    }

    void formRefused()
    {
        Eval e;
        e.open(QJsonObject{{"IsError", true}, {"ErrorMessage", "No form"}});
        QCOMPARE(e.f.dialogTitle(), QStringLiteral("Evaluation"));
        QCOMPARE(e.f.dialogMessage(), QStringLiteral("Some Error Occured, Please try again later"));
        QVERIFY(e.f.instances("questionOptionMaster").isEmpty());
        QVERIFY(e.f.closeDialog());
        QCOMPARE(e.f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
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
        Eval e(profile);
        e.open();
        EvaluationClass *s = e.screen();
        QCOMPARE(s->groupCount(), 5);
        QCOMPARE(s->singleChoiceGroups(), (QVector<int>{0, 1}));
        QCOMPARE(s->multipleChoiceGroups(), QVector<int>{2});
        QCOMPARE(s->matrixSimpleGroups(), QVector<int>{3});
        QCOMPARE(s->matrixMultipleGroups(), QVector<int>{4});
        QCOMPARE(s->answerSubmitArray(), (QJsonArray{q("601"), q("602"), q("603"), q("604"), q("605")}));

        QQuickItem *title = e.f.instances("formTitleMc").value(0);
        QCOMPARE(title->position(), QPointF(0, 0));
        qreal Y = LayoutBounds::extent(title).height() + 20;

        // Header, no hint: the text and a line break, as plain text.
        QQuickItem *h0 = s->questionHeader(0);
        QCOMPARE(h0->position(), QPointF(15, Y));
        QQuickItem *txt0 = e.f.find(h0, "txt");
        QCOMPARE(Ui::text(txt0), QStringLiteral("Overall, how would you rate this activity?\n"));
        QCOMPARE(e.f.find(h0, "bg")->height(), txt0->height() + 10);
        Y += LayoutBounds::extent(h0).height() + 10;
        // Single-choice rows: the text's drawn height + 15, the option text never makes them taller.
        const auto rows0 = s->singleChoiceRows(0);
        QCOMPARE(rows0.size(), 5);
        for (radioOption *r : rows0) {
            QCOMPARE(r->view()->position(), QPointF(15, Y));
            QVERIFY(!r->hasInput());
            QVERIFY(!r->txtInput());
            Y += 24 + 15;
        }
        Y += 25;
        // Each question ends with a divider 10 above the next one.
        auto dividers = e.f.instances("dividerMc");
        QCOMPARE(dividers.size(), 5);
        QCOMPARE(dividers[0]->position(), QPointF(15, Y - 10));

        QQuickItem *h1 = s->questionHeader(1);
        QCOMPARE(h1->y(), Y);
        Y += LayoutBounds::extent(h1).height() + 10;
        const auto rows1 = s->singleChoiceRows(1);
        QCOMPARE(rows1[2]->view()->y(), Y + 2 * 39);
        QVERIFY(rows1[2]->hasInput());
        QVERIFY(rows1[2]->txtInput()->isVisible());
        QCOMPARE(rows1[2]->txtInput()->property("readOnly").toBool(), true);  // takes no text yet
        Y += 3 * 39 + rows1[2]->txtInput()->height() + 10 + 25;
        QCOMPARE(dividers[1]->y(), Y - 10);

        // Header with a hint: the hint, as HTML, on the next line.
        QQuickItem *h2 = s->questionHeader(2);
        QCOMPARE(h2->y(), Y);
        QCOMPARE(Ui::text(e.f.find(h2, "txt")),
                 QStringLiteral("Which barriers do you expect when you apply what you learned in your practice?<br><i>Select all that apply.</i>"));
        QCOMPARE(e.f.find(h2, "txt")->property("textFormat").toInt(), int(Qt::RichText));
        // Multiple choice: the check box takes no presses, the row does.
        const auto rows2 = s->multipleChoiceRows(2);
        QCOMPARE(rows2[0]->control()->acceptedMouseButtons(), Qt::NoButton);
        QVERIFY(rows2[0]->view()->buttonMode());

        // Matrix Simple: W is the frame's width shared by the columns and the label slot.
        const qreal W = s->scrollingContainer()->width() / 6;
        const auto simple = s->matrixSimpleCells(3);
        QCOMPARE(simple.size(), 15);
        const qreal hY = s->questionHeader(3)->y() + LayoutBounds::extent(s->questionHeader(3)).height() + 10;
        for (int i = 0; i < 15; ++i) {
            QCOMPARE(simple[i]->view()->x(), W * (i % 5 + 1) + W / 2 - 15);
            QCOMPARE(simple[i]->rowId, QString::number(6041 + i / 5));
            QCOMPARE(simple[i]->columnId, QString::number(6044 + i % 5));
            QCOMPARE(simple[i]->questionId, QStringLiteral("604"));
            QCOMPARE(simple[i]->group, 3);
        }
        QVERIFY(simple[0]->view()->y() > hY);
        // Matrix Multiple cells, with the five steps' ids and their label format.
        const qreal W2 = s->scrollingContainer()->width() / 3;
        const auto multi = s->matrixMultipleCells(4);
        QCOMPARE(multi.size(), 6);
        QCOMPARE(multi[1]->view()->x(), W2 * 2 - 8);
        QCOMPARE(multi[1]->contentIds, (QStringList{"6061", "6062", "6063", "6064", "6065"}));
        QQuickItem *step3 = multi[1]->label(2);
        QCOMPARE(Ui::text(step3), QStringLiteral("3"));
        QCOMPARE(step3->property("color").value<QColor>(), QColor("#F36B24"));
        QCOMPARE(step3->property("font").value<QFont>().pixelSize(), 14);
        QVERIFY(step3->property("font").value<QFont>().bold());
        // After a Matrix Multiple there is no extra 25: its divider sits just under the last row.
        const qreal lastRowY = multi[5]->view()->y();
        QVERIFY(dividers[4]->y() >= lastRowY && dividers[4]->y() <= lastRowY + 60);

        // Submit, then the scroller over the whole content.
        QQuickItem *submit = e.f.instances("submitBtn").value(0);
        const qreal cw = LayoutBounds::extentInParent(s->contentClip()).width();
        QCOMPARE(submit->position(), QPointF(cw / 2 - submit->width() + 60, dividers[4]->y() + 10 + 20));
        TouchScroller *sc = s->scroller();
        QVERIFY(sc && sc->isAttached());
        QCOMPARE(sc->content(), e.holder());
        QCOMPARE(sc->flickable()->parentItem(), s->contentClip());
        QCOMPARE(sc->viewport(), QRectF(0, 0, profile == "android" ? 1250 : 980, 555));
        QQuickItem *dummy = e.f.find(s->contentClip(), "dummyScrollMc");
        QVERIFY(dummy->height() >= submit->y() + submit->height());
    }

    // A tall column heading makes every row of its grid at least as tall.
    void runningHeightNeverShrinks()
    {
        Eval e;
        const QString tall = "Strongly agree that this objective was met in full, with examples from my own practice in "
                             "the weeks after the activity";
        QJsonArray qs{evalQuestion(700, "Matrix Simple", "Agreement", QJsonValue::Null, {},
                                   {item(1, "No"), item(2, tall)}, {item(11, "A"), item(12, "B"), item(13, "C")})};
        e.open(evaluationForm(qs));
        const auto cells = e.screen()->matrixSimpleCells(0);
        const auto headings = e.f.instances("questionOption");
        qreal tallest = 0;
        for (int j = 0; j < 2; ++j)
            tallest = std::max(tallest, LayoutBounds::extent(headings[j]).height());
        QVERIFY(tallest > 40);
        QCOMPARE(cells[2]->view()->y() - cells[0]->view()->y(), tallest + 10);
        QCOMPARE(cells[4]->view()->y() - cells[2]->view()->y(), tallest + 10);
    }

    // The save request, field by field, for every answer type.
    void submitBody_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QJsonArray>("expected");
        QTest::newRow("nothing answered")
            << QStringList{} << QJsonArray{q("601"), q("602"), qa("603", {}), qa("604", {}), qa("605", {})};
        QTest::newRow("single choice") << QStringList{"row 0 1"}
                                       << QJsonArray{qa("601", {aid("6012")}), q("602"), qa("603", {}), qa("604", {}), qa("605", {})};
        QTest::newRow("single choice, changed") << QStringList{"row 0 1", "row 0 4"}
                                                << QJsonArray{qa("601", {aid("6015")}), q("602"), qa("603", {}), qa("604", {}), qa("605", {})};
        QTest::newRow("single choice with free text")
            << QStringList{"row 1 2", "type Industry sponsor named"}
            << QJsonArray{q("601"), qa("602", {aother("6023", "Industry sponsor named")}), qa("603", {}), qa("604", {}), qa("605", {})};
        QTest::newRow("free-text option, nothing typed")
            << QStringList{"row 1 2"}
            << QJsonArray{q("601"), qa("602", {aother("6023", "")}), qa("603", {}), qa("604", {}), qa("605", {})};
        QTest::newRow("free text dropped when another option is chosen")
            << QStringList{"row 1 2", "type Industry", "row 1 0"}
            << QJsonArray{q("601"), qa("602", {aid("6021")}), qa("603", {}), qa("604", {}), qa("605", {})};
        QTest::newRow("multiple choice")
            << QStringList{"row 2 0", "row 2 2", "row 2 3", "type Clinic staffing"}
            << QJsonArray{q("601"), q("602"), qa("603", {aid("6031"), aid("6033"), aother("6034", "Clinic staffing")}),
                          qa("604", {}), qa("605", {})};
        QTest::newRow("multiple choice, other unchecked again")
            << QStringList{"row 2 3", "type Staff", "row 2 3", "row 2 1"}
            << QJsonArray{q("601"), q("602"), qa("603", {aid("6032")}), qa("604", {}), qa("605", {})};
        QTest::newRow("matrix simple")
            << QStringList{"simple 3", "simple 4", "simple 14"}
            << QJsonArray{q("601"), q("602"), qa("603", {}),
                          qa("604", {cell("6041", "6048"), cell("6043", "6048")}), qa("605", {})};
        QTest::newRow("matrix simple, one per row")
            << QStringList{"simple 5", "simple 7"}
            << QJsonArray{q("601"), q("602"), qa("603", {}), qa("604", {cell("6042", "6046")}), qa("605", {})};
        QTest::newRow("matrix multiple")
            << QStringList{"multi 0 2", "multi 3 4", "multi 3 0", "multi 5 4"}
            << QJsonArray{q("601"), q("602"), qa("603", {}), qa("604", {}),
                          qa("605", {mcell("6051", "6054", 6063), mcell("6052", "6055", 6061), mcell("6053", "6055", 6065)})};
    }
    void submitBody()
    {
        QFETCH(QStringList, actions);
        QFETCH(QJsonArray, expected);
        Eval e;
        e.open();
        EvaluationClass *s = e.screen();
        for (const QString &a : actions) {
            const QStringList w = a.split(' ');
            if (w[0] == "row") {
                QVERIFY(e.pressRow(w[1].toInt(), w[2].toInt()));
            } else if (w[0] == "type") {
                e.f.typeKeys(a.mid(5));
            } else if (w[0] == "simple") {
                // "simple n": the n-th cell, row by row
                QVERIFY(e.tapInView(s->matrixSimpleCells(3)[w[1].toInt()]->radio1()));
            } else if (w[0] == "multi") {
                QVERIFY(e.tapInView(s->matrixMultipleCells(4)[w[1].toInt()]->radio(w[2].toInt())));
            }
        }
        QVERIFY(e.tapInView(e.f.instances("submitBtn").value(0)));
        const RecordedRequest *r = e.f.net()->last("SaveEvaluationQuestions");
        QVERIFY(r);
        QCOMPARE(r->path, QStringLiteral("api/ParticipantQuestion/SaveEvaluationQuestions"));
        const QJsonObject body = r->json();
        QCOMPARE(body.keys(), (QStringList{"Email", "ModuleId", "Questions"}));
        QCOMPARE(body.value("Email"), QJsonValue(kEmail));
        QCOMPARE(body.value("ModuleId"), QJsonValue("1"));
        const QJsonArray sent = body.value("Questions").toArray();
        QCOMPARE(sent.size(), expected.size());
        for (int i = 0; i < sent.size(); ++i)
            QCOMPARE(sent[i].toObject(), expected[i].toObject());
        // Every id is text, ContentId too (its step's id in decimal).
        QVERIFY(r->body.contains("\"ContentId\":\"") == actions.join(' ').contains("multi"));
        QVERIFY(!r->body.contains("\"QuestionId\":6"));
    }
    // A re-opened form shows the grid cells answered before, and sends them again as they stand.
    void storedCellsAreShownAndSentAgain()
    {
        QJsonArray questions = evaluationQuestions();
        QJsonObject simple = questions[3].toObject(), multiple = questions[4].toObject();
        simple.insert("SelectedCells", QJsonArray{QJsonObject{{"RowId", 6041}, {"ColumnId", 6048}},
                                                  QJsonObject{{"RowId", 6043}, {"ColumnId", 6046}}});
        multiple.insert("SelectedCells", QJsonArray{QJsonObject{{"RowId", 6051}, {"ColumnId", 6054}, {"ContentId", 6063}}});
        questions[3] = simple;
        questions[4] = multiple;
        Eval e;
        e.open(evaluationForm(questions));
        EvaluationClass *s = e.screen();
        const auto simpleCells = s->matrixSimpleCells(3);
        QList<int> chosen;
        for (int i = 0; i < simpleCells.size(); ++i)
            if (simpleCells[i]->isChosen())
                chosen << i;
        QCOMPARE(chosen, (QList<int>{4, 12}));  // row 1, column 5; row 3, column 3
        QVERIFY(s->matrixMultipleCells(4)[0]->radio(2)->property("checked").toBool());
        QVERIFY(!s->matrixMultipleCells(4)[1]->radio(2)->property("checked").toBool());
        QVERIFY(e.tapInView(e.f.instances("submitBtn").value(0)));
        const QJsonArray sent = e.saveBody().value("Questions").toArray();
        QCOMPARE(sent[3].toObject(), qa("604", {cell("6041", "6048"), cell("6043", "6046")}));
        QCOMPARE(sent[4].toObject(), qa("605", {mcell("6051", "6054", 6063)}));
    }
    void pressingRows()
    {
        Eval e;
        e.open();
        EvaluationClass *s = e.screen();
        const auto bias = s->singleChoiceRows(1);
        QQuickItem *other = bias[2]->txtInput();
        // Chosen, typed into, pressed again: the input is emptied and takes text again.
        QVERIFY(e.pressRow(1, 2));
        QVERIFY(bias[2]->isChosen());
        QVERIFY(other->hasActiveFocus());
        QVERIFY(!other->property("readOnly").toBool());
        e.f.typeKeys("Sponsor");
        QCOMPARE(bias[2]->inputText(), QStringLiteral("Sponsor"));
        QCOMPARE(other->property("cursorPosition").toInt(), 7);
        QVERIFY(e.pressRow(1, 2));
        QCOMPARE(bias[2]->inputText(), QString());
        QVERIFY(other->hasActiveFocus());
        // Another option of the question: the free text is emptied and stops taking text.
        e.f.typeKeys("Again");
        QVERIFY(e.pressRow(1, 0));
        QVERIFY(bias[0]->isChosen());
        QVERIFY(!bias[2]->isChosen());
        QCOMPARE(bias[2]->inputText(), QString());
        QVERIFY(other->property("readOnly").toBool());
        // Other questions keep their choices.
        QVERIFY(e.pressRow(0, 3));
        QVERIFY(bias[0]->isChosen());

        // Multiple choice: a press flips the box; a row with an input empties it and takes text.
        const auto barriers = s->multipleChoiceRows(2);
        QVERIFY(e.pressRow(2, 3));
        QVERIFY(barriers[3]->isChosen());
        e.f.typeKeys("Staff");
        QVERIFY(e.pressRow(2, 3));
        QVERIFY(!barriers[3]->isChosen());
        QCOMPARE(barriers[3]->inputText(), QString());
        QVERIFY(barriers[3]->txtInput()->hasActiveFocus());
        QVERIFY(e.pressRow(2, 0));
        QVERIFY(e.pressRow(2, 1));
        QVERIFY(barriers[0]->isChosen() && barriers[1]->isChosen());
        QVERIFY(e.pressRow(2, 0));
        QVERIFY(!barriers[0]->isChosen());

        // Matrix cells choose themselves: one per row (simple), one per cell (multiple).
        const auto simple = s->matrixSimpleCells(3);
        QVERIFY(e.tapInView(simple[1]->radio1()));
        QVERIFY(e.tapInView(simple[3]->radio1()));
        QVERIFY(!simple[1]->isChosen() && simple[3]->isChosen());
        QVERIFY(e.tapInView(simple[6]->radio1()));
        QVERIFY(simple[3]->isChosen() && simple[6]->isChosen());
        const auto multi = s->matrixMultipleCells(4);
        QVERIFY(e.tapInView(multi[0]->radio(1)));
        QVERIFY(e.tapInView(multi[0]->radio(3)));
        QVERIFY(e.tapInView(multi[1]->radio(0)));
        QCOMPARE(multi[0]->chosenIndex(), 3);
        QCOMPARE(multi[1]->chosenIndex(), 0);
        // A chosen cell stays chosen when tapped again.
        QVERIFY(e.tapInView(simple[6]->radio1()));
        QVERIFY(simple[6]->isChosen());
        QVERIFY(e.tapInView(multi[0]->radio(3)));
        QCOMPARE(multi[0]->chosenIndex(), 3);
    }

    // Only the text "true" preselects; only a boolean true gives a free-text input.
    void flagsAreTyped_data()
    {
        QTest::addColumn<QJsonValue>("checked");
        QTest::addColumn<QJsonValue>("other");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("input");
        QTest::newRow("text true, boolean true") << QJsonValue("true") << QJsonValue(true) << true << true;
        QTest::newRow("boolean true, text true") << QJsonValue(true) << QJsonValue("true") << false << false;
        QTest::newRow("text false, boolean false") << QJsonValue("false") << QJsonValue(false) << false << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QJsonValue(QJsonValue::Undefined) << false << false;
    }
    void flagsAreTyped()
    {
        QFETCH(QJsonValue, checked);
        QFETCH(QJsonValue, other);
        QFETCH(bool, chosen);
        QFETCH(bool, input);
        for (const char *type : {"Single Choice", "Multiple Choice"}) {
            Eval e;
            QJsonObject a{{"Id", 9}, {"Option", "Other"}};
            if (!checked.isUndefined())
                a.insert("IsOptionChecked", checked);
            if (!other.isUndefined())
                a.insert("IsOtherAnswer", other);
            e.open(evaluationForm({evalQuestion(90, type, "Q", QJsonValue::Null, {answer(8, "First"), a})}));
            EvaluationRow *row = e.screen()->singleChoiceRows(0).isEmpty()
                                     ? static_cast<EvaluationRow *>(e.screen()->multipleChoiceRows(0)[1])
                                     : e.screen()->singleChoiceRows(0)[1];
            QCOMPARE(row->isChosen(), chosen);
            QCOMPARE(row->hasInput(), input);
            QCOMPARE(row->txtInput() && AppFixture::isShown(row->txtInput()), input);
            e.screen()->submit();
            e.f.settle();
            const QJsonObject sent = e.saveBody().value("Questions").toArray()[0].toObject();
            QJsonArray answers;
            if (chosen)
                answers.append(input ? aother("9", "") : aid("9"));
            if (QString(type) == "Single Choice" && !chosen)
                QCOMPARE(sent, q("90"));
            else
                QCOMPARE(sent, qa("90", answers));
        }
    }

    void saveVerdict_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("after");
        QTest::newRow("refused") << QByteArray(R"({"IsError":true,"ErrorMessage":"x"})")
                                 << "Some Error Occured, Please try again" << "EVALUATION";
        QTest::newRow("saved") << QByteArray(R"({"IsError":false})") << "Evaluation submitted successfully." << "DASHBOARD";
        QTest::newRow("saved, no IsError") << QByteArray("{}") << "Evaluation submitted successfully." << "DASHBOARD";
    }
    void saveVerdict()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, message);
        QFETCH(QString, after);
        Eval e;
        e.f.net()->on("SaveEvaluationQuestions", 200, response);
        e.open();
        QVERIFY(e.pressRow(0, 0));
        e.screen()->submit();
        e.f.settle();
        QCOMPARE(e.f.dialogTitle(), QStringLiteral("Evaluation"));
        QCOMPARE(e.f.dialogMessage(), message);
        QVERIFY(e.f.closeDialog());
        QCOMPARE(e.f.app()->currentScreenName(), after);
        if (after == "EVALUATION") {
            // The form stays as filled in; a second press sends one entry per question again.
            QVERIFY(e.screen()->singleChoiceRows(0)[0]->isChosen());
            e.screen()->submit();
            e.f.settle();
            QCOMPARE(e.f.net()->count("SaveEvaluationQuestions"), 2);
            QCOMPARE(e.saveBody().value("Questions").toArray().size(), 5);
        }
    }

    // The credit claim is required: left open, the form's own message and nothing sent; answered
    // now or before, the form goes.
    void requiredQuestion_data()
    {
        QTest::addColumn<QString>("checked");  // the claim's earlier answer: "true" on its first option
        QTest::addColumn<int>("press");        // the claim row pressed, or -1
        QTest::addColumn<bool>("sent");
        QTest::newRow("left open") << "false" << -1 << false;
        QTest::newRow("answered now") << "false" << 1 << true;
        QTest::newRow("answered before") << "true" << -1 << true;
    }
    void requiredQuestion()
    {
        QFETCH(QString, checked);
        QFETCH(int, press);
        QFETCH(bool, sent);
        const QString message = QStringLiteral("Please answer the last question, the credit you claim.");
        QJsonArray questions = evaluationQuestions();
        QJsonObject claim = evalQuestion(607, "Single Choice", QStringLiteral("How many credits do you claim?"),
                                         QJsonValue::Null,
                                         {answer(6071, "0.25", false, checked), answer(6072, "0.50"), answer(6073, "0.75")});
        claim.insert("IsRequired", true);
        claim.insert("RequiredMessage", message);
        questions.append(claim);
        Eval e;
        e.open(evaluationForm(questions));
        if (press >= 0)
            QVERIFY(e.pressRow(5, press));
        e.screen()->submit();
        e.f.settle();
        QCOMPARE(e.f.net()->count("SaveEvaluationQuestions"), sent ? 1 : 0);
        if (!sent) {
            QCOMPARE(e.f.dialogTitle(), QStringLiteral("Evaluation"));
            QCOMPARE(e.f.dialogMessage(), message);
            QVERIFY(e.f.closeDialog());
            QCOMPARE(e.f.app()->currentScreenName(), QStringLiteral("EVALUATION"));
            return;
        }
        const QJsonArray body = e.saveBody().value("Questions").toArray();
        QCOMPARE(body.size(), 6);
        QCOMPARE(body[5].toObject(), qa("607", {aid(press == 1 ? "6072" : "6071")}));
    }

    // "Nothing will change" is chosen alone: choosing it clears the others, and the others clear it.
    void exclusiveOption()
    {
        QJsonArray questions = evaluationQuestions();
        QJsonObject nothing = answer(6064, "Nothing: my practice already does this");
        nothing.insert("IsExclusive", true);
        questions.append(evalQuestion(606, "Multiple Choice", QStringLiteral("What will you change in your practice?"),
                                      QJsonValue::Null,
                                      {answer(6061, "Agree an A1C goal"), answer(6062, "Add an agent"), nothing,
                                       answer(6065, "Other change (please describe)", true)}));
        Eval e;
        e.open(evaluationForm(questions));
        const auto rows = e.screen()->multipleChoiceRows(5);
        auto chosen = [&] {
            QString out;
            for (auto *r : rows)
                out += r->isChosen() ? 'x' : '.';
            return out;
        };
        QVERIFY(e.pressRow(5, 0));
        QVERIFY(e.pressRow(5, 3));
        e.f.typeKeys("Huddles");
        QCOMPARE(chosen(), QStringLiteral("x..x"));
        QVERIFY(e.pressRow(5, 2));
        QCOMPARE(chosen(), QStringLiteral("..x."));
        QCOMPARE(rows[3]->inputText(), QString());
        QVERIFY(e.pressRow(5, 1));
        QCOMPARE(chosen(), QStringLiteral(".x.."));
        e.screen()->submit();
        e.f.settle();
        QCOMPARE(e.saveBody().value("Questions").toArray()[5].toObject(), qa("606", {aid("6062")}));
    }

    void closeLeavesWithoutSaving()
    {
        Eval e;
        e.open();
        QVERIFY(e.pressRow(0, 0));
        e.f.net()->clear();
        QVERIFY(e.f.tap(e.f.find(e.screen()->background(), "btnClose")));
        QCOMPARE(e.f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QCOMPARE(e.f.net()->requests.size(), 0);
        QCOMPARE(e.f.instances("evaluationBG").size(), 0);
        QCOMPARE(e.f.instances("scrollingContentMC").size(), 0);
    }

    // Questions of another type are skipped; the count never reads past the list.
    void formShapes_data()
    {
        QTest::addColumn<QJsonObject>("form");
        QTest::addColumn<QJsonArray>("entries");
        const QJsonArray two{evalQuestion(1, "Single Choice", "A", QJsonValue::Null, {answer(11, "x")}),
                             evalQuestion(2, "Ranking", "B", QJsonValue::Null, {answer(21, "y")}),
                             evalQuestion(3, "Multiple Choice", "C", QJsonValue::Null, {answer(31, "z")})};
        QTest::newRow("unknown type skipped") << evaluationForm(two) << QJsonArray{q("1"), qa("3", {})};
        QJsonObject fewer = evaluationForm(two);
        QJsonObject ov = fewer.value("objValue").toObject();
        ov.insert("TotalNoOFQuestions", 1);
        fewer.insert("objValue", ov);
        QTest::newRow("count below the list") << fewer << QJsonArray{q("1")};
        ov.insert("TotalNoOFQuestions", 9);
        QJsonObject more = fewer;
        more.insert("objValue", ov);
        QTest::newRow("count above the list") << more << QJsonArray{q("1"), qa("3", {})};
        QTest::newRow("empty form") << evaluationForm({}) << QJsonArray{};
        QJsonArray textIds{evalQuestion(1, "Single Choice", "A", QJsonValue::Null, {answer(11, "x", false, "true")})};
        QJsonObject withTextId = textIds[0].toObject();
        withTextId.insert("QuestionId", "Q-7");
        QTest::newRow("text id kept") << evaluationForm({withTextId}) << QJsonArray{qa("Q-7", {aid("11")})};
    }
    void formShapes()
    {
        QFETCH(QJsonObject, form);
        QFETCH(QJsonArray, entries);
        Eval e;
        e.open(form);
        QCOMPARE(e.screen()->groupCount(), entries.size());
        QVERIFY(e.tapInView(e.f.instances("submitBtn").value(0)));
        QCOMPARE(e.saveBody().value("Questions").toArray(), entries);
    }

    // A cell with fewer steps than buttons shows only the buttons that stand for a step.
    void fewerContentsThanButtons()
    {
        Eval e;
        QJsonArray qs{evalQuestion(5, "Matrix Multiple", "Confidence", QJsonValue::Null, {}, {item(1, "Now")},
                                   {item(2, "Topic")}, {QJsonObject{{"Id", 71}}, QJsonObject{{"Id", 72}}, QJsonObject{{"Id", 73}}})};
        e.open(evaluationForm(qs));
        radioGroup *c = e.screen()->matrixMultipleCells(0)[0];
        QVERIFY(AppFixture::isShown(c->radio(2)));
        QVERIFY(!c->radio(3)->isVisible() && !c->label(3)->isVisible());
        QVERIFY(!c->radio(4)->isVisible() && !c->label(4)->isVisible());
        QVERIFY(e.tapInView(c->radio(2)));
        e.screen()->submit();
        e.f.settle();
        QCOMPARE(e.saveBody().value("Questions").toArray()[0].toObject(), qa("5", {mcell("2", "1", 73)}));
    }

    // Answers that arrive after the screen was unloaded do nothing.
    void answersAfterUnloadAreDropped_data()
    {
        QTest::addColumn<bool>("duringSave");
        QTest::newRow("form") << false;
        QTest::newRow("save") << true;
    }
    void answersAfterUnloadAreDropped()
    {
        QFETCH(bool, duringSave);
        Eval e;
        ScriptedReply held{200, duringSave ? QByteArray(R"({"IsError":false})")
                                           : QJsonDocument(evaluationForm(evaluationQuestions())).toJson()};
        held.hold = true;
        if (duringSave) {
            e.open();
            e.f.net()->queue("SaveEvaluationQuestions", held);
            e.screen()->submit();
        } else {
            e.f.net()->queue("api/Question/GetQuestions", held);
            e.f.app()->changeScreen("EVALUATION");
        }
        e.f.settle();
        EvaluationClass *s = e.screen();
        s->unload();
        QVERIFY(!s->scroller());
        QCOMPARE(e.f.app()->clipHolder()->childItems().size(), 0);
        e.f.net()->release();
        e.f.settle();
        QCOMPARE(e.f.dialogs().size(), 0);
        QCOMPARE(e.f.app()->clipHolder()->childItems().size(), 0);
        QCOMPARE(e.f.app()->currentScreenName(), QStringLiteral("EVALUATION"));
    }

    // A long form makes its matrices' buttons near the window first, the rest one
    // question per frame, and any the moment they are needed.
    void longFormMakesCellsAsNeeded()
    {
        Eval e;
        // Earlier choices far down the page: the last single-choice one and two multiple-choice ones.
        QJsonObject form = largeEvaluationForm(60);
        QJsonObject ov = form.value("objValue").toObject();
        QJsonArray qs = ov.value("Questions").toArray();
        auto check = [&](int question, QList<int> options) {
            QJsonObject q = qs[question].toObject();
            QJsonArray answers = q.value("SelectedAnswers").toArray();
            for (int i : options) {
                QJsonObject a = answers[i].toObject();
                a.insert("IsOptionChecked", "true");
                answers[i] = a;
            }
            q.insert("SelectedAnswers", answers);
            qs[question] = q;
        };
        check(56, {0, 2});     // single choice: the last one holds
        check(57, {1, 3});     // multiple choice, the second with free text
        ov.insert("Questions", qs);
        form.insert("objValue", ov);
        e.open(form);
        EvaluationClass *s = e.screen();
        QCOMPARE(s->groupCount(), 60);
        QVERIFY(!s->cellsMade(56) && !s->cellsMade(57));
        const QJsonArray before = s->collectAnswers();
        QCOMPARE(before[56].toObject(), qa("1111", {aother("11113", "")}));
        QCOMPARE(before[57].toObject(), qa("1112", {aid("11122"), aother("11124", "")}));
        QVERIFY(s->cellsMade(3));    // on the first screen
        QVERIFY(!s->cellsMade(58));  // far down the page
        QVERIFY(!s->cellsMade(59));
        // Answers collected now hold the untouched grids as empty lists.
        QCOMPARE(s->collectAnswers()[59].toObject(), qa("1114", {}));
        QVERIFY(!s->cellsMade(59));
        // Scrolling near a grid makes it.
        TouchScroller *sc = s->scroller();
        sc->setScrollY(s->questionHeader(59)->y() - 100);
        QVERIFY(s->cellsMade(59));
        QVERIFY(e.tapInView(s->matrixMultipleCells(59)[0]->radio(4)));
        // Frames make the rest.
        e.f.frames(60);
        for (int g = 0; g < 60; ++g)
            QVERIFY2(s->cellsMade(g), qPrintable(QString::number(g)));
        // Made or not, the rows answer alike.
        QVERIFY(s->singleChoiceRows(56)[2]->isChosen() && !s->singleChoiceRows(56)[0]->isChosen());
        QCOMPARE(s->collectAnswers()[56], before[56]);
        QCOMPARE(s->collectAnswers()[57], before[57]);
        QCOMPARE(e.f.instances("radioGroup").size(), 12 * 6);
        QCOMPARE(e.f.instances("singleRadio").size(), 12 * 15);
        e.screen()->submit();
        e.f.settle();
        const QJsonArray sent = e.saveBody().value("Questions").toArray();
        QCOMPARE(sent.size(), 60);
        QCOMPARE(sent[59].toObject(), qa("1114", {mcell("11141", "11144", 11155)}));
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
        Eval e(profile);
        QJsonArray qs = evaluationQuestions();
        // An earlier choice comes back chosen.
        QJsonObject first = qs[0].toObject();
        QJsonArray answers = first.value("SelectedAnswers").toArray();
        QJsonObject veryGood = answers[1].toObject();
        veryGood.insert("IsOptionChecked", "true");
        answers[1] = veryGood;
        first.insert("SelectedAnswers", answers);
        qs[0] = first;
        e.open(evaluationForm(qs));
        QVERIFY(e.pressRow(1, 2));
        e.f.typeKeys("Speaker named a product");
        QVERIFY(e.pressRow(2, 0));
        QVERIFY(e.pressRow(2, 2));
        e.screen()->scroller()->setScrollY(0);
        e.f.screenshot("evaluation-top");
        e.screen()->scroller()->setScrollY(e.screen()->questionHeader(1)->y() - 20);
        e.f.screenshot("evaluation-middle");
        QVERIFY(e.tapInView(e.screen()->matrixSimpleCells(3)[3]->radio1()));
        QVERIFY(e.tapInView(e.screen()->matrixSimpleCells(3)[9]->radio1()));
        QVERIFY(e.tapInView(e.screen()->matrixMultipleCells(4)[0]->radio(1)));
        QVERIFY(e.tapInView(e.screen()->matrixMultipleCells(4)[1]->radio(3)));
        QVERIFY(e.tapInView(e.screen()->matrixMultipleCells(4)[2]->radio(2)));
        TouchScroller *sc = e.screen()->scroller();
        sc->setScrollY(sc->flickable()->property("contentHeight").toReal() - sc->viewport().height());
        e.f.screenshot("evaluation-end");
    }
};

SOLVANE_TEST_MAIN(TestEvaluation)
#include "tst_evaluation.moc"
