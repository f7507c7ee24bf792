#include "QuestionSlideContainer.h"
#include "shell/CourseSession.h"
#include "ExtCheckbox.h"
#include "ExtRadioButton.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TimeSource.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include "shell/Scroller.h"
#include <QFont>
#include <QJsonDocument>

namespace {
using App = Mavrin_Activity_MobileApp;
const QString kClass = QStringLiteral("QuestionSlideContainer");
const QString kFadeOut = QStringLiteral("onFadeOut_EH");

QString idText(const QJsonValue &v) { return Api::idText(v.toVariant()); }

bool inLayer(QQuickItem *item)
{
    if (!item || !App::exists())
        return false;
    QQuickItem *layer = App::getInstance()->clipHolder();
    return layer && item->parentItem() == layer;
}

Clip *newSlide(int frame)
{
    Clip *slide = SymbolFactory::createClip(QStringLiteral("QuestionSlide"));
    if (!slide)
        return nullptr;
    slide->gotoAndStop(frame);
    slide->setTransformOrigin(QQuickItem::TopLeft);
    slide->setScale(1.3);
    slide->setOpacity(0);
    return slide;
}
}

QuestionSlideContainer::QuestionSlideContainer(CourseSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
}

QuestionSlideContainer::~QuestionSlideContainer() = default;

void QuestionSlideContainer::addEventListener(const QString &type, QObject *owner, Listener listener)
{
    for (const Entry &e : m_listeners)
        if (e.type == type && e.owner == owner)
            return;
    m_listeners.append({type, owner, std::move(listener)});
}

void QuestionSlideContainer::removeEventListener(const QString &type, QObject *owner)
{
    m_listeners.removeIf([&](const Entry &e) { return (e.type == type && e.owner == owner) || !e.owner; });
}

bool QuestionSlideContainer::hasEventListener(const QString &type) const
{
    for (const Entry &e : m_listeners)
        if (e.type == type && e.owner)
            return true;
    return false;
}

void QuestionSlideContainer::dispatchEvent(const AppEvent &event)
{
    const auto listeners = m_listeners;
    for (const Entry &e : listeners)
        if (e.type == event.type && e.owner)
            e.fn(event);
}

ChoiceControl *QuestionSlideContainer::control(const QString &name) const
{
    for (ChoiceControl *c : m_controls)
        if (c && c->name() == name)
            return c;
    return nullptr;
}

QJsonObject QuestionSlideContainer::currentQuestion() const { return m_questions.at(m_index).toObject(); }

void QuestionSlideContainer::popup(const QJsonArray &questions, const QString &header, const QString &topic)
{
    m_questions = questions;
    m_header = header;
    m_topic = topic;
    m_index = 0;
    m_controls.clear();
    m_rationale = false;
    // A decision point without questions has nothing to wait for: the set is done at once.
    if (m_questions.isEmpty()) {
        dispatchEvent(AppEvent(AppEvent::CONTINUE_VIDEO));
        return;
    }
    buildSlide();
}

Tween *QuestionSlideContainer::tween(QQuickItem *target, double to, double seconds, std::function<void()> done)
{
    if (m_tween) {
        m_tween->stop();
        m_tween->deleteLater();
    }
    auto *t = new Tween(target, "opacity", target ? target->opacity() : 0, to, seconds, this);
    m_tween = t;
    connect(t, &Tween::finished, this, [this, t, done = std::move(done)] {
        t->deleteLater();
        if (m_tween == t)
            m_tween = nullptr;
        if (done)
            done();
    });
    t->start();
    return t;
}

