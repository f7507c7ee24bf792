#include "EvaluationClass.h"
#include "shell/CourseSession.h"
#include "EvaluationCells.h"
#include "LayoutBounds.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "shell/ScreenContainer.h"
#include "platform/Accessibility.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TimeSource.h"
#include "platform/TouchScroller.h"
#include "shell/DialogManager.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include "shell/RemoteLogger.h"
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QQuickItem>

using App = Mavrin_Activity_MobileApp;

namespace {
const QString kSingle = QStringLiteral("Single Choice");
const QString kMultiple = QStringLiteral("Multiple Choice");
const QString kMatrixSimple = QStringLiteral("Matrix Simple");
const QString kMatrixMultiple = QStringLiteral("Matrix Multiple");

QString idOf(const QJsonValue &v) { return Api::idText(v.toVariant()); }
// A matrix cell's radio button speaks for its row and column: "Content was relevant, Agree".
QString cellName(const QJsonObject &row, const QJsonObject &column)
{
    return Accessibility::plainText(row.value(QStringLiteral("Option")).toString() + QStringLiteral(", ") +
                                    column.value(QStringLiteral("Option")).toString());
}

qreal heightOf(const QQuickItem *item) { return LayoutBounds::extent(item).height(); }
}

EvaluationClass::EvaluationClass(CourseSession &session) : Base(session)
{
    App *app = App::getInstance();
    QQuickItem *layer = app->clipHolder();
    m_background = SymbolFactory::create(QStringLiteral("evaluationBG"), layer);
    if (m_background) {
        m_background->setProperty("android", app->isAndroid);
        setUpButton(SymbolFactory::child(m_background, QStringLiteral("btnClose")), QString(), [this](QQuickItem *) {
            if (!m_unloaded)
                App::getInstance()->changeScreen(ScreenName::Dashboard);
        });
    }
    QQuickItem *contentBg = SymbolFactory::child(m_background, QStringLiteral("contentBg"));
    const QRectF bg = contentBg ? QRectF(contentBg->position(), contentBg->size()) : QRectF(12, 140, 1000, 590);
    // After the background, so above it.
    m_content = SymbolFactory::create(QStringLiteral("scrollingContentMC"), layer);
    if (m_content) {
        m_content->setProperty("android", app->isAndroid);
        m_content->setPosition(bg.topLeft() + QPointF(20, 20));
        const qreal w = LayoutBounds::extent(m_content).width();
        if (w > 25)
            m_content->setProperty("scaleX", (w - 25) / w);  // 25 narrower, content and all
        m_holder = SymbolFactory::child(m_content, QStringLiteral("evaluationHolderMc"));
    }
    // Never added to the screen.
    m_frame = SymbolFactory::create(QStringLiteral("scrollingContainer"));
    if (m_frame) {
        m_frame->setPosition(m_content ? m_content->position() : QPointF());
        m_frame->setSize(QSizeF(bg.width() - 45, bg.height() - 50));
    }
    const QString email = m_session._profileObj.email;
    m_session._webServiceInstance->callService(
        QJsonObject{{QStringLiteral("AssessmentType"), QStringLiteral("Evaluation")}, {QStringLiteral("Email"), email}},
        Api::getEvaluationQuestions(email), [this](const ServiceResponse &r) { formArrived(r.body); },
        [](const ServiceResponse &) {}, this);
}

EvaluationClass::~EvaluationClass()
{
    delete m_scroller;
    delete m_frame;
}

void EvaluationClass::unload()
{
    m_unloaded = true;
    disconnect(m_idleCells);
    ScreenContainer::removeScreen(m_scroller, m_content, m_background);
}

