#pragma once
// The post-assessment: every question on one scrolled page, one answer each, all
// answers sent at once. The server marks it; this screen only reads its verdict.
#include "shell/Base.h"
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QHash>
#include <QVector>

class Clip;
class QQuickItem;
class TouchScroller;
struct ServiceResponse;

class TestClass : public Base {
    Q_OBJECT
public:
    static const QString FailedMessage;  // the server's text for a score below the pass mark
    // What a save response says: below the pass mark or not, and the mark itself.
    struct Verdict {
        bool failed = false;
        int passMark = 75;
    };
    static Verdict verdict(const QJsonObject &saveResponse);

    TestClass(CourseSession &session, const QString &testType);
    ~TestClass() override;
    void unload() override;

    QString testType() const { return m_testType; }
    const QJsonArray &questionData() const { return m_questionData; }
    QQuickItem *screenClip() const { return m_screen; }
    QQuickItem *container() const { return m_container; }
    TouchScroller *scroller() const { return m_scroller; }

    // The question set's answer, as the web API client delivers it.
    void questionsArrived(const QByteArray &body);
    void submit();
    // The item "questionMc<n>" (n from 1). Items are made as they come near the window and
    // in spare frame time; asking for one makes it.
    Clip *questionItem(int n);
    bool questionMade(int n) const { return n >= 1 && n <= m_items.size() && m_items[n - 1].item; }

private slots:
    void onScrolled();

private:
    struct Question {
        QPointer<Clip> item;              // none until made
        QVector<QPointer<Clip>> buttons;  // answerOption1 … in order
        qreal y = 0, bottom = 0;          // in questionsHolderMc
        QVector<qreal> optionY;           // the answers' places in the item
    };
    void layout();
    void makeQuestion(int index);
    void makeQuestionsNear(qreal top, qreal bottom, int spare);
    void makeQuestionsForAFrame();
    void select(Clip *button);
    void onSaved(const ServiceResponse &r);

    QString m_testType;
    QPointer<QQuickItem> m_screen;
    QPointer<QQuickItem> m_container;
    TouchScroller *m_scroller = nullptr;
    QJsonArray m_questionData;
    QVector<Question> m_items;
    QPointer<QQuickItem> m_holder;
    QMetaObject::Connection m_idleQuestions;
    bool m_unloaded = false;
    QHash<QString, QString> m_kept;  // the answers to show again (question id -> option id)
};