void QuestionSlideContainer::buildSlide()
{
    const QJsonObject q = currentQuestion();
    Clip *slide = newSlide(1);
    if (!slide)
        return;
    QQuickItem *questionTxt = SymbolFactory::child(slide, QStringLiteral("questionTxt"));
    const QFont font = questionTxt ? questionTxt->property("font").value<QFont>() : QFont();
    m_labelFormat.font = font.family();
    m_labelFormat.size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    m_labelFormat.bold = font.bold();
    m_labelFormat.color = questionTxt ? questionTxt->property("color").value<QColor>() : QColor(Qt::black);
    m_labelFormat.leading = 0;
    m_disabledFormat = m_labelFormat;
    m_disabledFormat.color = QColor(0x999999);
    QQuickItem *submit = SymbolFactory::child(slide, QStringLiteral("submitBtn"));
    Ui::setText(SymbolFactory::child(submit, QStringLiteral("lblTxt")), QStringLiteral("Submit"));
    Ui::setText(SymbolFactory::child(slide, QStringLiteral("headingTxt")),
                m_header.isEmpty() ? QStringLiteral("Clinical decision point") : m_header);
    m_questionId = idText(q.value(QStringLiteral("Id")));
    if (questionTxt) {
        questionTxt->setProperty("wrapMode", 1);  // Text.WordWrap: multi-line, growing downwards
        questionTxt->setProperty("text", q.value(QStringLiteral("QuestionText")).toString());
        questionTxt->setHeight(questionTxt->implicitHeight());
    }
    _questionSlide = slide;
    const bool multiple = q.value(QStringLiteral("AnswerType")).toString() == QLatin1String("Multiple Choice");
    const QJsonArray answers = q.value(QStringLiteral("UsersAnswer")).toArray();
    const bool answered = !answers.isEmpty();
    const QJsonArray options = q.value(QStringLiteral("QueOptions")).toArray();
    for (const QJsonValue &o : options)
        makeControl(o.toObject(), multiple, answered);
    if (multiple)
        makeSelectAll(answered);
    // An earlier answer is shown as it was given.
    if (answered) {
        QStringList chosen;
        for (const QJsonValue &a : answers)
            chosen << idText(a);
        for (ChoiceControl *c : m_controls)
            if (chosen.contains(c->name()))
                c->setSelected(true);
        Ui::setText(SymbolFactory::child(submit, QStringLiteral("lblTxt")), QStringLiteral("Next"));
        if (multiple)
            if (ChoiceControl *all = control(QString::fromLatin1(AllBoxName)))
                all->setSelected(allOthersChecked());
    }
    placeSlide(slide);
    // Active at once, while the slide fades in.
    activateSubmit(slide);
    tween(slide, 1.0, 0.8);
}

ChoiceControl *QuestionSlideContainer::makeControl(const QJsonObject &option, bool multiple, bool answered)
{
    Clip *slide = _questionSlide;
    QQuickItem *questionTxt = SymbolFactory::child(slide, QStringLiteral("questionTxt"));
    ChoiceControl *c = nullptr;
    if (multiple) {
        c = new ExtCheckbox(slide);
        connect(c, &ChoiceControl::clicked, this, &QuestionSlideContainer::onControlClicked);
    } else {
        c = new ExtRadioButton(slide);
    }
    if (!c->view())
        return nullptr;
    c->setEnabled(!answered);
    c->setName(idText(option.value(QStringLiteral("Id"))));
    const QJsonValue rationale = option.value(QStringLiteral("Rationale"));
    if (!rationale.isNull() && !rationale.isUndefined()) {
        c->rationaleVal = idText(rationale);
        m_rationale = true;
    }
    const QString text = option.value(QStringLiteral("Option")).toString();
    const bool longText = text.size() > LongOption;
    c->setWidth(480);
    TextFormat label = m_labelFormat;
    TextFormat disabled = m_disabledFormat;
    label.leading = disabled.leading = longText ? -3 : 0;
    c->setWrapping(longText);
    c->setTextFormat(label);
    c->setDisabledTextFormat(disabled);
    c->setLabel(text);
    c->setLabelHtml(text);
    const qreal x = (questionTxt ? questionTxt->x() : 0) + 10;
    qreal y = 0;
    if (m_controls.isEmpty()) {
        y = questionTxt ? questionTxt->y() + questionTxt->height() + c->height() : c->height();
    } else {
        // The spacing a one-line box gets, below the box as drawn: a wrapped label is
        // taller than one line, and the next option starts under its last line.
        const ChoiceControl *prev = m_controls.last();
        y = prev->y() + prev->height() + OneLine * (longText ? 0.5 : 0.1) + 11;
    }
    c->setPosition(x, y);
    c->setPointerCursor(true);
    m_controls.append(c);
    return c;
}