void EvaluationClass::formArrived(const QByteArray &body)
{
    if (m_unloaded || m_laidOut || !m_holder || !m_frame)
        return;
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    if (o.value(QStringLiteral("IsError")).toBool()) {
        QPointer<EvaluationClass> self = this;
        DialogManager::createDialogWithSingleButton(QStringLiteral("Evaluation"),
                                                    QStringLiteral("Some Error Occured, Please try again later"),
                                                    QStringLiteral("Ok"), [self] {
                                                        if (self && !self->m_unloaded)
                                                            App::getInstance()->changeScreen(ScreenName::Dashboard);
                                                    });
        return;
    }
    m_laidOut = true;
    const QJsonObject form = o.value(QStringLiteral("objValue")).toObject();
    const QJsonArray questions = form.value(QStringLiteral("Questions")).toArray();
    // The two should agree; never read past the list.
    const QJsonValue total = form.value(QStringLiteral("TotalNoOFQuestions"));
    const int count = total.isDouble() ? std::min<int>(total.toInt(), questions.size()) : questions.size();
    qreal Y = 0;
    if (QQuickItem *title = SymbolFactory::create(QStringLiteral("formTitleMc"), m_holder)) {
        title->setPosition(QPointF(0, 0));
        Y = heightOf(title) + 20;
    }
    for (int j = 0; j < count; ++j) {
        const QJsonObject q = questions.at(j).toObject();
        const QString type = q.value(QStringLiteral("AnswerType")).toString();
        if (type != kSingle && type != kMultiple && type != kMatrixSimple && type != kMatrixMultiple) {
            // No layout and no entry: nothing could be answered.
            io_debug::RemoteLogger::debug(QStringLiteral("formArrived : no layout for answer type ") + type,
                                          QStringLiteral("EvaluationClass"), QStringLiteral("formArrived"));
            continue;
        }
        Group g;
        g.type = type;
        g.questionId = idOf(q.value(QStringLiteral("QuestionId")));
        if (q.value(QStringLiteral("IsRequired")) == QJsonValue(true))
            g.requiredMessage = q.value(QStringLiteral("RequiredMessage")).toString();
        g.top = Y;
        const int number = m_groups.size();
        Y = layoutHeader(q, g, Y);
        if (type == kSingle || type == kMultiple) {
            Y = layoutChoices(q, g, Y);
            (type == kSingle ? m_singleChoiceGroups : m_multipleChoiceGroups).append(number);
        } else if (type == kMatrixSimple) {
            Y = layoutMatrixSimple(q, g, Y);
            m_matrixSimpleGroups.append(number);
        } else {
            Y = layoutMatrixMultiple(q, g, Y);
            m_matrixMultipleGroups.append(number);
        }
        g.bottom = Y;
        m_groups.append(g);
        m_answerSubmitArray.append(QJsonObject{{QStringLiteral("QuestionId"), g.questionId}});
    }
    if (auto *submitBtn = SymbolFactory::createClip(QStringLiteral("submitBtn"), m_holder)) {
        const qreal contentWidth = contentExtent().width();
        submitBtn->setPosition(QPointF(contentWidth / 2 - submitBtn->width() + 60, Y + 20));
        submitBtn->setButtonMode(true);
        submitBtn->setMouseChildren(false);
        connect(submitBtn, &Clip::clicked, this, &EvaluationClass::submit);
    }
    const QRectF outer = contentExtent();
    if (QQuickItem *dummy = SymbolFactory::child(m_content, QStringLiteral("dummyScrollMc")))
        dummy->setSize(outer.size());
    const QRectF extent = contentExtent();
    m_scroller = new TouchScroller;
    m_scroller->setHorizontalScrollingEnabled(false);
    m_scroller->attach(m_holder, m_content, QRectF(0, 0, App::getInstance()->isAndroid ? 1250 : 980, 555),
                       QRectF(0, 0, extent.width(), extent.height()));
    // The rows and grids with their ready-made controls are the bulk of a long form. Their
    // places are known, so they are made for the first two screens now, near the window
    // while it moves, and the rest in spare frame time; a form is usable at once however
    // long it is.
    makeCellsNear(-1, 2 * 555, int(m_groups.size()));
    if (QQuickItem *flick = m_scroller->flickable())
        connect(flick, SIGNAL(contentYChanged()), this, SLOT(onScrolled()));
    m_idleCells = TimeSource::instance()->onFrame(this, [this] { makeNextCells(); });
}

QRectF EvaluationClass::contentExtent() const
{
    // The content clip, its dummy, and the pieces placed in the holder (each sized to what it draws).
    return LayoutBounds::extentInParent(m_content, false, 2);
}

