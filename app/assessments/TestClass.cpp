#include "TestClass.h"
#include "shell/CourseSession.h"
#include "LayoutBounds.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TimeSource.h"
#include "platform/TouchScroller.h"
#include "shell/DialogManager.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include "shell/ScreenContainer.h"
#include "shell/ServiceNotices.h"
#include "shell/RemoteLogger.h"
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QQuickItem>

using App = Mavrin_Activity_MobileApp;

const QString TestClass::FailedMessage =
    QStringLiteral("Your Post-Assessment score is < 75%. Please verify your answers.");

namespace {
const char *const kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

QString letterFor(int k) { return QString(QChar::fromLatin1(kLetters[k % 26])) + QLatin1Char('.'); }

QString optionName(int k) { return QStringLiteral("answerOption") + QString::number(k + 1); }

QString idKey(const QJsonValue &v) { return Api::idText(v.toVariant()); }
}

TestClass::TestClass(CourseSession &session, const QString &testType) : Base(session), m_testType(testType)
{
    App *app = App::getInstance();
    // Built and added, hidden until the questions are laid out.
    m_screen = SymbolFactory::create(QStringLiteral("preTest_iPad2"), app->clipHolder());
    if (m_screen) {
        m_screen->setProperty("android", app->isAndroid);
        m_screen->setVisible(false);
    }
    const QString email = m_session._profileObj.email;
    m_session._webServiceInstance->callService(
        QJsonObject{{QStringLiteral("AssessmentType"), m_testType}, {QStringLiteral("Email"), email}},
        Api::getQuestions(m_testType, email), [this](const ServiceResponse &r) { questionsArrived(r.body); },
        [](const ServiceResponse &) {}, this, [this] {
            // No blank page: the participant is told, and taken back.
            if (!m_unloaded)
                ServiceNotices::serverUnreachable([] { App::getInstance()->changeScreen(ScreenName::Dashboard); });
        });
    setUpButton(SymbolFactory::child(m_screen, QStringLiteral("btnSubmit")), QStringLiteral("Submit"),
                [this](QQuickItem *) { submit(); });
    setUpButton(SymbolFactory::child(m_screen, QStringLiteral("btnClose")), QString(), [this](QQuickItem *) {
        if (!m_unloaded)
            App::getInstance()->changeScreen(ScreenName::Dashboard);
    });
    Ui::setText(SymbolFactory::child(m_screen, QStringLiteral("lblScreenTitle")), QStringLiteral("Post-Assessment"));
}

TestClass::~TestClass() { delete m_scroller; }

void TestClass::unload()
{
    m_unloaded = true;
    disconnect(m_idleQuestions);
    // Only what exists: before the questions there is no container and no scroller.
    ScreenContainer::removeScreen(m_scroller, m_screen, m_container);
}

void TestClass::questionsArrived(const QByteArray &body)
{
    if (m_unloaded || !m_screen || m_container)
        return;
    const QJsonArray list = QJsonDocument::fromJson(body).object().value(QStringLiteral("QueList")).toArray();
    CourseSession::KeptAnswers &kept = m_session.keptAnswers;
    if (kept.participant == Api::idText(m_session._profileObj.id))
        m_kept = kept.byQuestion;
    kept = CourseSession::KeptAnswers();
    m_session._testResult = QJsonArray();
    for (const QJsonValue &v : list) {
        const QJsonObject q = v.toObject();
        QJsonArray options;
        for (const QJsonValue &ov : q.value(QStringLiteral("QueOptions")).toArray()) {
            const QJsonObject o = ov.toObject();
            options.append(QJsonObject{{QStringLiteral("optionId"), o.value(QStringLiteral("Id"))},
                                       {QStringLiteral("optionText"), o.value(QStringLiteral("Option")).toString()},
                                       {QStringLiteral("isTrue"), o.value(QStringLiteral("Answer")).toVariant().toBool()}});
        }
        const QJsonObject record{{QStringLiteral("QuestionId"), q.value(QStringLiteral("Id"))},
                                 {QStringLiteral("QuestionText"), q.value(QStringLiteral("QuestionText")).toString()},
                                 {QStringLiteral("QuestionHint"), q.value(QStringLiteral("QuestionHint")).toString()},
                                 {QStringLiteral("options"), options}};
        m_questionData.append(record);
        m_session._postTestQuestionData.append(record);
    }
    layout();
}