void QuestionSlideContainer::makeSelectAll(bool answered)
{
    Clip *slide = _questionSlide;
    QQuickItem *questionTxt = SymbolFactory::child(slide, QStringLiteral("questionTxt"));
    auto *all = new ExtCheckbox(slide);
    if (!all->view())
        return;
    all->setName(QString::fromLatin1(AllBoxName));
    all->setEnabled(!answered);
    all->setWidth(480);
    all->setWrapping(true);
    all->setTextFormat(m_labelFormat);
    all->setDisabledTextFormat(m_disabledFormat);
    all->setLabel(QStringLiteral("Select All"));
    all->setLabelHtml(QStringLiteral("Select All"));
    const qreal x = (questionTxt ? questionTxt->x() : 0) + 10;
    qreal y;
    if (m_controls.isEmpty())
        y = questionTxt ? questionTxt->y() + questionTxt->height() + all->height() : all->height();
    else
        y = m_controls.last()->y() + m_controls.last()->height() + 16;
    all->setPosition(x, y);
    all->setPointerCursor(true);
    connect(all, &ChoiceControl::clicked, this, &QuestionSlideContainer::onControlClicked);
    m_controls.append(all);
}

void QuestionSlideContainer::placeSlide(Clip *slide)
{
    auto *app = App::getInstance();
    slide->setParentItem(app->clipHolder());
    slide->setParent(app->clipHolder());
    if (app->isAndroid)
        slide->setPosition(QPointF(300, 110));
    else
        slide->setPosition(QPointF(200, 90));
}

void QuestionSlideContainer::activateSubmit(Clip *slide)
{
    auto *submit = SymbolFactory::childAs<Clip>(slide, QStringLiteral("submitBtn"));
    if (!submit)
        return;
    deactivateSubmit(slide);
    m_submitClick = connect(submit, &Clip::clicked, this, &QuestionSlideContainer::onSubmit);
    submit->setButtonMode(true);
    submit->setMouseChildren(false);
    submit->gotoAndStop(1);
    m_submitActive = true;
}

void QuestionSlideContainer::deactivateSubmit(Clip *slide)
{
    if (m_submitClick)
        disconnect(m_submitClick);
    if (auto *submit = SymbolFactory::childAs<Clip>(slide, QStringLiteral("submitBtn")))
        submit->setButtonMode(false);
    m_submitActive = false;
}

void QuestionSlideContainer::onControlClicked(ChoiceControl *c)
{
    ChoiceControl *all = control(QString::fromLatin1(AllBoxName));
    if (!all)
        return;
    if (c == all) {
        const bool on = all->selected();
        for (ChoiceControl *other : m_controls)
            other->setSelected(on);
    } else {
        all->setSelected(allOthersChecked());
    }
}

bool QuestionSlideContainer::allOthersChecked() const
{
    bool any = false;
    for (ChoiceControl *c : m_controls) {
        if (c->name() == QLatin1String(AllBoxName))
            continue;
        any = true;
        if (!c->selected())
            return false;
    }
    return any;
}

bool QuestionSlideContainer::anySelected() const
{
    for (ChoiceControl *c : m_controls)
        if (c->selected())
            return true;
    return false;
}

void QuestionSlideContainer::onSubmit()
{
    Clip *slide = _questionSlide;
    auto *submit = SymbolFactory::child(slide, QStringLiteral("submitBtn"));
    // The rationale panel's button.
    if (Ui::text(SymbolFactory::child(submit, QStringLiteral("lblTxt"))) == QLatin1String("Close")) {
        deactivateSubmit(slide);
        fadeOutQuestionSlide();
        return;
    }
    if (!anySelected())
        return;
    // Once per slide.
    deactivateSubmit(slide);
    const QJsonObject q = currentQuestion();
    if (!q.value(QStringLiteral("UsersAnswer")).toArray().isEmpty()) {
        afterAnswer();
        return;
    }
    QJsonArray answers;
    for (ChoiceControl *c : m_controls)
        if (c->selected() && c->name() != QLatin1String(AllBoxName))
            answers.append(QJsonObject{{QStringLiteral("id"), c->name()}});
    const QJsonObject body{
        {QStringLiteral("UserId"), QJsonValue::fromVariant(m_session._profileObj.id)},
        {QStringLiteral("QuestionId"), m_questionId.toInt()},
        {QStringLiteral("ObjAnswers"), answers},
    };
    // An answer that did not get through (or may not have) is not given up: the button comes
    // back, the choice as it was, so the participant can send it again; the server keeps one
    // answer per question, so a repeat does no harm.
    QPointer<Clip> asked = slide;
    const int index = m_index;
    auto again = [this, asked, index] {
        if (asked && _questionSlide == asked && m_index == index && !m_submitActive)
            activateSubmit(asked);
    };
    m_session._webServiceInstance->callService(
        QVariant(body), Api::submitAnswer(), [this](const ServiceResponse &) { afterAnswer(); },
        [again](const ServiceResponse &) { again(); }, this, again);
}