qreal EvaluationClass::layoutHeader(const QJsonObject &q, Group &g, qreal Y)
{
    QQuickItem *header = SymbolFactory::create(QStringLiteral("questionOptionMaster"), m_holder);
    if (!header)
        return Y;
    header->setPosition(QPointF(15, Y));
    header->setWidth(m_frame->width() - 30);  // the band spans the form on either stage
    g.header = header;
    QQuickItem *txt = SymbolFactory::child(header, QStringLiteral("txt"));
    const QString text = q.value(QStringLiteral("QuestionText")).toString();
    const QJsonValue hint = q.value(QStringLiteral("QuestionHint"));
    if (hint.isNull() || hint.isUndefined()) {
        txt->setProperty("textFormat", int(Qt::PlainText));
        Ui::setText(txt, text + QLatin1Char('\n'));
    } else {
        // The hint, as HTML, stands on the line under the question.
        Ui::setHtmlText(txt, text.toHtmlEscaped() + QStringLiteral("<br>") + hint.toString());
    }
    if (QQuickItem *bg = SymbolFactory::child(header, QStringLiteral("bg")))
        bg->setHeight(txt->height() + 10);
    const bool multiple = q.value(QStringLiteral("AnswerType")).toString() == kMatrixMultiple;
    return Y + heightOf(header) + (multiple ? 5 : 10);
}

void EvaluationClass::addDivider(qreal y)
{
    if (QQuickItem *d = SymbolFactory::create(QStringLiteral("dividerMc"), m_holder)) {
        d->setPosition(QPointF(15, y));
        d->setWidth(m_frame->width() - 30);
    }
}

QSizeF EvaluationClass::rowMetrics(const QString &symbol)
{
    // The heights of a row's option text and free-text input, as drawn: the rows are
    // placed by these before they are made.
    auto it = m_rowMetrics.constFind(symbol);
    if (it != m_rowMetrics.constEnd())
        return *it;
    QSizeF m(24, 34);
    if (QQuickItem *probe = SymbolFactory::create(symbol)) {
        probe->setProperty("inputShown", true);
        if (QQuickItem *txt = SymbolFactory::child(probe, QStringLiteral("txt")))
            m.setWidth(txt->height());
        if (QQuickItem *input = SymbolFactory::child(probe, QStringLiteral("txtInput")))
            m.setHeight(input->height());
        delete probe;
    }
    m_rowMetrics.insert(symbol, m);
    return m;
}

qreal EvaluationClass::layoutChoices(const QJsonObject &q, Group &g, qreal Y)
{
    const QSizeF m = rowMetrics(g.type == kSingle ? QStringLiteral("radioOption") : QStringLiteral("checkBoxOption"));
    for (const QJsonValue &v : q.value(QStringLiteral("SelectedAnswers")).toArray()) {
        const QJsonObject a = v.toObject();
        // The option text does not make the row taller.
        g.pendingRows.append({QPointF(15, Y), a});
        if (a.value(QStringLiteral("IsExclusive")) == QJsonValue(true))
            g.exclusiveOptions << idOf(a.value(QStringLiteral("Id")));
        Y += m.width() + 15;
        // Only a boolean true gives the input.
        if (a.value(QStringLiteral("IsOtherAnswer")) == QJsonValue(true))
            Y += m.height() + 10;
    }
    Y += 25;
    addDivider(Y - 10);
    return Y;
}

void EvaluationClass::makeRows(int number)
{
    Group &g = m_groups[number];
    const bool single = g.type == kSingle;
    const QVector<PendingRow> pending = std::exchange(g.pendingRows, {});
    ExclusiveRadios *exclusive = single ? new ExclusiveRadios(this) : nullptr;  // one choice per question
    if (exclusive)
        g.exclusives.append(exclusive);
    for (const PendingRow &p : pending) {
        const QString optionId = idOf(p.option.value(QStringLiteral("Id")));
        EvaluationRow *row = single
                                 ? static_cast<EvaluationRow *>(new radioOption(m_holder, g.questionId, number, optionId, this))
                                 : new checkBoxOption(m_holder, g.questionId, number, optionId, this);
        if (!row->view()) {
            delete row;
            continue;
        }
        row->view()->setPosition(p.pos);
        Ui::setText(SymbolFactory::child(row->view(), QStringLiteral("txt")),
                    p.option.value(QStringLiteral("Option")).toString());
        if (exclusive)
            exclusive->add(row->control());
        // Only the text "true" preselects.
        if (preselected(p.option))
            row->setChosen(true);
        if (p.option.value(QStringLiteral("IsOtherAnswer")) == QJsonValue(true))
            row->setHasInput(true);
        connect(row, &EvaluationRow::pressed, this, &EvaluationClass::onRowPressed);
        g.rows.append(row);
    }
}