void TestClass::layout()
{
    // Measured while shown; nothing is drawn before this returns.
    m_screen->setVisible(true);
    QQuickItem *content = SymbolFactory::child(m_screen, QStringLiteral("scrollingContentMC"));
    QQuickItem *holder = SymbolFactory::child(m_screen, QStringLiteral("questionsHolderMc"));
    QQuickItem *frame = SymbolFactory::child(m_screen, QStringLiteral("scrollingContainer"));
    if (!content || !holder || !frame)
        return;
    m_holder = holder;
    // The page is measured with one item of the art, then built a few questions at a time
    // (makeQuestion): a question's place depends only on its texts, and a long test can
    // then be scrolled at once. The measurements are those the built item has.
    Clip *probe = SymbolFactory::createClip(QStringLiteral("assesmentQuestionMc"));
    QQuickItem *probeTxt = SymbolFactory::child(probe, QStringLiteral("txtQuestion"));
    auto *probeButton = SymbolFactory::childAs<Clip>(probe, optionName(0));
    QQuickItem *probeLabel = SymbolFactory::child(probeButton, QStringLiteral("lblAnswer"));
    qreal P = 0;
    for (int n = 1; n <= m_questionData.size(); ++n) {
        const QJsonObject q = m_questionData.at(n - 1).toObject();
        const QJsonArray options = q.value(QStringLiteral("options")).toArray();
        Question question;
        Ui::setText(probeTxt, q.value(QStringLiteral("QuestionText")).toString());
        qreal Y = LayoutBounds::bottomInParent(probeTxt) + 20;
        for (const QJsonValue &o : options) {
            question.optionY.append(Y);
            Ui::setText(probeLabel, o.toObject().value(QStringLiteral("optionText")).toString());
            Y = Y + LayoutBounds::extent(probeButton).height() + 20;
        }
        question.y = P;
        question.bottom = P + Y;
        P = P + Y + 50;
        m_items.append(question);
    }
    delete probe;
    if (QQuickItem *submit = SymbolFactory::child(content, QStringLiteral("btnSubmit")))
        submit->setY(P + 100);
    m_container = ScreenContainer::make(m_screen, QStringLiteral("container"));
    // The screen clip's parts are sized to what they hold, the scrolled content included.
    const QRectF extent = LayoutBounds::extent(m_container, false, 3);
    const QRectF viewport(-60, 40, frame->width() + 80, frame->height());
    m_scroller = new TouchScroller;
    ScreenContainer::attachScroller(m_scroller, content, m_container, viewport, extent);
    m_screen->setVisible(true);
    makeQuestionsNear(-1, 2 * frame->height(), int(m_items.size()));
    if (QQuickItem *flick = m_scroller->flickable())
        connect(flick, SIGNAL(contentYChanged()), this, SLOT(onScrolled()));
    m_idleQuestions = TimeSource::instance()->onFrame(this, [this] { makeQuestionsForAFrame(); });
}