void QuestionSlideContainer::afterAnswer()
{
    if (m_rationale) {
        tween(_questionSlide, 0.0, 0.2, [this] { showRationales(); });
        return;
    }
    fadeOutQuestionSlide();
}

void QuestionSlideContainer::showRationales()
{
    if (_questionSlide && inLayer(_questionSlide))
        SymbolFactory::remove(_questionSlide);
    Clip *panel = newSlide(2);
    if (!panel)
        return;
    QQuickItem *submit = SymbolFactory::child(panel, QStringLiteral("submitBtn"));
    Ui::setText(SymbolFactory::child(submit, QStringLiteral("lblTxt")), QStringLiteral("Close"));
    Ui::setText(SymbolFactory::child(panel, QStringLiteral("headingTxt")), QStringLiteral("Rationale"));
    QQuickItem *holder = SymbolFactory::child(panel, QStringLiteral("rationaleHolder"));
    QQuickItem *list = Ui::newContainer(holder ? holder : panel);
    list->setObjectName(QStringLiteral("rationaleList"));
    qreal height = 0;
    qreal width = 0;
    for (ChoiceControl *c : m_controls) {
        if (!c->selected() || c->name() == QLatin1String(AllBoxName) || !c->hasRationale())
            continue;
        Clip *r = SymbolFactory::createClip(QStringLiteral("RationaleSlide"), list);
        if (!r)
            continue;
        r->gotoAndStop(c->rationaleVal.toInt());
        r->setY(height);
        height += r->height();
        width = std::max(width, r->width());
        QQuickItem *gap = SymbolFactory::create(QStringLiteral("Gap"), list);
        if (gap) {
            gap->setY(height);
            height += gap->height();
        }
    }
    list->setSize(QSizeF(width, height));
    if (holder) {
        auto *bar = new Scroller(list);
        bar->setObjectName(QStringLiteral("rationaleScroller"));
        bar->setParentItem(holder);
        bar->setParent(holder);
    }
    panel->setObjectName(QStringLiteral("QuestionSlideR"));
    _questionSlide = panel;
    placeSlide(panel);
    tween(panel, 1.0, 0.4, [this, panel] {
        if (_questionSlide == panel)
            activateSubmit(panel);
    });
}

void QuestionSlideContainer::fadeOutQuestionSlide()
{
    tween(_questionSlide, 0.0, 0.4, [this] { onFadeOut(); });
}

void QuestionSlideContainer::onFadeOut()
{
    if (_questionSlide && inLayer(_questionSlide))
        SymbolFactory::remove(_questionSlide);
    logger::RemoteLogger::debug(QString::number(m_index) + QStringLiteral("  -->  ") +
                                    QString::number(m_questions.size() - 1),
                                kClass, kFadeOut);
    if (m_index < m_questions.size() - 1) {
        ++m_index;
        m_controls.clear();
        buildSlide();
        return;
    }
    logger::RemoteLogger::debug(QStringLiteral("All Question's answers are submitted, Play video now."), kClass,
                                kFadeOut);
    dispatchEvent(AppEvent(AppEvent::CONTINUE_VIDEO));
}

void QuestionSlideContainer::fadeOutQuestionSlideNoCheck()
{
    if (!_questionSlide)
        return;
    // Only the fade: the set stays where it is and nothing moves on. The tween belongs
    // to the slide, since the container's owner is usually on its way out.
    if (m_tween) {
        m_tween->stop();
        m_tween->deleteLater();
        m_tween = nullptr;
    }
    auto *t = new Tween(_questionSlide, "opacity", _questionSlide->opacity(), 0.0, 0.4, _questionSlide);
    connect(t, &Tween::finished, t, &QObject::deleteLater);
    t->start();
}