bool EvaluationClass::preselected(const QJsonObject &option)
{
    return option.value(QStringLiteral("IsOptionChecked")) == QJsonValue(QStringLiteral("true"));
}

qreal EvaluationClass::layoutMatrixSimple(const QJsonObject &q, Group &g, qreal Y)
{
    readStoredCells(q, g);
    const QJsonArray columns = q.value(QStringLiteral("Columns")).toArray();
    const QJsonArray rows = q.value(QStringLiteral("Rows")).toArray();
    const qreal W = m_frame->width() / (columns.size() + 1);
    qreal tallest = 0;
    for (int j = 0; j < columns.size(); ++j) {
        QQuickItem *heading = SymbolFactory::create(QStringLiteral("questionOption"), m_holder);
        QQuickItem *txt = SymbolFactory::child(heading, QStringLiteral("txt"));
        txt->setWidth(W);
        txt->setProperty("horizontalAlignment", int(Qt::AlignHCenter));
        Ui::setText(txt, columns.at(j).toObject().value(QStringLiteral("Option")).toString());
        heading->setPosition(QPointF(W * (j + 1) + (W - txt->width()) / 2, Y));
        tallest = std::max(tallest, heightOf(heading));
    }
    Y += tallest + 5;
    // The running height only grows within a question.
    qreal M = tallest;
    for (const QJsonValue &rv : rows) {
        const QJsonObject row = rv.toObject();
        const QString rowId = idOf(row.value(QStringLiteral("Id")));
        QQuickItem *label = SymbolFactory::create(QStringLiteral("questionOption"), m_holder);
        QQuickItem *txt = SymbolFactory::child(label, QStringLiteral("txt"));
        txt->setWidth(W);
        Ui::setText(txt, row.value(QStringLiteral("Option")).toString());
        label->setPosition(QPointF(15, Y));
        for (int k = 0; k < columns.size(); ++k)
            g.pendingCells.append({QPointF(W * (k + 1) + W / 2 - 15, Y), rowId,
                                   idOf(columns.at(k).toObject().value(QStringLiteral("Id"))), int(g.rowCount),
                                   cellName(row, columns.at(k).toObject())});
        ++g.rowCount;
        M = std::max(M, heightOf(label));
        Y += M + 10;
    }
    Y += 25;
    addDivider(Y - 10);
    return Y;
}

qreal EvaluationClass::layoutMatrixMultiple(const QJsonObject &q, Group &g, qreal Y)
{
    readStoredCells(q, g);
    const QJsonArray columns = q.value(QStringLiteral("Columns")).toArray();
    const QJsonArray rows = q.value(QStringLiteral("Rows")).toArray();
    for (const QJsonValue &c : q.value(QStringLiteral("Contents")).toArray())
        g.contentIds << idOf(c.toObject().value(QStringLiteral("Id")));
    const qreal W = m_frame->width() / (columns.size() + 1);
    // Headings keep the asset's alignment.
    qreal tallest = 0;
    for (int j = 0; j < columns.size(); ++j) {
        QQuickItem *heading = SymbolFactory::create(QStringLiteral("questionOption"), m_holder);
        QQuickItem *txt = SymbolFactory::child(heading, QStringLiteral("txt"));
        txt->setWidth(W);
        Ui::setText(txt, columns.at(j).toObject().value(QStringLiteral("Option")).toString());
        heading->setPosition(QPointF(W * (j + 1) + (W - LayoutBounds::extent(heading).width()) / 2, Y));
        tallest = std::max(tallest, heightOf(heading));
    }
    Y += tallest + 5;
    qreal M = tallest;
    for (const QJsonValue &rv : rows) {
        const QJsonObject row = rv.toObject();
        const QString rowId = idOf(row.value(QStringLiteral("Id")));
        QQuickItem *label = SymbolFactory::create(QStringLiteral("questionOption"), m_holder);
        QQuickItem *txt = SymbolFactory::child(label, QStringLiteral("txt"));
        txt->setWidth(W - 10);
        Ui::setText(txt, row.value(QStringLiteral("Option")).toString());
        label->setPosition(QPointF(15, Y));
        for (int k = 0; k < columns.size(); ++k)
            g.pendingCells.append({QPointF(W * (k + 1) - 8, Y), rowId,
                                   idOf(columns.at(k).toObject().value(QStringLiteral("Id"))), int(g.rowCount),
                                   cellName(row, columns.at(k).toObject())});
        ++g.rowCount;
        M = std::max(M, heightOf(label));
        Y += M + 10;
    }
    // No extra 25 here.
    addDivider(Y - 10);
    return Y;
}