void TestClass::makeQuestion(int index)
{
    if (index < 0 || index >= m_items.size() || m_items[index].item || !m_holder)
        return;
    Question &question = m_items[index];
    const int n = index + 1;
    const QJsonObject q = m_questionData.at(index).toObject();
    const QJsonArray options = q.value(QStringLiteral("options")).toArray();
    Clip *item = SymbolFactory::createClip(QStringLiteral("assesmentQuestionMc"), m_holder);
    if (!item)
        return;
    item->setObjectName(QStringLiteral("questionMc") + QString::number(n));
    question.item = item;
    for (int k = 0; k < std::max<int>(4, options.size()); ++k) {
        auto *b = SymbolFactory::childAs<Clip>(item, optionName(k));
        if (!b) {
            // The item holds four answers; a longer question gets more of the same kind.
            b = SymbolFactory::createClip(QStringLiteral("AssessmentAnswerOption"), item);
            if (!b)
                break;
            b->setObjectName(optionName(k));
            b->setWidth(item->width());
        }
        setUpButton(b, letterFor(k), [this](QQuickItem *btn) { select(qobject_cast<Clip *>(btn)); });
        question.buttons.append(b);
    }
    Ui::setText(SymbolFactory::child(item, QStringLiteral("txtQuestion")), q.value(QStringLiteral("QuestionText")).toString());
    for (int k = 0; k < question.buttons.size(); ++k) {
        Clip *b = question.buttons[k];
        if (k >= options.size()) {
            // Three answers hide the fourth; fewer hide the rest.
            b->setVisible(false);
            continue;
        }
        const QJsonObject o = options.at(k).toObject();
        b->setY(question.optionY.value(k));
        QQuickItem *lbl = SymbolFactory::child(b, QStringLiteral("lblAnswer"));
        QQuickItem *back = SymbolFactory::child(b, QStringLiteral("backOptionMc"));
        Ui::setText(lbl, o.value(QStringLiteral("optionText")).toString());
        if (lbl && back)
            lbl->setY(back->y() + back->height() / 2 - lbl->height() / 2);
        Ui::setText(SymbolFactory::child(b, QStringLiteral("lblAnswerNum")), letterFor(k));
        b->setProperty("isTrue", o.value(QStringLiteral("isTrue")).toBool());
        const auto was = m_kept.constFind(idKey(q.value(QStringLiteral("QuestionId"))));
        if (was != m_kept.constEnd() && *was == idKey(o.value(QStringLiteral("optionId"))))
            b->gotoAndStop(2);
    }
    item->setY(question.y);
}

void TestClass::makeQuestionsNear(qreal top, qreal bottom, int spare)
{
    for (int i = 0; i < m_items.size(); ++i) {
        const Question &q = m_items[i];
        if (q.item || q.y >= bottom || q.bottom <= top)
            continue;
        if (spare-- <= 0)
            return;
        makeQuestion(i);
    }
}

void TestClass::onScrolled()
{
    if (!m_scroller || m_unloaded)
        return;
    // The window in the holder's coordinates.
    const qreal y = m_scroller->scrollY() - (m_holder ? m_holder->y() : 0), h = m_scroller->viewport().height();
    // What shows is made now; of what is a screen away, two questions per step.
    makeQuestionsNear(y, y + h, int(m_items.size()));
    makeQuestionsNear(y - h, y + 2 * h, 2);
}

void TestClass::makeQuestionsForAFrame()
{
    QElapsedTimer spent;
    spent.start();
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i].item)
            continue;
        makeQuestion(i);
        if (spent.elapsed() >= 4)
            return;  // the rest on the next frames
    }
    disconnect(m_idleQuestions);
}

Clip *TestClass::questionItem(int n)
{
    makeQuestion(n - 1);
    return (n >= 1 && n <= m_items.size()) ? m_items[n - 1].item.data() : nullptr;
}

void TestClass::select(Clip *button)
{
    if (!button)
        return;
    for (const Question &q : std::as_const(m_items)) {
        if (!q.buttons.contains(button))
            continue;
        for (const QPointer<Clip> &b : q.buttons)
            if (b)
                b->gotoAndStop(1);
        button->gotoAndStop(2);
        return;
    }
}

void TestClass::submit()
{
    if (m_unloaded)
        return;
    m_session._testResult = QJsonArray();
    // A question not made yet cannot have been answered.
    for (int n = 1; n <= m_questionData.size(); ++n) {
        const QJsonObject q = m_questionData.at(n - 1).toObject();
        const QJsonArray options = q.value(QStringLiteral("options")).toArray();
        const Question *item = n <= m_items.size() ? &m_items[n - 1] : nullptr;
        QJsonValue answerId = QJsonValue::Null;
        for (int k = 0; item && item->item && k < options.size() && k < item->buttons.size(); ++k) {
            const Clip *b = item->buttons[k];
            if (b && b->currentFrame() == 2) {
                answerId = options.at(k).toObject().value(QStringLiteral("optionId"));
                break;
            }
        }
        // An answer brought back to a question not drawn yet still counts.
        if (!(item && item->item)) {
            const auto was = m_kept.constFind(idKey(q.value(QStringLiteral("QuestionId"))));
            for (int k = 0; was != m_kept.constEnd() && k < options.size(); ++k)
                if (idKey(options.at(k).toObject().value(QStringLiteral("optionId"))) == *was)
                    answerId = options.at(k).toObject().value(QStringLiteral("optionId"));
        }
        m_session._testResult.append(QJsonObject{
            {QStringLiteral("QuestionId"), q.value(QStringLiteral("QuestionId"))},
            {QStringLiteral("Answers"), QJsonArray{QJsonObject{{QStringLiteral("answerId"), answerId}}}}});
    }
    // No check that every question is answered.
    m_session._webServiceInstance->callService(
        QJsonObject{{QStringLiteral("Email"), m_session._profileObj.email},
                    {QStringLiteral("Questions"), m_session._testResult},
                    {QStringLiteral("ModuleId"), QStringLiteral("1")}},
        Api::saveQuestions(QStringLiteral("Post")), [this](const ServiceResponse &r) { onSaved(r); },
        [](const ServiceResponse &) {}, this);
}

