#pragma once
// One question set as a row of popups over the activity, one question at a time:
// the question and its options, the answer sent once, the rationales of the chosen
// options, then the next question; "continueVideo" when the set is done.
#include "ChoiceControl.h"
#include "shell/AppEvent.h"
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class Clip;
class CourseSession;
class Scroller;
class Tween;

class QuestionSlideContainer : public QObject {
    Q_OBJECT
public:
    explicit QuestionSlideContainer(CourseSession &session, QObject *parent = nullptr);
    ~QuestionSlideContainer() override;

    void popup(const QJsonArray &questions, const QString &header = QString(), const QString &topic = QString());
    void fadeOutQuestionSlide();
    void fadeOutQuestionSlideNoCheck();

    // The slide now shown (question or rationale panel), or none before the first popup.
    QPointer<Clip> _questionSlide;

    // An event source for AppEvent types: one listener per owner and type.
    using Listener = std::function<void(const AppEvent &)>;
    void addEventListener(const QString &type, QObject *owner, Listener listener);
    void removeEventListener(const QString &type, QObject *owner);
    bool hasEventListener(const QString &type) const;
    void dispatchEvent(const AppEvent &event);

    // What the container holds, for the screens' tests.
    int currentIndex() const { return m_index; }
    int length() const { return int(m_questions.size()); }
    QString currentQuestionId() const { return m_questionId; }
    const QList<ChoiceControl *> &controls() const { return m_controls; }
    ChoiceControl *control(const QString &name) const;
    bool rationaleFlag() const { return m_rationale; }
    QString header() const { return m_header; }
    QString topic() const { return m_topic; }
    TextFormat labelFormat() const { return m_labelFormat; }
    TextFormat disabledLabelFormat() const { return m_disabledFormat; }
    bool submitActive() const { return m_submitActive; }

    static constexpr const char *AllBoxName = "all";
    static constexpr int LongOption = 50;  // longer option texts get the wrapped layout
    static constexpr qreal OneLine = 26;   // a control's height on one line

private:
    CourseSession &m_session;
    void buildSlide();
    ChoiceControl *makeControl(const QJsonObject &option, bool multiple, bool answered);
    void makeSelectAll(bool answered);
    void placeSlide(Clip *slide);
    void activateSubmit(Clip *slide);
    void deactivateSubmit(Clip *slide);
    void onControlClicked(ChoiceControl *c);
    void onSubmit();
    void afterAnswer();
    void showRationales();
    void onFadeOut();
    bool anySelected() const;
    bool allOthersChecked() const;
    Tween *tween(QQuickItem *target, double to, double seconds, std::function<void()> done = {});
    QJsonObject currentQuestion() const;

    QJsonArray m_questions;
    int m_index = 0;
    QString m_questionId;
    QList<ChoiceControl *> m_controls;
    TextFormat m_labelFormat;
    TextFormat m_disabledFormat;
    QString m_header;
    QString m_topic;
    bool m_rationale = false;
    bool m_submitActive = false;
    QMetaObject::Connection m_submitClick;
    QPointer<Tween> m_tween;
    struct Entry {
        QString type;
        QPointer<QObject> owner;
        Listener fn;
    };
    QList<Entry> m_listeners;
};