void EvaluationClass::readStoredCells(const QJsonObject &q, Group &g)
{
    for (const QJsonValue &v : q.value(QStringLiteral("SelectedCells")).toArray()) {
        const QJsonObject c = v.toObject();
        QString key = idOf(c.value(QStringLiteral("RowId"))) + QLatin1Char('|') + idOf(c.value(QStringLiteral("ColumnId")));
        if (c.contains(QStringLiteral("ContentId")))
            key += QLatin1Char('|') + idOf(c.value(QStringLiteral("ContentId")));
        g.storedCells.insert(key);
    }
}

void EvaluationClass::makeCells(int number)
{
    if (number < 0 || number >= m_groups.size() || !m_holder)
        return;
    if (!m_groups[number].pendingRows.isEmpty())
        makeRows(number);
    if (m_groups[number].pendingCells.isEmpty())
        return;
    Group &g = m_groups[number];
    const QVector<PendingCell> pending = std::exchange(g.pendingCells, {});
    ExclusiveRadios *rowGroup = nullptr;
    int lastRow = -1;
    for (const PendingCell &p : pending) {
        if (g.type == kMatrixSimple) {
            if (p.row != lastRow) {
                rowGroup = new ExclusiveRadios(this);  // one choice per row
                g.exclusives.append(rowGroup);
                lastRow = p.row;
            }
            auto *cell = new singleRadio(m_holder, g.questionId, number, p.rowId, p.columnId, this);
            if (cell->view())
                cell->view()->setPosition(p.pos);
            rowGroup->add(cell->radio1());
            Accessibility::setName(cell->radio1(), p.name);
            if (cell->radio1() && g.storedCells.contains(p.rowId + QLatin1Char('|') + p.columnId))
                cell->radio1()->setProperty("checked", true);
            g.simpleCells.append(cell);
        } else {
            // one choice per cell, kept by the cell
            auto *cell = new radioGroup(m_holder, g.questionId, number, p.rowId, p.columnId, g.contentIds, this);
            if (cell->view())
                cell->view()->setPosition(p.pos);
            for (int i = 0; cell->radio(i); ++i) {
                Accessibility::setName(cell->radio(i), p.name + QStringLiteral(", ") + Ui::text(cell->label(i)));
                if (i < g.contentIds.size() &&
                    g.storedCells.contains(p.rowId + QLatin1Char('|') + p.columnId + QLatin1Char('|') + g.contentIds[i]))
                    cell->radio(i)->setProperty("checked", true);
            }
            g.multiCells.append(cell);
        }
    }
}

void EvaluationClass::makeCellsNear(qreal top, qreal bottom, int spare)
{
    for (int n = 0; n < m_groups.size(); ++n) {
        const Group &g = m_groups[n];
        if (g.made() || g.top >= bottom || g.bottom <= top)
            continue;
        if (spare-- <= 0)
            return;
        makeCells(n);
    }
}

void EvaluationClass::onScrolled()
{
    if (!m_scroller || m_unloaded)
        return;
    const qreal y = m_scroller->scrollY(), h = m_scroller->viewport().height();
    // What shows is made now; of what is a screen away, one question per step, so
    // a fast glide never makes a frame late.
    makeCellsNear(y, y + h, int(m_groups.size()));
    makeCellsNear(y - h, y + 2 * h, 1);
}