TestClass::Verdict TestClass::verdict(const QJsonObject &o)
{
    Verdict v;
    const QString message = o.value(QStringLiteral("ErrorMessage")).toString();
    // The server's text names its own pass mark: "... score is < 80%. ..." at a mark of 80; it
    // may go on to say when the next attempt can be made.
    static const QRegularExpression below(QStringLiteral(
        "^Your Post-Assessment score is < (\\d{1,3})%\\. Please verify your answers\\.(?: Your next attempt [^\\n]*)?$"));
    const QRegularExpressionMatch m = below.match(message);
    const int named = m.hasMatch() ? m.captured(1).toInt() : 0;
    // The server's own verdict where it sends one; otherwise its rejection by that text.
    const QJsonValue passed = o.value(QStringLiteral("Passed"));
    v.failed = passed.isBool() ? !passed.toBool()
                               : o.value(QStringLiteral("IsError")).toBool() && named >= 1 && named <= 100;
    // The mark named in the dialog: the server's field, else its text, else the course's 75.
    const QJsonValue mark = o.value(QStringLiteral("PassMark"));
    if (mark.isDouble() && mark.toInt() >= 1 && mark.toInt() <= 100)
        v.passMark = mark.toInt();
    else if (named >= 1 && named <= 100)
        v.passMark = named;
    return v;
}

void TestClass::onSaved(const ServiceResponse &r)
{
    if (m_unloaded)
        return;
    if (r.kept) {
        // Only the server marks it: kept on the tablet until it can.
        QPointer<TestClass> self = this;
        DialogManager::createDialogWithSingleButton(
            QStringLiteral("Post-Assessment"),
            QStringLiteral("Your answers are saved on this tablet. They will be marked when the course server can be reached."),
            QStringLiteral("Ok"), [self] {
                if (self && !self->m_unloaded)
                    App::getInstance()->changeScreen(ScreenName::Dashboard);
            });
        return;
    }
    m_session._postTestResult = r.text();
    m_session._postTestResultSet = true;
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    const Verdict v = verdict(o);
    QPointer<TestClass> self = this;
    const QString next = v.failed ? ScreenName::PostTest : ScreenName::PostResult;
    if (v.failed) {
        CourseSession::KeptAnswers &kept = m_session.keptAnswers;
        kept.participant = Api::idText(m_session._profileObj.id);
        kept.byQuestion.clear();
        for (const QJsonValue &a : std::as_const(m_session._testResult)) {
            const QJsonObject o = a.toObject();
            const QJsonValue pick = o.value(QStringLiteral("Answers")).toArray().at(0).toObject().value(QStringLiteral("answerId"));
            if (!pick.isNull() && !pick.isUndefined())
                kept.byQuestion.insert(idKey(o.value(QStringLiteral("QuestionId"))), idKey(pick));
        }
    }
    DialogManager::createDialogWithSingleButton(
        QStringLiteral("Post-Assessment"),
        v.failed ? QStringLiteral("Post-Assessment score is less then %1%. Please verify your answers.").arg(v.passMark)
                 : QStringLiteral("Post-Assessment is submitted successfully."),
        QStringLiteral("Ok"), [self, next] {
            if (self && !self->m_unloaded)
                App::getInstance()->changeScreen(next);
        });
}