void EvaluationClass::makeNextCells()
{
    QElapsedTimer spent;
    spent.start();
    for (int n = 0; n < m_groups.size(); ++n) {
        if (m_groups[n].made())
            continue;
        makeCells(n);
        if (spent.elapsed() >= 4)
            return;  // the rest on the next frames
    }
    disconnect(m_idleCells);
}

void EvaluationClass::onRowPressed(EvaluationRow *row)
{
    if (m_unloaded || !row || row->group < 0 || row->group >= m_groups.size())
        return;
    Group &g = m_groups[row->group];
    if (g.type == kSingle) {
        // The group clears the others.
        row->setChosen(true);
        for (EvaluationRow *r : std::as_const(g.rows))
            r->clearInput(false);
        if (row->hasInput()) {
            row->clearInput(true);
            row->beginInput();
        }
    } else {
        row->setChosen(!row->isChosen());
        // An exclusive option ("nothing will change") and the others clear each other.
        if (row->isChosen() && !g.exclusiveOptions.isEmpty()) {
            const bool alone = g.exclusiveOptions.contains(row->optionId);
            for (EvaluationRow *r : std::as_const(g.rows))
                if (r != row && r->isChosen() && (alone || g.exclusiveOptions.contains(r->optionId))) {
                    r->setChosen(false);
                    if (r->hasInput())
                        r->clearInput(false);
                }
        }
        // Also when the press cleared the box.
        if (row->hasInput()) {
            row->clearInput(true);
            row->beginInput();
        }
    }
}

QJsonArray EvaluationClass::collectAnswers()
{
    for (int n = 0; n < m_groups.size(); ++n) {
        const Group &g = m_groups[n];
        const QJsonValue qid = g.questionId;
        QJsonArray answers;
        if (g.type == kMatrixMultiple) {
            for (const radioGroup *cell : g.multiCells) {
                const int i = cell->chosenIndex();
                bool ok = false;
                const double contentId = (i >= 0 && i < cell->contentIds.size()) ? cell->contentIds[i].toDouble(&ok) : 0;
                if (!ok)
                    continue;  // nothing chosen (or no step to name)
                // The step's id in decimal, as text like every other id of the form.
                answers.append(QJsonObject{{QStringLiteral("RowId"), cell->rowId},
                                           {QStringLiteral("ColumnId"), cell->columnId},
                                           {QStringLiteral("ContentId"), Api::idText(contentId)}});
            }
            m_answerSubmitArray[n] = QJsonObject{{QStringLiteral("QuestionId"), qid}, {QStringLiteral("Answers"), answers}};
        } else if (g.type == kMatrixSimple) {
            for (const singleRadio *cell : g.simpleCells)
                if (cell->isChosen())
                    answers.append(QJsonObject{{QStringLiteral("RowId"), cell->rowId},
                                               {QStringLiteral("ColumnId"), cell->columnId}});
            m_answerSubmitArray[n] = QJsonObject{{QStringLiteral("QuestionId"), qid}, {QStringLiteral("Answers"), answers}};
        } else {
            for (const EvaluationRow *row : g.rows) {
                if (!row->isChosen())
                    continue;
                QJsonObject a{{QStringLiteral("AnswerId"), row->optionId}};
                if (row->hasInput())
                    a.insert(QStringLiteral("OtherAnswer"), row->inputText());
                answers.append(a);
                if (g.type == kSingle)
                    break;
            }
            // Rows not made yet show what the server sent: its choices, inputs still empty.
            for (const PendingRow &p : g.pendingRows) {
                if (!preselected(p.option))
                    continue;
                QJsonObject a{{QStringLiteral("AnswerId"), idOf(p.option.value(QStringLiteral("Id")))}};
                if (p.option.value(QStringLiteral("IsOtherAnswer")) == QJsonValue(true))
                    a.insert(QStringLiteral("OtherAnswer"), QString());
                if (g.type == kSingle)
                    answers = QJsonArray{a};  // the last one chosen holds
                else
                    answers.append(a);
            }
            if (g.type == kMultiple || !answers.isEmpty())
                m_answerSubmitArray[n] =
                    QJsonObject{{QStringLiteral("QuestionId"), qid}, {QStringLiteral("Answers"), answers}};
            else
                m_answerSubmitArray[n] = QJsonObject{{QStringLiteral("QuestionId"), qid}};
        }
    }
    return m_answerSubmitArray;
}

void EvaluationClass::submit()
{
    if (m_unloaded || !m_laidOut)
        return;
    const QJsonArray questions = collectAnswers();
    // A required question left open: the form says so in its own words, and nothing is sent.
    for (int n = 0; n < m_groups.size(); ++n) {
        if (m_groups[n].requiredMessage.isEmpty())
            continue;
        if (questions.at(n).toObject().value(QStringLiteral("Answers")).toArray().isEmpty()) {
            DialogManager::createDialogWithSingleButton(QStringLiteral("Evaluation"), m_groups[n].requiredMessage,
                                                        QStringLiteral("Ok"));
            return;
        }
    }
    m_session._webServiceInstance->callService(
        QJsonObject{{QStringLiteral("Email"), m_session._profileObj.email},
                    {QStringLiteral("Questions"), questions},
                    {QStringLiteral("ModuleId"), QStringLiteral("1")}},
        Api::saveEvaluationQuestions(), [this](const ServiceResponse &r) { onSaved(r); },
        [](const ServiceResponse &) {}, this);
}

void EvaluationClass::onSaved(const ServiceResponse &r)
{
    if (m_unloaded)
        return;
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    if (r.kept) {
        QPointer<EvaluationClass> self = this;
        DialogManager::createDialogWithSingleButton(
            QStringLiteral("Evaluation"),
            QStringLiteral("Your evaluation is saved on this tablet. It will be sent when the course server can be reached."),
            QStringLiteral("Ok"), [self] {
                if (self && !self->m_unloaded)
                    App::getInstance()->changeScreen(ScreenName::Dashboard);
            });
        return;
    }
    if (o.value(QStringLiteral("IsError")).toBool()) {
        // The form stays as filled in; submit can be pressed again.
        DialogManager::createDialogWithSingleButton(QStringLiteral("Evaluation"),
                                                    QStringLiteral("Some Error Occured, Please try again"),
                                                    QStringLiteral("Ok"));
        return;
    }
    QPointer<EvaluationClass> self = this;
    DialogManager::createDialogWithSingleButton(QStringLiteral("Evaluation"),
                                                QStringLiteral("Evaluation submitted successfully."),
                                                QStringLiteral("Ok"), [self] {
                                                    if (self && !self->m_unloaded)
                                                        App::getInstance()->changeScreen(ScreenName::Dashboard);
                                                });
}

QVector<radioOption *> EvaluationClass::singleChoiceRows(int g)
{
    makeCells(g);
    QVector<radioOption *> out;
    if (g >= 0 && g < m_groups.size() && m_groups[g].type == kSingle)
        for (EvaluationRow *r : m_groups[g].rows)
            out << static_cast<radioOption *>(r);
    return out;
}

QVector<checkBoxOption *> EvaluationClass::multipleChoiceRows(int g)
{
    makeCells(g);
    QVector<checkBoxOption *> out;
    if (g >= 0 && g < m_groups.size() && m_groups[g].type == kMultiple)
        for (EvaluationRow *r : m_groups[g].rows)
            out << static_cast<checkBoxOption *>(r);
    return out;
}

QVector<singleRadio *> EvaluationClass::matrixSimpleCells(int g)
{
    makeCells(g);
    return (g >= 0 && g < m_groups.size()) ? m_groups[g].simpleCells : QVector<singleRadio *>{};
}

QVector<radioGroup *> EvaluationClass::matrixMultipleCells(int g)
{
    makeCells(g);
    return (g >= 0 && g < m_groups.size()) ? m_groups[g].multiCells : QVector<radioGroup *>{};
}

QQuickItem *EvaluationClass::questionHeader(int g) const
{
    return (g >= 0 && g < m_groups.size()) ? m_groups[g].header.data() : nullptr;
}
